// IRQL, processor 0, spin locks and the bugcheck.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/dispatcher.h"
#include "platform/base/futex.h"
#include "platform/kernel/ke.h"
#include "platform/kernel/testing.h"

namespace zeq::kernel {
namespace {

// Processor 0: whoever runs at DISPATCH_LEVEL or above holds it. A lock word (free, held, held
// with sleepers) taken with one compare-exchange and given back with one exchange when nobody
// waits; a taker that finds it held sleeps on the word until the holder wakes one sleeper.
struct Processor0 {
    // kHeldWithSleepers may outlast the last sleeper, because a thread that has waited takes the
    // lock in that state. The cost is one needless wake; a missed one would leave a thread asleep.
    enum : int { kFree = 0, kHeld = 1, kHeldWithSleepers = 2 };
    std::atomic<int> state{kFree};
    std::atomic<KTHREAD*> owner{nullptr};  // read by tests and the release check
    // A count for observers only, read by ThreadsWaitingForProcessor0; releasing decides on a wake
    // from the state word alone.
    std::atomic<size_t> waiters{0};
};

// Constant-initialised and trivially destroyed: threads may use it during static teardown.
constinit Processor0 g_processor0;

Processor0& P0() {
    return g_processor0;
}

struct BugCheckCode {
    ULONG code;
    const char* name;
};

constexpr BugCheckCode kBugCheckNames[] = {
    {IRQL_NOT_GREATER_OR_EQUAL, "IRQL_NOT_GREATER_OR_EQUAL"},
    {IRQL_NOT_LESS_OR_EQUAL, "IRQL_NOT_LESS_OR_EQUAL"},
    {SPIN_LOCK_ALREADY_OWNED, "SPIN_LOCK_ALREADY_OWNED"},
    {SPIN_LOCK_NOT_OWNED, "SPIN_LOCK_NOT_OWNED"},
    {KMODE_EXCEPTION_NOT_HANDLED, "KMODE_EXCEPTION_NOT_HANDLED"},
    {INVALID_WORK_QUEUE_ITEM, "INVALID_WORK_QUEUE_ITEM"},
    {ATTEMPTED_SWITCH_FROM_DPC, "ATTEMPTED_SWITCH_FROM_DPC"},
    {BAD_POOL_CALLER, "BAD_POOL_CALLER"},
    {TIMER_OR_DPC_INVALID, "TIMER_OR_DPC_INVALID"},
    {IRQL_UNEXPECTED_VALUE, "IRQL_UNEXPECTED_VALUE"},
    {WORKER_THREAD_RETURNED_AT_BAD_IRQL, "WORKER_THREAD_RETURNED_AT_BAD_IRQL"},
};

const char* BugCheckName(ULONG code) {
    for (const BugCheckCode& entry : kBugCheckNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    // Drivers may pass any code to KeBugCheckEx, and the table is partial:
    // NO_MORE_IRP_STACK_LOCATIONS, for one, prints this fallback. The number is still printed.
    return "BUGCHECK";
}

}  // namespace

void BugCheck(ULONG code, const char* reason, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3,
              ULONG_PTR p4) {
    std::fprintf(stderr,
                 "*** STOP: 0x%08" PRIX32 " (0x%" PRIxPTR ", 0x%" PRIxPTR ", 0x%" PRIxPTR
                 ", 0x%" PRIxPTR ") %s\n*** %s\n",
                 code, p1, p2, p3, p4, BugCheckName(code), reason);
    // abort need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void RequireIrqlAtMost(KIRQL max, const char* what) {
    const KIRQL irql = CurrentThread()->irql;
    if (irql > max) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, what, irql, max);
    }
}

namespace {

// Contended take: marks the word as having sleepers and sleeps until it is given back.
void WaitForProcessor0(Processor0& p, int seen) {
    p.waiters.fetch_add(1);
    // If the word is already marked, the thread goes straight to sleep. Otherwise the exchange
    // marks it and, should the holder have left meanwhile, returns kFree, which means this thread
    // now holds the lock.
    if (seen != Processor0::kHeldWithSleepers) {
        seen = p.state.exchange(Processor0::kHeldWithSleepers, std::memory_order_acquire);
    }
    // Waking up grants nothing; only an exchange that returns kFree does. Another thread may have
    // taken the lock first, and then this one sleeps again.
    while (seen != Processor0::kFree) {
        FutexWait(p.state, int{Processor0::kHeldWithSleepers});
        seen = p.state.exchange(Processor0::kHeldWithSleepers, std::memory_order_acquire);
    }
    p.waiters.fetch_sub(1);
}

}  // namespace

// Not recursive: a thread that already holds processor 0 would wait for itself. KeRaiseIrql
// therefore calls this only when crossing up into DISPATCH_LEVEL. On failure the compare-exchange
// leaves the state it found in seen, which tells the slow path whether sleepers are marked.
void AcquireProcessor0(KTHREAD* thread) {
    Processor0& p = P0();
    int seen = Processor0::kFree;
    if (!p.state.compare_exchange_strong(seen, Processor0::kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        WaitForProcessor0(p, seen);
    }
    p.owner.store(thread, std::memory_order_relaxed);
}

void ReleaseProcessor0(KTHREAD* thread) {
    Processor0& p = P0();
    if (p.owner.load(std::memory_order_relaxed) != thread) {
        BugCheck(IRQL_UNEXPECTED_VALUE, "processor 0 released by a thread that does not hold it");
    }
    // Cleared before the word is freed; afterwards the next holder may already have stored itself
    // as owner, and this store would erase it.
    p.owner.store(nullptr, std::memory_order_relaxed);
    if (p.state.exchange(Processor0::kFree, std::memory_order_release) ==
        Processor0::kHeldWithSleepers) {
        FutexWakeOne(p.state);
    }
}

namespace {

KTHREAD* SpinLockHolder(PKSPIN_LOCK lock) {
    return reinterpret_cast<KTHREAD*>(__atomic_load_n(lock, __ATOMIC_ACQUIRE));
}

// A plain load and store suffice, without compare-exchange, because callers are at DISPATCH_LEVEL
// and processor 0 shuts out any other taker.
void TakeSpinLock(KTHREAD* self, PKSPIN_LOCK lock) {
    KTHREAD* holder = SpinLockHolder(lock);
    if (holder == self) {
        BugCheck(SPIN_LOCK_ALREADY_OWNED, "spin lock acquired again by its holder",
                 reinterpret_cast<ULONG_PTR>(lock));
    }
    if (holder != nullptr) {
        // Only possible when the holder dropped below DISPATCH_LEVEL without releasing it: on one
        // processor this would spin for ever.
        BugCheck(SPIN_LOCK_ALREADY_OWNED, "spin lock held by a thread that left DISPATCH_LEVEL",
                 reinterpret_cast<ULONG_PTR>(lock), reinterpret_cast<ULONG_PTR>(holder));
    }
    __atomic_store_n(lock, reinterpret_cast<KSPIN_LOCK>(self), __ATOMIC_RELEASE);
    // KeLowerIrql refuses to go below DISPATCH_LEVEL while this count is not zero.
    ++self->spinLocksHeld;
}

// Both checks come before any change, so a wrong release stops the system with the lock word still
// naming its holder.
void GiveSpinLock(KTHREAD* self, PKSPIN_LOCK lock) {
    if (self->irql < DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_GREATER_OR_EQUAL, "spin lock released below DISPATCH_LEVEL",
                 reinterpret_cast<ULONG_PTR>(lock), self->irql);
    }
    if (SpinLockHolder(lock) != self) {
        BugCheck(SPIN_LOCK_NOT_OWNED, "spin lock released by a thread that does not hold it",
                 reinterpret_cast<ULONG_PTR>(lock));
    }
    __atomic_store_n(lock, KSPIN_LOCK{0}, __ATOMIC_RELEASE);
    --self->spinLocksHeld;
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
    BugCheck(BugCheckCode, "KeBugCheckEx called", P1, P2, P3, P4);
}

VOID KeBugCheck(ULONG BugCheckCode) {
    BugCheck(BugCheckCode, "KeBugCheck called");
}

KIRQL KeGetCurrentIrql() {
    return CurrentThread()->irql;
}

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    KTHREAD* self = CurrentThread();
    const KIRQL old = self->irql;
    if (NewIrql < old) {
        BugCheck(IRQL_NOT_GREATER_OR_EQUAL, "KeRaiseIrql to a lower IRQL", old, NewIrql);
    }
    // Only the crossing takes processor 0. Raising 0 to 2 acquires it; raising 2 to 28 does not,
    // as the thread has it already. The IRQL changes after the wait, so a blocked thread still has
    // its old one.
    if (old < DISPATCH_LEVEL && NewIrql >= DISPATCH_LEVEL) {
        AcquireProcessor0(self);
    }
    self->irql = NewIrql;
    *OldIrql = old;
}

VOID KeLowerIrql(KIRQL NewIrql) {
    KTHREAD* self = CurrentThread();
    const KIRQL old = self->irql;
    if (NewIrql > old) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, "KeLowerIrql to a higher IRQL", old, NewIrql);
    }
    if (old >= DISPATCH_LEVEL && NewIrql < DISPATCH_LEVEL) {
        // A lock kept past this point would belong to a thread no longer on processor 0, which
        // TakeSpinLock treats as fatal for the next taker.
        if (self->spinLocksHeld != 0) {
            BugCheck(IRQL_NOT_LESS_OR_EQUAL,
                     "IRQL lowered below DISPATCH_LEVEL holding a spin lock", self->spinLocksHeld);
        }
        // The DPC software interrupt: what was queued while this thread held processor 0 runs
        // before the processor is given up.
        self->irql = DISPATCH_LEVEL;
        // Queued DPCs run at exactly DISPATCH_LEVEL even when the thread comes from higher up, as
        // in 28 to 0, and before NewIrql takes effect.
        DrainDpcs(self);
        self->irql = NewIrql;
        ReleaseProcessor0(self);
        return;
    }
    // Reached when the crossing is not made: 28 to 2 keeps processor 0, and 1 to 0 never had it.
    self->irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    *SpinLock = 0;
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    // Raising comes first, since holding processor 0 is what makes TakeSpinLock's unguarded test
    // and store exclusive.
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    TakeSpinLock(CurrentThread(), SpinLock);
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    // The lock goes first: GiveSpinLock needs DISPATCH_LEVEL, and KeLowerIrql stops the system if
    // a lock is still counted.
    GiveSpinLock(CurrentThread(), SpinLock);
    KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    KTHREAD* self = CurrentThread();
    // Checked here because TakeSpinLock does not look at the IRQL; GiveSpinLock does, so the
    // matching release needs no check of its own.
    if (self->irql < DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_GREATER_OR_EQUAL, "KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL",
                 reinterpret_cast<ULONG_PTR>(SpinLock), self->irql);
    }
    TakeSpinLock(self, SpinLock);
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    GiveSpinLock(CurrentThread(), SpinLock);
}

namespace zeq {

size_t ThreadsWaitingForProcessor0() {
    return P0().waiters.load();
}

// A snapshot: the owner may change as soon as it is read. Null is also seen briefly while a new
// holder has the word but has not stored itself yet.
PKTHREAD Processor0Owner() {
    return P0().owner.load();
}

// Raising and lowering again makes KeLowerIrql drain the queue. That works only from below
// DISPATCH_LEVEL: called at it, no crossing happens and nothing runs; called above it, the raise
// is a bugcheck.
void RunPendingDpcs() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeLowerIrql(old);
}

}  // namespace zeq
