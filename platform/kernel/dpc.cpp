// DPCs: one queue, run in order at DISPATCH_LEVEL by the thread that holds processor 0.
#include <atomic>
#include <mutex>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ke.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/testing.h"

namespace zeq::kernel {
namespace {

constexpr UCHAR kDpcObject = 0x13;  // DISPATCHER_HEADER-style type of an initialised DPC

struct DpcQueue {
    LIST_ENTRY head;
    // Changed under the dispatcher lock; read without it so that giving up processor 0 with
    // nothing queued (every spin-lock release) costs no lock. A DPC queued by a thread that
    // does not hold processor 0 is drained by that thread itself.
    std::atomic<size_t> length{0};
    DpcQueue() { InitializeListHead(&head); }
};

DpcQueue& Queue() {
    static DpcQueue* q = new DpcQueue;  // never destroyed: threads outlive static teardown
    return *q;
}

// What a DPC's run needs, copied off the queue under the lock (the routine may requeue or free
// the DPC, and other threads may change it once it is off the queue).
struct DpcCall {
    KDPC* dpc;
    PKDEFERRED_ROUTINE routine;
    PVOID context;
    PVOID arg1;
    PVOID arg2;
};

// Takes the first queued DPC off the queue; false when there is none.
bool PopDpc(DpcCall& call) {
    if (Queue().length.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::lock_guard lk(DispatcherLock());
    DpcQueue& q = Queue();
    if (IsListEmpty(&q.head)) {
        return false;
    }
    KDPC* dpc = CONTAINING_RECORD(RemoveHeadList(&q.head), KDPC, DpcListEntry);
    --q.length;
    dpc->DpcData = nullptr;
    call = DpcCall{dpc, dpc->DeferredRoutine, dpc->DeferredContext, dpc->SystemArgument1,
                   dpc->SystemArgument2};
    return true;
}

}  // namespace

BOOLEAN QueueDpcLocked(KDPC* dpc, PVOID arg1, PVOID arg2) {
    if (dpc->Type != kDpcObject) {
        BugCheck(TIMER_OR_DPC_INVALID, "DPC queued without KeInitializeDpc",
                 reinterpret_cast<ULONG_PTR>(dpc));
    }
    if (dpc->DpcData != nullptr) {
        return FALSE;
    }
    DpcQueue& q = Queue();
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    dpc->DpcData = &q;
    if (dpc->Importance == HighImportance) {
        InsertHeadList(&q.head, &dpc->DpcListEntry);
    } else {
        InsertTailList(&q.head, &dpc->DpcListEntry);
    }
    ++q.length;
    return TRUE;
}

void DrainDpcs(KTHREAD* thread) {
    DpcCall call;
    while (PopDpc(call)) {
        call.routine(call.dpc, call.context, call.arg1, call.arg2);
        if (thread->irql != DISPATCH_LEVEL) {
            BugCheck(IRQL_UNEXPECTED_VALUE,
                     "DPC routine returned at another IRQL than DISPATCH_LEVEL",
                     reinterpret_cast<ULONG_PTR>(call.routine), thread->irql);
        }
        if (thread->spinLocksHeld != 0) {
            BugCheck(IRQL_UNEXPECTED_VALUE, "DPC routine returned holding a spin lock",
                     reinterpret_cast<ULONG_PTR>(call.routine), thread->spinLocksHeld);
        }
    }
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    *Dpc = KDPC{};
    Dpc->Type = kDpcObject;
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    BOOLEAN queued;
    {
        std::lock_guard lk(DispatcherLock());
        queued = QueueDpcLocked(Dpc, SystemArgument1, SystemArgument2);
    }
    if (queued && KeGetCurrentIrql() < DISPATCH_LEVEL) {
        // Below DISPATCH_LEVEL the DPC interrupt is taken at once.
        zeq::RunPendingDpcs();
    }
    return queued;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    std::lock_guard lk(DispatcherLock());
    if (Dpc->DpcData == nullptr) {
        return FALSE;
    }
    RemoveEntryList(&Dpc->DpcListEntry);
    --Queue().length;
    Dpc->DpcData = nullptr;
    return TRUE;
}

constexpr USHORT kTargeted = 32;  // Number of a targeted DPC: kTargeted + processor

VOID KeSetTargetProcessorDpc(PRKDPC Dpc, CCHAR Number) {
    Dpc->Number = static_cast<USHORT>(kTargeted + static_cast<UCHAR>(Number));
}

VOID KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance) {
    Dpc->Importance = static_cast<UCHAR>(Importance);
}

VOID KeFlushQueuedDpcs() {
    RequireIrqlAtMost(APC_LEVEL, "KeFlushQueuedDpcs at DISPATCH_LEVEL or above");
    zeq::RunPendingDpcs();
}

namespace zeq {

int DpcTargetProcessor(const KDPC* dpc) {
    return dpc->Number >= kTargeted ? dpc->Number - kTargeted : -1;
}

size_t QueuedDpcCount() {
    std::lock_guard lk(DispatcherLock());
    return Queue().length;
}

}  // namespace zeq
