// Named counting semaphores: a count with its maximum, a robust mutex and a wake word in a
// segment of their own. Waiters sleep on the wake word (a futex), which every release and every
// time-out bumps: a condition variable that a waiter killed in its wait cannot wedge.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>

#include "lib/shared/zeqcsock/segment.h"
#include "lib/shared/zeqcsock/zeqcsock.h"
#include "platform/base/clock.h"

using zeq::csock::LockResult;
using zeq::csock::Segment;

namespace {

constexpr char kSemaphoreKind = 's';
constexpr DWORD kInfinite = 0xFFFFFFFF;

struct SemState {
    pthread_mutex_t lock;
    uint32_t wake;  // bumped by every release and time-out
    int32_t count;
    int32_t maximum;
};

SemState& StateOf(const Segment& s) { return *static_cast<SemState*>(s.Payload()); }

void Bump(SemState& st) {
    __atomic_add_fetch(&st.wake, 1, __ATOMIC_SEQ_CST);
    ::syscall(SYS_futex, &st.wake, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Holds the semaphore's lock for a scope; a holder that died left nothing half done (every change
// is one store), so its death needs no repair.
class StateLock {
public:
    explicit StateLock(SemState& st) : m_st(st), m_ok(zeq::csock::LockSharedMutex(&st.lock) != LockResult::Failed) {}
    ~StateLock() {
        if (m_ok) {
            zeq::csock::UnlockSharedMutex(&m_st.lock);
        }
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    bool Ok() const { return m_ok; }
    void Unlock() {
        zeq::csock::UnlockSharedMutex(&m_st.lock);
        m_ok = false;
    }
    bool Relock() { return m_ok = zeq::csock::LockSharedMutex(&m_st.lock) != LockResult::Failed; }

private:
    SemState& m_st;
    bool m_ok;
};

// Ends a wait at its time-out: a timer of the process clock sets the flag and bumps the word.
// The timer keeps the segment mapped until it has run or is cancelled.
class WaitTimer {
public:
    WaitTimer(const std::shared_ptr<Segment>& segment, DWORD milliseconds)
        : m_expired(std::make_shared<std::atomic<bool>>(false)), m_clock(zeq::GetClock()) {
        if (milliseconds == kInfinite) {
            return;
        }
        m_timer = m_clock.Schedule(m_clock.Now() + zeq::MsToClock(milliseconds), [segment, expired = m_expired] {
            expired->store(true);
            Bump(StateOf(*segment));
        });
    }
    ~WaitTimer() {
        if (m_timer != 0) {
            m_clock.Cancel(m_timer);
        }
    }
    WaitTimer(const WaitTimer&) = delete;
    WaitTimer& operator=(const WaitTimer&) = delete;
    bool Expired() const { return m_expired->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_expired;
    zeq::Clock& m_clock;
    zeq::Clock::TimerId m_timer = 0;
};

}  // namespace

struct CsockSemaphore {
    std::shared_ptr<Segment> segment;
};

extern "C" {

CSEM_HANDLE csem_alloc(LONG initialCount, LONG maximumCount, const char* name) {
    if (!name || maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
        return nullptr;
    }
    auto segment = Segment::Open(kSemaphoreKind, name, sizeof(SemState), [=](void* payload) {
        auto* st = static_cast<SemState*>(payload);
        zeq::csock::InitSharedMutex(&st->lock);
        st->count = initialCount;
        st->maximum = maximumCount;
    });
    return segment ? new CsockSemaphore{std::move(segment)} : nullptr;
}

int csem_free(CSEM_HANDLE handle) {
    if (!handle) {
        return 0;
    }
    delete handle;
    return 1;
}

int csem_p_nowait(CSEM_HANDLE handle) { return csem_p_with_timeout(handle, 0); }

int csem_p_with_timeout(CSEM_HANDLE handle, DWORD milliseconds) {
    if (!handle) {
        return 1;
    }
    SemState& st = StateOf(*handle->segment);
    StateLock lock(st);
    if (!lock.Ok()) {
        return 1;
    }
    std::unique_ptr<WaitTimer> timer;
    for (;;) {
        const uint32_t seen = __atomic_load_n(&st.wake, __ATOMIC_SEQ_CST);
        if (st.count > 0) {
            --st.count;
            return 0;
        }
        if (milliseconds == 0 || (timer && timer->Expired())) {
            return 1;
        }
        if (!timer) {
            timer = std::make_unique<WaitTimer>(handle->segment, milliseconds);
            continue;  // the timer may have fired at once
        }
        lock.Unlock();
        ::syscall(SYS_futex, &st.wake, FUTEX_WAIT, seen, nullptr, nullptr, 0);
        if (!lock.Relock()) {
            return 1;
        }
    }
}

int csem_v(CSEM_HANDLE handle) {
    if (!handle) {
        return 1;
    }
    SemState& st = StateOf(*handle->segment);
    StateLock lock(st);
    if (!lock.Ok() || st.count >= st.maximum) {
        return 1;
    }
    ++st.count;
    Bump(st);
    return 0;
}

}  // extern "C"
