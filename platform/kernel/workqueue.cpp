// System work queues: worker threads at PASSIVE_LEVEL running work items in queue order.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ex.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/testing.h"

namespace zeq::kernel {

// One queue. Items start one at a time: the next starts when the running one returns or blocks
// in a kernel wait (then on another worker, made when none is idle), never while one runs.
struct WorkQueue {
    LIST_ENTRY items;
    size_t pending = 0;  // queued, not started
    size_t active = 0;   // running an item and not blocked
    size_t idle = 0;     // workers waiting for an item (or starting)
    std::vector<PWORKER_THREAD_ROUTINE> running;  // the routines of the items running, blocked or not
    std::condition_variable wake;
    WorkQueue() { InitializeListHead(&items); }
};

namespace {

bool g_held = false;  // under the dispatcher lock: no item starts (zeq::HoldWorkQueues)

WorkQueue* Queues() {
    static auto* queues = new WorkQueue[MaximumWorkQueue];  // never destroyed: workers outlive it
    return queues;
}

void WorkerMain(WorkQueue* q);

// Under the dispatcher lock: starts the next item when the queue may run one.
void Dispatch(WorkQueue* q) {
    if (q->pending == 0 || q->active != 0 || g_held) {
        return;
    }
    if (q->idle > 0) {
        q->wake.notify_one();
        return;
    }
    ++q->idle;
    CountStartingThread();
    try {
        std::thread(WorkerMain, q).detach();
    } catch (const std::system_error&) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "cannot start a worker thread");
    }
}

void WorkerMain(WorkQueue* q) {
    KTHREAD* self = AdoptCurrentThreadAsWorker(q);
    std::unique_lock lk(DispatcherLock());
    for (;;) {
        while (q->pending == 0 || q->active != 0 || g_held) {
            ThreadBlocked(self);
            q->wake.wait(lk);
            ThreadRunnable(self);
        }
        --q->idle;
        --q->pending;
        auto* item = CONTAINING_RECORD(RemoveHeadList(&q->items), WORK_QUEUE_ITEM, List);
        item->List.Flink = nullptr;
        const PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
        const PVOID parameter = item->Parameter;
        ++q->active;
        q->running.push_back(routine);
        self->runningItem = true;
        lk.unlock();

        routine(parameter);  // the item may be freed or requeued from here on
        if (self->irql != PASSIVE_LEVEL || self->spinLocksHeld != 0) {
            BugCheck(WORKER_THREAD_RETURNED_AT_BAD_IRQL, "work routine returned at raised IRQL",
                     reinterpret_cast<ULONG_PTR>(routine), self->irql,
                     reinterpret_cast<ULONG_PTR>(parameter));
        }

        lk.lock();
        q->running.erase(std::find(q->running.begin(), q->running.end(), routine));
        self->runningItem = false;
        --q->active;
        ++q->idle;
        Dispatch(q);
        NotifyQuietWatchers();
    }
}

bool NothingPending() {
    for (int i = 0; i < MaximumWorkQueue; ++i) {
        if (Queues()[i].pending != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

void WorkerBlocked(WorkQueue* queue) {
    --queue->active;
    Dispatch(queue);
}

void WorkerRunnable(WorkQueue* queue) {
    ++queue->active;
}

bool WaitForWorkRoutinesOutside(uintptr_t begin, uintptr_t end, std::chrono::milliseconds timeout) {
    return WaitForQuiet(timeout, [begin, end](size_t) {
        for (int i = 0; i < MaximumWorkQueue; ++i) {
            for (const PWORKER_THREAD_ROUTINE routine : Queues()[i].running) {
                const auto address = reinterpret_cast<uintptr_t>(routine);
                if (address >= begin && address < end) {
                    return false;
                }
            }
        }
        return true;
    });
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

VOID ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "ExQueueWorkItem above DISPATCH_LEVEL");
    if (QueueType < CriticalWorkQueue || QueueType >= MaximumWorkQueue) {
        BugCheck(INVALID_WORK_QUEUE_ITEM, "ExQueueWorkItem on an unknown queue",
                 reinterpret_cast<ULONG_PTR>(WorkItem), static_cast<ULONG_PTR>(QueueType));
    }
    std::lock_guard lk(DispatcherLock());
    if (WorkItem->List.Flink != nullptr) {
        BugCheck(INVALID_WORK_QUEUE_ITEM, "work item queued while it is queued already",
                 reinterpret_cast<ULONG_PTR>(WorkItem),
                 reinterpret_cast<ULONG_PTR>(WorkItem->WorkerRoutine));
    }
    WorkQueue* q = &Queues()[QueueType];
    InsertTailList(&q->items, &WorkItem->List);
    ++q->pending;
    Dispatch(q);
}

namespace zeq {

bool WaitForWorkQueuesIdle(std::chrono::milliseconds timeout) {
    return WaitForQuiet(timeout, [](size_t) {
        for (int i = 0; i < MaximumWorkQueue; ++i) {
            if (Queues()[i].pending != 0 || !Queues()[i].running.empty()) {
                return false;
            }
        }
        return true;
    });
}

bool WaitForKernelQuiet(std::chrono::milliseconds timeout) {
    return WaitForQuiet(timeout,
                        [](size_t running) { return running == 0 && (g_held || NothingPending()); });
}

void HoldWorkQueues(bool hold) {
    std::lock_guard lk(DispatcherLock());
    g_held = hold;
    if (!hold) {
        for (int i = 0; i < MaximumWorkQueue; ++i) {
            Dispatch(&Queues()[i]);
        }
    }
}

}  // namespace zeq
