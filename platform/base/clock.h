#pragma once
// The one clock of a process. Every timeout, timer, tick count and sleep of the platform layer
// reads it, so that tests can run on virtual time: a VirtualClock advances only when told and
// fires what falls due on the way, in due order, on the advancing thread.
#include <cstdint>
#include <functional>
#include <memory>

namespace zeq {

// Clock time: 100-ns units since the clock started (the machine's boot).
using ClockTime = int64_t;
inline constexpr ClockTime kClockTicksPerMs = 10'000;
inline constexpr ClockTime kClockTicksPerSecond = 10'000'000;

constexpr ClockTime MsToClock(int64_t ms) { return ms * kClockTicksPerMs; }
constexpr int64_t ClockToMs(ClockTime t) { return t / kClockTicksPerMs; }

class Clock {
public:
    using Callback = std::function<void()>;
    using TimerId = uint64_t;  // never 0

    virtual ~Clock() = default;

    // Monotonic time since boot.
    virtual ClockTime Now() const = 0;
    // System time at boot, in 100-ns units since 1 January 1601 (UTC).
    virtual int64_t BootSystemTime() const = 0;
    int64_t SystemTime() const { return BootSystemTime() + Now(); }

    // Runs fn once when the clock reaches due (at once, from the clock's own context, when due
    // has passed). Callbacks run without any lock of the clock held and may schedule or cancel.
    virtual TimerId Schedule(ClockTime due, Callback fn) = 0;
    // True when the timer was pending and now will not run; false when it ran, is running or
    // was never scheduled.
    virtual bool Cancel(TimerId id) = 0;

    // True when Now() reads the host's CLOCK_MONOTONIC (in clock units): a thread may then sleep
    // until a due time by itself, with that deadline, in place of a timer of this clock.
    virtual bool IsHostMonotonic() const { return false; }
};

// The process clock: the real monotonic clock unless a test installed another.
Clock& GetClock();

// Installs a clock for the process and returns the previous one. Pending timers of the old
// clock are not moved; install before anything is scheduled.
std::unique_ptr<Clock> SetClock(std::unique_ptr<Clock> clock);

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t bootSystemTime = kDefaultBootSystemTime);
    ~VirtualClock() override;

    ClockTime Now() const override;
    int64_t BootSystemTime() const override { return m_bootSystemTime; }
    TimerId Schedule(ClockTime due, Callback fn) override;
    bool Cancel(TimerId id) override;

    // Moves time forward by delta, firing every timer that falls due on the way at its own due
    // time (Now() reads the timer's due time inside its callback).
    void Advance(ClockTime delta);
    void AdvanceMs(int64_t ms) { Advance(MsToClock(ms)); }
    // Fires what is due now without moving time.
    void RunDue() { Advance(0); }
    // Due time of the earliest pending timer, or -1 when none.
    ClockTime NextDue() const;
    size_t PendingTimers() const;

    // 2001-01-01 00:00 UTC, so that virtual runs print the same dates every time.
    static constexpr int64_t kDefaultBootSystemTime = 126'227'808'000'000'000;

private:
    struct State;
    std::unique_ptr<State> m_state;
    const int64_t m_bootSystemTime;
};

// Installs a fresh VirtualClock for the lifetime of the object (a test fixture member) and
// puts the previous clock back afterwards.
class ScopedVirtualClock {
public:
    ScopedVirtualClock();
    ~ScopedVirtualClock();
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

    VirtualClock& operator*() const { return *m_clock; }
    VirtualClock* operator->() const { return m_clock; }

private:
    VirtualClock* m_clock;
    std::unique_ptr<Clock> m_previous;
};

}  // namespace zeq
