#pragma once
// Inside the executive: thread state, processor 0, the dispatcher lock and the wait machinery,
// shared by the kernel's modules (and the I/O manager). Not for drivers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/kernel/ke.h"
#include "platform/kernel/ps.h"

namespace zeq::kernel {

struct WorkQueue;

// One waited object of one waiting thread, linked into the object's wait list.
struct WaitBlock {
    WaitBlock* next;
    WaitBlock* prev;
    KTHREAD* thread;
    DISPATCHER_HEADER* object;
    ULONG index;
};
static_assert(sizeof(WaitBlock) <= sizeof(KWAIT_BLOCK));

}  // namespace zeq::kernel

struct KTHREAD {
    DISPATCHER_HEADER Header;  // signalled when the thread has ended

    // Owned by the thread itself.
    KIRQL irql = PASSIVE_LEVEL;
    ULONG spinLocksHeld = 0;

    // Fixed at creation.
    HANDLE id = nullptr;
    bool system = false;                      // made by PsCreateSystemThread
    bool counted = false;                     // counts in the executive's quiet accounting
    zeq::kernel::WorkQueue* queue = nullptr;  // the work queue this thread serves
    PKSTART_ROUTINE start = nullptr;
    PVOID startContext = nullptr;

    // The thread's release from a wait: kHeld while it waits (set under the dispatcher lock),
    // kAsleep once it sleeps on this word (set by the thread alone), kReleased when the thread
    // may go on (set by its waker after the dispatcher lock is released, see SignalSection).
    enum : uint32_t { kReleased = 0, kHeld = 1, kAsleep = 2 };
    std::atomic<uint32_t> waitState{kReleased};

    // Under the dispatcher lock.
    bool waiting = false;          // in the wait lists of the objects it waits on
    KTHREAD* nextWoken = nullptr;  // in a SignalSection's list of threads to release
    bool runningItem = false;      // a worker inside a work routine
    WAIT_TYPE waitType = WaitAny;
    zeq::kernel::WaitBlock* waitBlocks = nullptr;
    ULONG waitCount = 0;
    NTSTATUS waitStatus = STATUS_SUCCESS;
    uint64_t waitSerial = 0;
    KPRIORITY priority = 8;
    KAFFINITY affinity = 0;  // 0 until set: every active processor
};

namespace zeq::kernel {

// Guards the dispatcher objects' states and wait lists, the DPC queue, the work queues and the
// thread accounting. Held only briefly and never while calling out of the executive; may be
// taken while holding processor 0, never the other way round.
std::mutex& DispatcherLock();

// The calling thread's object: one read of a thread-local (initial-exec, so no lookup call), the
// object made on first use for threads the executive did not create.
extern constinit thread_local KTHREAD* t_currentThread __attribute__((tls_model("initial-exec")));
KTHREAD* AdoptForeignThread();
inline KTHREAD* CurrentThread() {
    KTHREAD* thread = t_currentThread;
    return __builtin_expect(thread != nullptr, 1) ? thread : AdoptForeignThread();
}

// Prints the reason and stops the process, as KeBugCheckEx.
[[noreturn]] void BugCheck(ULONG code, const char* reason, ULONG_PTR p1 = 0, ULONG_PTR p2 = 0,
                           ULONG_PTR p3 = 0, ULONG_PTR p4 = 0);
// Bugchecks when the caller's IRQL is above max.
void RequireIrqlAtMost(KIRQL max, const char* what);

// Processor 0: taken on the way to DISPATCH_LEVEL, given back (after the DPCs ran) on the way
// below it.
void AcquireProcessor0(KTHREAD* thread);
void ReleaseProcessor0(KTHREAD* thread);

// The dispatcher lock held by a thread that may satisfy waits. The threads whose waits it
// satisfied go on only once it is released: a waiter may free the object it waited on as soon as
// it runs, and its waker may still be reading that object under the lock.
class SignalSection {
public:
    SignalSection() : m_lock(DispatcherLock()) {}
    ~SignalSection();
    SignalSection(const SignalSection&) = delete;
    SignalSection& operator=(const SignalSection&) = delete;

    // The thread's wait is satisfied: release it when the section ends.
    void Release(KTHREAD* thread);

private:
    std::unique_lock<std::mutex> m_lock;
    KTHREAD* m_released = nullptr;  // linked through nextWoken
};

// After an object's signal state rose, satisfies the waiters it can, first in first out,
// consuming the object as its type says.
void SignalWaiters(DISPATCHER_HEADER* object, SignalSection& section);
// Under the dispatcher lock: queues a DPC (FALSE when it is queued already).
BOOLEAN QueueDpcLocked(KDPC* dpc, PVOID arg1, PVOID arg2);
// Runs the queued DPCs on the calling thread, which holds processor 0 at DISPATCH_LEVEL.
void DrainDpcs(KTHREAD* thread);

// Clock time of a kernel timeout (negative relative, positive absolute system time).
int64_t DueTimeFromTimeout(LONGLONG timeout);

// Quiet accounting (under the dispatcher lock). The executive's own threads (system threads and
// work-queue workers) are counted while they run; a wait blocks, its satisfaction (by whoever
// signals or times out) makes the thread runnable again at that moment.
void ThreadBlocked(KTHREAD* thread);
void ThreadRunnable(KTHREAD* thread);
// A counted thread is about to start.
void CountStartingThread();
// Wakes whoever waits for the executive to become quiet or its work queues idle.
void NotifyQuietWatchers();
// Waits (bounded by real time) until quiet(number of counted running threads) holds; quiet is
// evaluated under the dispatcher lock.
bool WaitForQuiet(std::chrono::milliseconds timeout, const std::function<bool(size_t running)>& quiet);

// Work queues: the calling thread becomes a worker of the queue; a worker inside a work routine
// blocked in a wait lets the next item of its queue start.
KTHREAD* AdoptCurrentThreadAsWorker(WorkQueue* queue);
void WorkerBlocked(WorkQueue* queue);
void WorkerRunnable(WorkQueue* queue);
// Waits (bounded by real time) until no work routine that starts in [begin, end) runs; false
// when one still runs at the bound.
bool WaitForWorkRoutinesOutside(uintptr_t begin, uintptr_t end, std::chrono::milliseconds timeout);

}  // namespace zeq::kernel
