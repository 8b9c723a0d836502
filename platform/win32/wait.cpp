#include "platform/win32/wait.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/futex.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/futex.h"
#include "platform/base/spin_backoff.h"
#include "platform/base/yield_processor.h"
#include "platform/win32/threads.h"
#include "platform/win32/synch.h"

namespace zeq::win32 {
namespace {

using syshost::SyncState;

// How often a wait that hangs on a peer's life (a mutex owner, a thread or process of its own)
// looks whether the peer has died. This is not a Win32 timeout: it never ends a wait by itself.
constexpr long kLifeCheckNs = 20'000'000;

bool Signalled(ObjectType type, const SyncState& s, const Owner& me) {
    switch (type) {
    case ObjectType::Mutex:
        return s.ownerPid == 0 || OwnedBy(s, me);
    default:
        return s.count > 0;
    }
}

// Takes a signalled object; true when it was an abandoned mutex.
bool Take(ObjectType type, SyncState& s, const Owner& me) {
    switch (type) {
    case ObjectType::Event:
        if (!s.manualReset) {
            __atomic_exchange_n(&s.count, 0, __ATOMIC_ACQ_REL);  // pairs with SetEvent's lock-free case
        }
        return false;
    case ObjectType::Semaphore:
        __atomic_sub_fetch(&s.count, 1, __ATOMIC_ACQ_REL);  // pairs with ReleaseSemaphore's lock-free case
        return false;
    case ObjectType::Mutex: {
        s.ownerPid = me.pid;
        s.ownerTid = me.tid;
        s.ownerStart = me.start;
        ++s.recursion;
        return std::exchange(s.abandoned, 0u) != 0;
    }
    default:
        return false;
    }
}

bool DependsOnPeer(ObjectType type, const SyncState& s, const Owner& me) {
    switch (type) {
    case ObjectType::Mutex:
        return s.ownerPid != 0 && !OwnedBy(s, me);
    case ObjectType::Process:
        return s.count == 0;
    case ObjectType::Thread:
        return s.count == 0 && s.pid != me.pid;
    default:
        return false;
    }
}

// Under the page's lock: settles what a peer's death means (an abandoned mutex, an ended thread
// or process); true while the wait still hangs on the peer. A mutex's owner is looked at only
// when `owners` says so: a held mutex is mostly let go soon, and reading the owner's life from
// /proc on every contended take would cost far more than the take.
bool CheckLife(const KernelObject& object, const Owner& me, bool owners) {
    SyncState& s = object.Page().State();
    if (!DependsOnPeer(object.Type(), s, me)) {
        return false;
    }
    if (object.Type() == ObjectType::Mutex) {
        if (!owners || Alive(s.ownerPid, s.ownerTid, s.ownerStart)) {
            return true;
        }
        Abandon(object.Page());
        return false;
    }
    const bool process = object.Type() == ObjectType::Process;
    if (Alive(s.pid, process ? 0 : s.tid, s.startTime)) {
        return true;
    }
    if (process && s.parentPid == me.pid) {
        int status = 0;
        if (::waitpid(s.pid, &status, WNOHANG) == s.pid && s.exitCode == STILL_ACTIVE) {
            s.exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                           : 128u + static_cast<uint32_t>(WTERMSIG(status));
        }
    }
    s.count = 1;
    object.Page().Changed();
    return false;
}

using Objects = WaitObjects;

int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// One test of a wait for any: WAIT_OBJECT_0/WAIT_ABANDONED_0 + i when one could be taken,
// WAIT_TIMEOUT when none; `peers` when the wait hangs on a peer's life.
DWORD TryAny(const Objects& objects, const Owner& me, bool owners, bool& peers) {
    for (size_t i = 0; i < objects.size(); ++i) {
        const KernelObject& o = *objects[i];
        std::lock_guard lk(o.Page());
        peers = CheckLife(o, me, owners) || peers;
        if (Signalled(o.Type(), o.Page().State(), me)) {
            return (Take(o.Type(), o.Page().State(), me) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
        }
    }
    return WAIT_TIMEOUT;
}

// One test of a wait for all, under every object's lock (taken in `order`).
DWORD TryAll(const Objects& objects, const std::vector<SyncPage*>& order, const Owner& me, bool owners,
             bool& peers) {
    for (SyncPage* page : order) {
        page->lock();
    }
    bool all = true;
    for (const auto& o : objects) {
        peers = CheckLife(*o, me, owners) || peers;
        all = all && Signalled(o->Type(), o->Page().State(), me);
    }
    DWORD result = all ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    for (size_t i = 0; all && i < objects.size(); ++i) {
        if (Take(objects[i]->Type(), objects[i]->Page().State(), me) && result == WAIT_OBJECT_0) {
            result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        }
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        (*it)->unlock();
    }
    return result;
}

// The word a wait's timer sets when the time is up.
struct TimerWord {
    uint32_t word = 0;
};

// Made only when a wait sleeps: most waits find their object signalled.
class WaitTimer {
public:
    WaitTimer() = default;
    ~WaitTimer() {
        if (m_id != 0) {
            GetClock().Cancel(m_id);
        }
    }
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;
    void Start(DWORD milliseconds) {
        m_word = std::make_shared<TimerWord>();
        Clock& clock = GetClock();
        m_id = clock.Schedule(clock.Now() + MsToClock(milliseconds), [word = m_word] {
            __atomic_store_n(&word->word, 1u, __ATOMIC_RELEASE);
            FutexWake(&word->word, INT_MAX);
        });
    }
    bool Started() const { return m_id != 0; }
    bool Fired() const { return m_word && __atomic_load_n(&m_word->word, __ATOMIC_ACQUIRE) != 0; }
    uint32_t* Word() const { return &m_word->word; }

private:
    std::shared_ptr<TimerWord> m_word;
    Clock::TimerId m_id = 0;
};

// Sleeps until one of the objects' sequence words leaves the value seen, the timer (if started)
// fires, or (for a wait that hangs on a peer) the next look at the peer's life is due.
void Sleep(const Objects& objects, const uint32_t* seen, const WaitTimer& timer, bool peers) {
    futex_waitv entries[MAXIMUM_WAIT_OBJECTS + 1] = {};
    size_t n = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        entries[n++] = futex_waitv{seen[i], reinterpret_cast<uintptr_t>(objects[i]->Page().Sequence()), FUTEX_32, 0};
    }
    if (timer.Started()) {
        entries[n++] = futex_waitv{0, reinterpret_cast<uintptr_t>(timer.Word()), FUTEX_32 | FUTEX_PRIVATE_FLAG, 0};
    }
    timespec deadline{};
    if (peers) {
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kLifeCheckNs;
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1'000'000'000;
        }
    }
    // Counted before every sleep; the next change's wake takes the count (a sleep that ends
    // otherwise leaves it, costing that change one wake with nobody to wake).
    for (const auto& o : objects) {
        __atomic_add_fetch(&o->Page().State().waiters, 1, __ATOMIC_SEQ_CST);
    }
    ::syscall(SYS_futex_waitv, entries, n, 0, peers ? &deadline : nullptr, CLOCK_MONOTONIC);
}

// Whether one of the objects changes within a short spin. A peer on another processor often
// signals within a microsecond or two (a mutex held for a few stores, the next message of a
// stream); catching that here spares both sides the kernel: the sleep, and the signaller's wake
// (nobody is counted as waiting yet).
bool Changes(const Objects& objects, const uint32_t* seen) {
    constexpr int kSpins = 100;
    for (int spin = 0; spin < kSpins; ++spin) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (__atomic_load_n(objects[i]->Page().Sequence(), __ATOMIC_ACQUIRE) != seen[i]) {
                return true;
            }
        }
        YieldProcessor();
    }
    return false;
}

// Whether this thread's waits spin first. A thread whose peer answers only after a longer while
// (a request and its answer between processes) misses every time: its backoff leaves those
// spins out, sparing the processor that the peer it has just woken may need.
thread_local CSpinBackoff t_spin;

// A wait-all's locks in their order; false when an object comes twice (as Windows refuses it).
bool LockOrder(const Objects& objects, std::vector<SyncPage*>& order) {
    for (const auto& o : objects) {
        order.push_back(&o->Page());
    }
    std::sort(order.begin(), order.end(), [](const SyncPage* a, const SyncPage* b) { return a->Key() < b->Key(); });
    return std::adjacent_find(order.begin(), order.end(), [](const SyncPage* a, const SyncPage* b) {
               return a->Key() == b->Key();
           }) == order.end();
}

}  // namespace

bool WaitableObjects(const HANDLE* handles, DWORD count, WaitObjects& objects) {
    for (DWORD i = 0; i < count; ++i) {
        auto o = WaitableObjectOf(handles[i]);
        if (!o) {
            return false;
        }
        objects.Add(std::move(o));
    }
    return true;
}

DWORD WaitOnObjects(const Objects& objects, bool waitAll, DWORD milliseconds) {
    std::vector<SyncPage*> order;
    if (waitAll && !LockOrder(objects, order)) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const Owner& me = CurrentOwner();
    WaitTimer timer;
    uint32_t seen[MAXIMUM_WAIT_OBJECTS];
    // Mutex owners' lives are looked at by a wait that cannot sleep, then every kLifeCheckNs of
    // its sleep, and once more before it times out.
    int64_t looked = -1;  // set at the first sleep on a peer: most waits never sleep
    bool owners = milliseconds == 0;
    bool spun = false;  // once per wait, before its first sleep
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i) {
            seen[i] = __atomic_load_n(objects[i]->Page().Sequence(), __ATOMIC_ACQUIRE);
        }
        bool peers = false;
        const DWORD result =
            waitAll ? TryAll(objects, order, me, owners, peers) : TryAny(objects, me, owners, peers);
        if (result != WAIT_TIMEOUT || milliseconds == 0) {
            return result;
        }
        if (timer.Fired()) {
            if (owners || !peers) {
                return result;
            }
            owners = true;
            continue;
        }
        if (!spun) {
            spun = true;
            if (t_spin.ShouldSpin()) {
                const bool caught = Changes(objects, seen);
                t_spin.Spun(caught);
                if (caught) {
                    continue;
                }
            }
        }
        if (!timer.Started() && milliseconds != INFINITE) {
            timer.Start(milliseconds);
        }
        // The clock is read only for a wait that hangs on a peer's life: an event or semaphore
        // sleeps without it.
        if (peers && looked < 0) {
            looked = MonotonicNs();
        }
        Sleep(objects, seen, timer, peers);
        pthread_testcancel();
        owners = false;
        if (peers) {
            const int64_t now = MonotonicNs();
            owners = now - looked >= kLifeCheckNs;
            if (owners) {
                looked = now;
            }
        }
    }
}

}  // namespace zeq::win32
