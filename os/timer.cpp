// Kernel timers and the one-shot callback timer.
#include "os/timer.h"

#include "os/thread.h"

namespace {

// Stops a timer and takes its DPC off the queue. At DISPATCH_LEVEL no DPC runs meanwhile, so
// afterwards the DPC is neither queued nor running and will not run for this timer again.
VOID StopTimerAndDpc(PKTIMER timer, PKDPC dpc) {
    const KIRQL old = RaiseToDispatchOrAbove();
    // The timer goes first: if the DPC were removed before, an expiry in between could queue it
    // again.
    KeCancelTimer(timer);
    KeRemoveQueueDpc(dpc);
    KeLowerIrql(old);
}

}  // namespace

CTimer::CTimer(PKDEFERRED_ROUTINE routine, PVOID context) {
    KeInitializeTimer(&m_timer);
    KeInitializeDpc(&m_dpc, routine, context);
}

CTimer::~CTimer() {
    StopTimerAndDpc(&m_timer, &m_dpc);
}

// Setting a timer that is still running replaces its old due time.
BOOLEAN CTimer::Set(ULONG ms) {
    return KeSetTimer(&m_timer, RelativeTimeout(ms), &m_dpc);
}

// Stops just the timer; a DPC that an expiry has already queued still runs.
BOOLEAN CTimer::Cancel() {
    return KeCancelTimer(&m_timer);
}

CCallbackTimer::CCallbackTimer()
    : m_expiryDpc(Expiry, this, TRUE), m_handOverDpc(HandOver, this, TRUE) {
    KeInitializeTimer(&m_timer);
}

CCallbackTimer::~CCallbackTimer() {
    // A queued hand-over could set the timer again, so Cancel takes it away before the timer and
    // its expiry DPC are stopped.
    Cancel();
    StopTimerAndDpc(&m_timer, m_expiryDpc.Kernel());
}

BOOLEAN CCallbackTimer::Start(ULONG ms, Callback callback, ULONG argument) {
    // Taken before anything else, so time spent waiting for the hand-over DPC counts towards ms.
    const ULONGLONG start = MsTime();
    LONG sequence = InterlockedIncrement(&m_sequence);
    // With a new sequence number and no live callback, an expiry of the earlier Start finds
    // nothing to call.
    InterlockedExchangePointer(&m_callback, nullptr);
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        m_handOverLock.Acquire();
        // A second number, taken under the lock, ties the DPC's sequence argument to the fields
        // stored below.
        sequence = InterlockedIncrement(&m_sequence);
        // A DPC that is still queued is not queued again with new arguments, so the old request
        // must go first.
        m_handOverDpc.Remove();
        m_handOverStart = start;
        m_handOverArgument = argument;
        m_handOverCallback = callback;
        m_handOverDpc.Queue(reinterpret_cast<PVOID>(static_cast<LONG_PTR>(sequence)),
                            reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(ms)));
        m_handOverLock.Release();
        return TRUE;
    }
    if (callback == nullptr) {
        KeCancelTimer(&m_timer);
        return TRUE;
    }
    m_lock.Acquire();
    // Argument and callback change under m_lock, where Expiry reads them, so a callback is not
    // paired with another Start's argument.
    m_argument = argument;
    InterlockedExchangePointer(&m_callback, reinterpret_cast<PVOID>(callback));
    ArmLocked(sequence, ms);
    m_lock.Release();
    return TRUE;
}

// The new sequence number makes overtaken work harmless: if Start armed the timer as 5 and Cancel
// moves the count to 6, Expiry compares 5 with 6 and calls nothing. A callback that Expiry has
// already taken out still runs.
VOID CCallbackTimer::Cancel() {
    InterlockedIncrement(&m_sequence);
    InterlockedExchangePointer(&m_callback, nullptr);
    m_handOverDpc.Remove();
    KeCancelTimer(&m_timer);
}

VOID CCallbackTimer::ArmLocked(LONG sequence, ULONG ms) {
    // An expiry of an earlier Start that is still queued must not call the new callback.
    m_expiryDpc.Remove();
    m_armedSequence = sequence;
    KeSetTimer(&m_timer, RelativeTimeout(ms), m_expiryDpc.Kernel());
}

VOID CCallbackTimer::Expiry(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<CCallbackTimer*>(context);
    PVOID callback = nullptr;
    ULONG argument = 0;
    self->m_lock.Acquire();
    if (self->m_armedSequence == self->m_sequence) {
        argument = self->m_argument;
        callback = InterlockedExchangePointer(&self->m_callback, nullptr);
    }
    self->m_lock.Release();
    if (callback != nullptr) {
        // Called after m_lock is released, so the callback may itself call Start, which takes that
        // lock.
        reinterpret_cast<Callback>(callback)(argument);
    }
}

VOID CCallbackTimer::HandOver(PKDPC, PVOID context, PVOID sequence, PVOID ms) {
    auto* self = static_cast<CCallbackTimer*>(context);
    const auto handedSequence = static_cast<LONG>(reinterpret_cast<LONG_PTR>(sequence));
    const auto wanted = static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(ms));
    self->m_lock.Acquire();
    if (handedSequence == self->m_sequence) {
        // The lock order is m_lock, then m_handOverLock; Start above DISPATCH_LEVEL takes only the
        // second.
        self->m_handOverLock.Acquire();
        const Callback callback = self->m_handOverCallback;
        const ULONG argument = self->m_handOverArgument;
        const ULONGLONG elapsed = MsTime() - self->m_handOverStart;
        self->m_handOverLock.Release();
        if (callback != nullptr) {
            self->m_argument = argument;
            InterlockedExchangePointer(&self->m_callback, reinterpret_cast<PVOID>(callback));
            // Of 100 ms with 30 already gone, 70 are left. With 120 gone the result is 0, as the
            // unsigned subtraction would wrap.
            self->ArmLocked(handedSequence,
                            static_cast<ULONG>(wanted > elapsed ? wanted - elapsed : 0));
        } else {
            // A null callback handed over from above DISPATCH_LEVEL is a request to stop, carried
            // out here.
            KeCancelTimer(&self->m_timer);
        }
    }
    self->m_lock.Release();
}
