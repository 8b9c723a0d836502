#pragma once
// Kernel timers: CTimer fires its DPC once, CCallbackTimer calls a callback once and may be armed
// at any IRQL.
#include "os/sync.h"

class CTimer : public CPoolObject {
public:
    CTimer(PKDEFERRED_ROUTINE routine, PVOID context);
    ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Fires the DPC once, ms milliseconds from now; TRUE when the timer was set already.
    BOOLEAN Set(ULONG ms);
    // TRUE when the timer was set.
    BOOLEAN Cancel();

private:
    KTIMER m_timer;
    KDPC m_dpc;
};

// A one-shot callback timer. Start below or at DISPATCH_LEVEL sets the kernel timer at once;
// above DISPATCH_LEVEL (where kernel timers cannot be set) it hands the request to a DPC that sets
// the timer for what is left of the time. A sequence number counts every Start and Cancel, so a
// hand-over or an expiry that was overtaken by a newer Start or a Cancel does nothing.
class CCallbackTimer : public CPoolObject {
public:
    using Callback = VOID (*)(ULONG argument);

    CCallbackTimer();
    ~CCallbackTimer();
    CCallbackTimer(const CCallbackTimer&) = delete;
    CCallbackTimer& operator=(const CCallbackTimer&) = delete;

    // Arms the timer to call callback(argument) once after ms milliseconds, replacing an earlier
    // Start; a null callback stops it. Always TRUE.
    BOOLEAN Start(ULONG ms, Callback callback, ULONG argument);
    VOID Cancel();

private:
    static VOID Expiry(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
    static VOID HandOver(PKDPC dpc, PVOID context, PVOID sequence, PVOID ms);
    // Under m_lock: sets the kernel timer for the live callback of the given Start.
    VOID ArmLocked(LONG sequence, ULONG ms);

    KTIMER m_timer;
    CDpc m_expiryDpc;
    CSpinLock m_lock;
    PVOID volatile m_callback = nullptr;  // the live callback; exchanged with null when it fires
    ULONG m_argument = 0;
    LONG m_armedSequence = 0;  // the Start the kernel timer was set for
    LONG volatile m_sequence = 0;

    CDpc m_handOverDpc;
    CFlagLock m_handOverLock;  // guards the hand-over fields
    Callback m_handOverCallback = nullptr;
    ULONG m_handOverArgument = 0;
    ULONGLONG m_handOverStart = 0;  // MsTime of the Start
};
