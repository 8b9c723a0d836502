#include "platform/base/clock.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/base/fork_guard.h"

namespace zeq {
namespace {

// Pending timers in due order; ties fire in scheduling order (ids grow).
class TimerQueue {
public:
    Clock::TimerId Add(ClockTime due, Clock::Callback fn) {
        const Clock::TimerId id = m_nextId++;
        m_byDue.emplace(Key{due, id}, std::move(fn));
        m_dueOf.emplace(id, due);
        return id;
    }
    bool Remove(Clock::TimerId id) {
        auto it = m_dueOf.find(id);
        if (it == m_dueOf.end()) {
            return false;
        }
        m_byDue.erase(Key{it->second, id});
        m_dueOf.erase(it);
        return true;
    }
    bool Empty() const { return m_byDue.empty(); }
    size_t Size() const { return m_byDue.size(); }
    ClockTime FirstDue() const { return m_byDue.begin()->first.first; }
    // Removes the earliest timer and hands over its callback.
    Clock::Callback PopFirst() {
        auto it = m_byDue.begin();
        Clock::Callback fn = std::move(it->second);
        m_dueOf.erase(it->first.second);
        m_byDue.erase(it);
        return fn;
    }

private:
    using Key = std::pair<ClockTime, Clock::TimerId>;
    std::map<Key, Clock::Callback> m_byDue;
    std::unordered_map<Clock::TimerId, ClockTime> m_dueOf;
    Clock::TimerId m_nextId = 1;
};

constexpr int64_t kUnixEpochAs1601 = 116'444'736'000'000'000;  // 100-ns units from 1601 to 1970

// The real clock reads CLOCK_MONOTONIC, which counts from the Linux host's boot, so every
// process of a machine sees the same tick count. Timers fire on a clock thread. A child forked
// without exec has neither that thread nor its parent's waits: its first timer starts a thread of
// its own, and the parent's timers are dropped.
class RealClock final : public Clock {
public:
    RealClock() {
        using namespace std::chrono;
        const auto wall = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
        m_bootSystemTime = kUnixEpochAs1601 + wall - Now();
        s_live.store(this);
    }
    ~RealClock() override {
        s_live.store(nullptr);
        {
            std::lock_guard lk(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread && m_thread->joinable() && !m_forked) {
            m_thread->join();
        }
    }

    // Fork handlers: the lock is consistent in the child, whose condition variable has no waiters.
    static void BeforeFork(void*) {
        if (RealClock* c = s_live.load()) {
            c->m_lock.lock();
        }
    }
    static void AfterForkInParent(void*) {
        if (RealClock* c = s_live.load()) {
            c->m_lock.unlock();
        }
    }
    static void AfterForkInChild(void*) {
        if (RealClock* c = s_live.load()) {
            new (&c->m_wake) std::condition_variable();  // the parent's waiter is not in this process
            c->m_forked = true;
            c->m_lock.unlock();
        }
    }

    ClockTime Now() const override {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
    }
    int64_t BootSystemTime() const override { return m_bootSystemTime; }
    bool IsHostMonotonic() const override { return true; }

    TimerId Schedule(ClockTime due, Callback fn) override {
        std::lock_guard lk(m_lock);
        ForgetTheParent();
        if (!m_thread) {
            m_thread = std::make_unique<std::thread>([this] { Run(); });
        }
        const TimerId id = m_timers.Add(due, std::move(fn));
        // Only a timer due before the clock thread looks again needs it woken: a kernel wait with
        // a timeout schedules and cancels one each time, and would otherwise wake it every time.
        if (due < m_looksAt) {
            m_wake.notify_all();
        }
        return id;
    }
    bool Cancel(TimerId id) override {
        std::lock_guard lk(m_lock);
        ForgetTheParent();
        return m_timers.Remove(id);
    }

private:
    // Under the lock, in a forked child: the parent's thread (its handle is kept, never joined:
    // the thread does not run here) and timers go.
    void ForgetTheParent() {
        if (!m_forked) {
            return;
        }
        m_forked = false;
        static_cast<void>(m_thread.release());
        m_timers = TimerQueue();
        m_looksAt = kNow;
    }

    void Run() {
        std::unique_lock lk(m_lock);
        while (!m_stop) {
            if (m_timers.Empty()) {
                m_looksAt = kNever;
                m_wake.wait(lk);
                m_looksAt = kNow;
                continue;
            }
            const ClockTime wait = m_timers.FirstDue() - Now();
            if (wait > 0) {
                m_looksAt = m_timers.FirstDue();
                m_wake.wait_for(lk, std::chrono::nanoseconds(wait * 100));
                m_looksAt = kNow;
                continue;
            }
            Callback fn = m_timers.PopFirst();
            lk.unlock();
            fn();
            lk.lock();
        }
    }

    static constexpr ClockTime kNow = std::numeric_limits<ClockTime>::min();
    static constexpr ClockTime kNever = std::numeric_limits<ClockTime>::max();

    int64_t m_bootSystemTime = 0;
    // When the clock thread looks at the timers next (kNow: it is running and looks before it
    // sleeps; kNever: it sleeps until woken).
    ClockTime m_looksAt = kNow;
    std::mutex m_lock;
    std::condition_variable m_wake;
    TimerQueue m_timers;
    std::unique_ptr<std::thread> m_thread;
    bool m_stop = false;
    bool m_forked = false;  // a child forked since: the thread and timers are the parent's

    static inline std::atomic<RealClock*> s_live{nullptr};
};

std::mutex g_installLock;

const bool g_forkHandlers = [] {
    GuardAcrossFork(ForkRank::Table,
                    ForkHandlers{nullptr, RealClock::BeforeFork, RealClock::AfterForkInParent, RealClock::AfterForkInChild});
    GuardAcrossFork(ForkRank::Table, g_installLock);
    return true;
}();
std::unique_ptr<Clock> g_owned;
std::atomic<Clock*> g_current{nullptr};

}  // namespace

Clock& GetClock() {
    if (Clock* c = g_current.load(std::memory_order_acquire)) {
        return *c;
    }
    std::lock_guard lk(g_installLock);
    if (!g_owned) {
        g_owned = std::make_unique<RealClock>();
        g_current.store(g_owned.get(), std::memory_order_release);
    }
    return *g_owned;
}

std::unique_ptr<Clock> SetClock(std::unique_ptr<Clock> clock) {
    std::lock_guard lk(g_installLock);
    std::unique_ptr<Clock> previous = std::move(g_owned);
    g_owned = std::move(clock);
    g_current.store(g_owned.get(), std::memory_order_release);
    return previous;
}

struct VirtualClock::State {
    mutable std::mutex lock;
    ClockTime now = 0;
    TimerQueue timers;
};

VirtualClock::VirtualClock(int64_t bootSystemTime)
    : m_state(std::make_unique<State>()), m_bootSystemTime(bootSystemTime) {}

VirtualClock::~VirtualClock() = default;

ClockTime VirtualClock::Now() const {
    std::lock_guard lk(m_state->lock);
    return m_state->now;
}

Clock::TimerId VirtualClock::Schedule(ClockTime due, Callback fn) {
    std::lock_guard lk(m_state->lock);
    return m_state->timers.Add(due, std::move(fn));
}

bool VirtualClock::Cancel(TimerId id) {
    std::lock_guard lk(m_state->lock);
    return m_state->timers.Remove(id);
}

void VirtualClock::Advance(ClockTime delta) {
    std::unique_lock lk(m_state->lock);
    const ClockTime target = m_state->now + (delta > 0 ? delta : 0);
    while (!m_state->timers.Empty() && m_state->timers.FirstDue() <= target) {
        m_state->now = std::max(m_state->now, m_state->timers.FirstDue());
        Callback fn = m_state->timers.PopFirst();
        lk.unlock();
        fn();
        lk.lock();
    }
    m_state->now = target;
}

ClockTime VirtualClock::NextDue() const {
    std::lock_guard lk(m_state->lock);
    return m_state->timers.Empty() ? -1 : m_state->timers.FirstDue();
}

size_t VirtualClock::PendingTimers() const {
    std::lock_guard lk(m_state->lock);
    return m_state->timers.Size();
}

ScopedVirtualClock::ScopedVirtualClock() {
    auto clock = std::make_unique<VirtualClock>();
    m_clock = clock.get();
    m_previous = SetClock(std::move(clock));
}

ScopedVirtualClock::~ScopedVirtualClock() { SetClock(std::move(m_previous)); }

}  // namespace zeq
