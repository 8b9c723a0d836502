// Cancel: the system cancel spin lock and IoCancelIrp.
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"

namespace {

KSPIN_LOCK g_cancelLock = 0;

}  // namespace

using namespace zeq::kernel;

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&g_cancelLock, Irql);
}

VOID IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&g_cancelLock, Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp above DISPATCH_LEVEL");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    if (Irp->CurrentLocation > Irp->StackCount) {
        BugCheck(CANCEL_STATE_IN_COMPLETED_IRP,
                 "cancel routine set on an IRP that is not with a driver",
                 reinterpret_cast<ULONG_PTR>(Irp), reinterpret_cast<ULONG_PTR>(routine));
    }
    Irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    if (__atomic_load_n(&g_cancelLock, __ATOMIC_ACQUIRE) ==
        reinterpret_cast<KSPIN_LOCK>(KeGetCurrentThread())) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, "cancel routine returned holding the cancel spin lock",
                 reinterpret_cast<ULONG_PTR>(routine));
    }
    return TRUE;
}
