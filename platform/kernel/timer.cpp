// Kernel timers on the platform clock: waitable, one-shot or periodic, queueing their DPC when
// they expire.
#include <mutex>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ke.h"

namespace zeq::kernel {
namespace {

// Timers that are set, by the number of their setting. An expiry looks its timer up here, so a
// timer that was cancelled (and perhaps freed) before its clock callback ran is never touched.
struct ArmedTimers {
    std::unordered_map<uint64_t, KTIMER*> byArming;
    uint64_t nextArming = 1;
};

ArmedTimers& Armed() {
    static ArmedTimers* a = new ArmedTimers;  // never destroyed: threads outlive static teardown
    return *a;
}

void ScheduleExpiry(KTIMER* timer);

// The clock callback of a setting: runs at DISPATCH_LEVEL on the clock's thread (or the test's,
// inside VirtualClock::Advance); the timer's DPC runs when it lowers again.
void Expire(uint64_t arming) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    {
        SignalSection section;
        auto it = Armed().byArming.find(arming);
        if (it != Armed().byArming.end()) {
            KTIMER* timer = it->second;
            timer->Header.SignalState = 1;
            SignalWaiters(&timer->Header, section);
            if (timer->Period > 0) {
                timer->DueTime += static_cast<ULONGLONG>(timer->Period) * kClockTicksPerMs;
                ScheduleExpiry(timer);
            } else {
                timer->Header.Inserted = FALSE;
                timer->ClockTimer = 0;
                timer->Arming = 0;
                Armed().byArming.erase(it);
            }
            if (timer->Dpc != nullptr) {
                LARGE_INTEGER now;
                now.QuadPart = GetClock().SystemTime();
                QueueDpcLocked(timer->Dpc,
                               reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(now.u.LowPart)),
                               reinterpret_cast<PVOID>(static_cast<LONG_PTR>(now.u.HighPart)));
            }
        }
    }
    KeLowerIrql(old);
}

void ScheduleExpiry(KTIMER* timer) {
    const uint64_t arming = timer->Arming;
    timer->ClockTimer =
        GetClock().Schedule(static_cast<ClockTime>(timer->DueTime), [arming] { Expire(arming); });
}

// Under the dispatcher lock: takes the timer out of the clock; true when it was set.
bool Disarm(KTIMER* timer) {
    if (!timer->Header.Inserted) {
        return false;
    }
    GetClock().Cancel(timer->ClockTimer);
    Armed().byArming.erase(timer->Arming);
    timer->Header.Inserted = FALSE;
    timer->ClockTimer = 0;
    timer->Arming = 0;
    return true;
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

VOID KeInitializeTimer(PKTIMER Timer) {
    KeInitializeTimerEx(Timer, NotificationTimer);
}

VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    *Timer = KTIMER{};
    Timer->Header.Type =
        Type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject;
    Timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimer above DISPATCH_LEVEL");
    if (Period < 0) {
        BugCheck(TIMER_OR_DPC_INVALID, "KeSetTimerEx with a negative period",
                 reinterpret_cast<ULONG_PTR>(Timer), static_cast<ULONG_PTR>(Period));
    }
    const zeq::ClockTime now = zeq::GetClock().Now();
    zeq::ClockTime due = DueTimeFromTimeout(DueTime.QuadPart);
    if (due < now) {
        due = now;  // expires when the clock next runs what is due
    }
    std::lock_guard lk(DispatcherLock());
    const bool wasSet = Disarm(Timer);
    Timer->Header.SignalState = 0;
    Timer->Header.Absolute = DueTime.QuadPart > 0;
    Timer->Header.Inserted = TRUE;
    Timer->DueTime = static_cast<ULONGLONG>(due);
    Timer->Period = Period;
    Timer->Dpc = Dpc;
    Timer->Arming = Armed().nextArming++;
    Armed().byArming.emplace(Timer->Arming, Timer);
    ScheduleExpiry(Timer);
    return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer above DISPATCH_LEVEL");
    std::lock_guard lk(DispatcherLock());
    return Disarm(Timer);
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    std::lock_guard lk(DispatcherLock());
    return Timer->Header.SignalState > 0;
}
