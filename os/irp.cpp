// Request wrappers of the frame.
#include "os/irp.h"

#include "os/sync.h"

namespace {
LONG volatile g_irpSerial = 0;
}  // namespace

CIrp::CIrp(PIRP irp)
    : m_irp(irp),
      m_stack(IoGetCurrentIrpStackLocation(irp)),
      m_serial(static_cast<ULONG>(InterlockedIncrement(&g_irpSerial))) {}

CIrp::~CIrp() {
    if (!m_handedOn) {
        IoCompleteRequest(m_irp, IO_NO_INCREMENT);
    }
}

NTSTATUS CIrp::SetEventDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    static_cast<CNotificationEvent*>(context)->Set();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CIrp::ForwardAndWait(PDEVICE_OBJECT lower) {
    CNotificationEvent done;
    IoCopyCurrentIrpStackLocationToNext(m_irp);
    IoSetCompletionRoutine(m_irp, SetEventDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, m_irp) == STATUS_PENDING) {
        done.Wait();
    }
    return m_irp->IoStatus.Status;
}

NTSTATUS CIrp::CompleteAndDelete(NTSTATUS status) {
    SetStatus(status);
    delete this;
    return status;
}

CLockedIrp::CLockedIrp(PIRP irp, PDEVICE_OBJECT lower, PIO_REMOVE_LOCK lock, BOOLEAN power)
    : CIrp(irp), m_lower(lower), m_lock(lock), m_power(power) {
    m_lockStatus = IoAcquireRemoveLock(lock, irp);
}

CLockedIrp::~CLockedIrp() {
    if (m_power) {
        PoStartNextPowerIrp(Irp());
    }
    if (m_lock != nullptr && NT_SUCCESS(m_lockStatus)) {
        IoReleaseRemoveLock(m_lock, Irp());
    }
}

VOID CLockedIrp::ReleaseLockAndWait() {
    IoReleaseRemoveLockAndWait(m_lock, Irp());
    m_lock = nullptr;
}

NTSTATUS CLockedIrp::CallLower() {
    if (m_power) {
        PoStartNextPowerIrp(Irp());
        m_power = FALSE;
        return PoCallDriver(m_lower, Irp());
    }
    return IofCallDriver(m_lower, Irp());
}

NTSTATUS CLockedIrp::Forward() {
    IoCopyCurrentIrpStackLocationToNext(Irp());
    HandedOn();
    // The remove lock is held until the lower drivers have the request.
    const NTSTATUS status = CallLower();
    delete this;
    return status;
}

NTSTATUS CLockedIrp::Forward(Completion completion, PVOID context, BOOLEAN atPassiveLevel) {
    m_completion = completion;
    m_context = context;
    m_atPassiveLevel = atPassiveLevel;
    IoMarkIrpPending(Irp());
    IoCopyCurrentIrpStackLocationToNext(Irp());
    IoSetCompletionRoutine(Irp(), LowerDone, this, TRUE, TRUE, TRUE);
    CallLower();
    return STATUS_PENDING;
}

NTSTATUS CLockedIrp::LowerDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* self = static_cast<CLockedIrp*>(context);
    if (self->m_atPassiveLevel) {
        self->m_passive.Trigger(self, 0, 0);
    } else {
        self->RunCompletion();
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

LONG CLockedIrp::PassiveDone(CWorkItem*, PVOID context, ULONG, ULONG) {
    static_cast<CLockedIrp*>(context)->RunCompletion();
    return 0;
}

VOID CLockedIrp::RunCompletion() {
    if (!m_completion(this, m_context)) {
        delete this;
    }
}

NTSTATUS CPowerIrpRequester::Request(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE state,
                                     Callback callback, PVOID context,
                                     PIO_REMOVE_LOCK removeLock) {
    if (InterlockedExchange(&m_outstanding, 1) != 0) {
        return STATUS_DEVICE_BUSY;
    }
    if (removeLock != nullptr && !NT_SUCCESS(IoAcquireRemoveLock(removeLock, this))) {
        InterlockedExchange(&m_outstanding, 0);
        return STATUS_DELETE_PENDING;
    }
    m_callback = callback;
    m_context = context;
    m_removeLock = removeLock;
    const NTSTATUS status =
        PoRequestPowerIrp(device, minorFunction, state, Done, this, const_cast<PIRP*>(&m_irp));
    if (status != STATUS_PENDING) {
        m_irp = nullptr;
        InterlockedExchange(&m_outstanding, 0);
        if (removeLock != nullptr) {
            IoReleaseRemoveLock(removeLock, this);
        }
    }
    return status;
}

VOID CPowerIrpRequester::Cancel() {
    PIRP irp = m_irp;
    if (irp != nullptr && m_outstanding != 0) {
        IoCancelIrp(irp);
    }
}

VOID CPowerIrpRequester::Done(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context,
                              PIO_STATUS_BLOCK ioStatus) {
    auto* self = static_cast<CPowerIrpRequester*>(context);
    self->m_irp = nullptr;
    const Callback callback = self->m_callback;
    PVOID callbackContext = self->m_context;
    const PIO_REMOVE_LOCK removeLock = self->m_removeLock;
    InterlockedExchange(&self->m_outstanding, 0);
    if (callback != nullptr) {
        callback(callbackContext, ioStatus->Status);
    }
    if (removeLock != nullptr) {
        IoReleaseRemoveLock(removeLock, self);  // the device may be gone from here on
    }
}
