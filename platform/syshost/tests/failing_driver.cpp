// A driver for the system host's tests that cannot start: it logs why (an entry the event viewer
// has a text for, as the drivers' own) and fails its DriverEntry.
#include "platform/kernel/errorlog.h"
#include "platform/kernel/wdm.h"

namespace {

constexpr NTSTATUS kStackInitialisationFailed = static_cast<NTSTATUS>(0xE0070FBA);

}  // namespace

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, sizeof(IO_ERROR_LOG_PACKET)));
    if (entry != nullptr) {
        entry->ErrorCode = kStackInitialisationFailed;
        IoWriteErrorLogEntry(entry);
    }
    return STATUS_DEVICE_CONFIGURATION_ERROR;
}
