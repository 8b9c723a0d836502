// The stack driver with the stand-in stack behind it, as the system host loads it for the
// cross-process tests.
#include "os/StackDevice.h"

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    return StackDriverEntry(driver, registryPath);
}
