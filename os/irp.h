#pragma once
// Wrappers of I/O requests for the frame: CIrp completes its request when destroyed unless it was
// handed on; CLockedIrp holds the device's remove lock for it and sends it down; the power-IRP
// requester asks the power manager for one request at a time.
#include "os/workitem.h"

class CIrp : public CPoolObject {
public:
    explicit CIrp(PIRP irp);
    // Completes the request (no boost) unless it was handed on.
    virtual ~CIrp();
    CIrp(const CIrp&) = delete;
    CIrp& operator=(const CIrp&) = delete;

    PIRP Irp() const { return m_irp; }
    PIO_STACK_LOCATION Stack() const { return m_stack; }
    ULONG Serial() const { return m_serial; }
    NTSTATUS Status() const { return m_irp->IoStatus.Status; }
    VOID SetStatus(NTSTATUS status) { m_irp->IoStatus.Status = status; }

    // Sends the request down to `lower` with this location copied and waits until it comes back;
    // the request stays with this wrapper. Answers the lower drivers' status. PASSIVE_LEVEL.
    NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower);
    // Completes the request with the status and deletes the wrapper; answers the status.
    NTSTATUS CompleteAndDelete(NTSTATUS status);
    // The request was completed elsewhere: deletes the wrapper without completing it.
    VOID DeleteCompleted() {
        m_handedOn = TRUE;
        delete this;
    }

protected:
    VOID HandedOn() { m_handedOn = TRUE; }

public:
    // A completion routine that sets the CNotificationEvent its context points at and keeps the
    // request for its owner.
    static NTSTATUS SetEventDone(PDEVICE_OBJECT device, PIRP irp, PVOID context);

private:
    PIRP m_irp;
    PIO_STACK_LOCATION m_stack;
    ULONG m_serial;
    BOOLEAN m_handedOn = FALSE;
};

class CLockedIrp : public CIrp {
public:
    // Runs when the lower drivers completed the request: at once, or at PASSIVE_LEVEL through the
    // work item when forwarded so. Answering FALSE deletes the wrapper (completing the request
    // with its status); TRUE keeps it for the callback's owner, who finishes it later (the
    // wrapper is not touched again).
    using Completion = BOOLEAN (*)(CLockedIrp* irp, PVOID context);

    // Acquires the remove lock (LockStatus answers the outcome); a power request starts the next
    // power IRP when it leaves.
    CLockedIrp(PIRP irp, PDEVICE_OBJECT lower, PIO_REMOVE_LOCK lock, BOOLEAN power);
    ~CLockedIrp() override;

    NTSTATUS LockStatus() const { return m_lockStatus; }
    // Sends the request down and deletes the wrapper: the request is the lower drivers' now.
    // Answers what they answered.
    NTSTATUS Forward();
    // Sends the request down with the completion callback; the request is pending (answers
    // STATUS_PENDING).
    NTSTATUS Forward(Completion completion, PVOID context, BOOLEAN atPassiveLevel);
    // Gives the remove lock back now and waits until every other holder has released it.
    VOID ReleaseLockAndWait();

private:
    static NTSTATUS LowerDone(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static LONG PassiveDone(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);
    VOID RunCompletion();
    NTSTATUS CallLower();

    PDEVICE_OBJECT m_lower;
    PIO_REMOVE_LOCK m_lock;
    NTSTATUS m_lockStatus;
    BOOLEAN m_power;
    BOOLEAN m_atPassiveLevel = FALSE;
    Completion m_completion = nullptr;
    PVOID m_context = nullptr;
    CCriticalWorkItem m_passive{PassiveDone, TRUE};
};

// Asks the power manager for a power request to the device stack and calls back once when it is
// done. One request at a time: a second while one is outstanding answers STATUS_DEVICE_BUSY.
// Given a remove lock, the request holds it until its callback has returned, so the device that
// asked cannot be removed under the completion.
class CPowerIrpRequester : public CPoolObject {
public:
    using Callback = VOID (*)(PVOID context, NTSTATUS status);

    NTSTATUS Request(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE state,
                     Callback callback, PVOID context, PIO_REMOVE_LOCK removeLock = nullptr);
    BOOLEAN Outstanding() const { return m_outstanding != 0; }
    // Cancels the outstanding request (a WAIT_WAKE).
    VOID Cancel();

private:
    static VOID Done(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE state, PVOID context,
                     PIO_STATUS_BLOCK ioStatus);

    LONG volatile m_outstanding = 0;
    PIRP volatile m_irp = nullptr;
    Callback m_callback = nullptr;
    PVOID m_context = nullptr;
    PIO_REMOVE_LOCK m_removeLock = nullptr;
};
