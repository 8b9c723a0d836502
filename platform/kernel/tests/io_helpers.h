#pragma once
// Small pieces the I/O manager's tests, fuzzer, benchmark and test driver share.
#include "platform/kernel/wdm.h"

namespace zeq::iotest {

// Completes the request with the status and information; answers the status.
inline NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Every major function of the driver goes to one routine.
inline void DispatchEverything(PDRIVER_OBJECT driver, PDRIVER_DISPATCH routine) {
    for (PDRIVER_DISPATCH& entry : driver->MajorFunction) {
        entry = routine;
    }
}

}  // namespace zeq::iotest
