// The stack driver with the stand-in stack behind it, as the system host loads it for the number
// database's cross-process tests: its controller objects keep number databases, and the stand-in
// plays the controller that takes the lists.
#include "os/StackDevice.h"
#include "os/tests/stack_standin.h"

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    zeq::os::test::GiveNumberDatabases(true);
    return StackDriverEntry(driver, registryPath);
}
