// IRPs on their way down and back up: completion order and IRQL, reclaiming by
// STATUS_MORE_PROCESSING_REQUIRED, the pending mark, and the misuse the I/O manager stops.
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/tests/io_stack.h"

namespace zeq::iotest {
namespace {

// Sends IRPs through stacks of one to three layers whose dispatch routines the tests replace, and
// checks what happens on the way back up. Record, given a RoutineContext, appends a Seen for each
// run, so the order in the vector is the order of completion. HoldPending parks an IRP at the
// bottom so that a test can choose the thread and IRQL that complete it, while SyncRequest
// provides the IRP and the event to wait on. The later tests allocate IRPs themselves, reclaim
// them in completion routines, race completions between threads and provoke fatal misuse.
constexpr ULONG kIoctl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A copy of what a completion routine saw. The tests look at it after the request has ended, when
// the IRP itself may be gone.
struct Seen {
    int layer;
    KIRQL irql;
    PDEVICE_OBJECT device;
    BOOLEAN pendingReturned;
    NTSTATUS status;
};

struct RoutineContext {
    int layer;
    std::vector<Seen>* seen;
    // The default lets completion go on to the next layer up; STATUS_MORE_PROCESSING_REQUIRED
    // stops it and leaves the IRP with this layer.
    NTSTATUS answer = STATUS_SUCCESS;
    PKEVENT event = nullptr;  // set when the routine ran
};

NTSTATUS Record(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* c = static_cast<RoutineContext*>(context);
    c->seen->push_back(
        {c->layer, KeGetCurrentIrql(), device, irp->PendingReturned, irp->IoStatus.Status});
    // A routine that lets completion continue has to carry the pending mark into its own stack
    // location, or the layer above would see PendingReturned as false. A layer that keeps the IRP
    // waits in its dispatch and returns a final status, so it must not mark it.
    if (c->answer != STATUS_MORE_PROCESSING_REQUIRED && irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    if (c->event != nullptr) {
        // Comes after the last use of the IRP: once the event is set, the waiting layer may
        // complete the IRP again.
        KeSetEvent(c->event, IO_NO_INCREMENT, FALSE);
    }
    return c->answer;
}

// The layer passes requests down with a completion routine of its own.
void PassDownWithRoutine(Layer& layer, RoutineContext* context, bool success = true,
                         bool error = true, bool cancel = true) {
    Layer* l = &layer;
    // The lambda holds bare pointers to the layer and the context, so both must outlive the
    // requests sent through it.
    layer.dispatch = [l, context, success, error, cancel](PDEVICE_OBJECT, PIRP irp) {
        // The copy comes before the routine is set because it clears the next location's control
        // flags; a routine set earlier would be lost.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Record, context, success, error, cancel);
        // The lower driver's status goes up unchanged, which fits the mark Record passes on:
        // STATUS_PENDING returned and the location marked.
        return IoCallDriver(l->lower, irp);
    };
}

// The bottom keeps every request pending in *held.
void HoldPending(Layer& bottom, PIRP* held) {
    bottom.dispatch = [held](PDEVICE_OBJECT, PIRP irp) {
        // Marked before the IRP is published, since whoever picks it up may complete it at once.
        // After the store this routine does not touch it again.
        IoMarkIrpPending(irp);
        __atomic_store_n(held, irp, __ATOMIC_RELEASE);  // another thread may be watching for it
        return STATUS_PENDING;
    };
}

// The IRP points at the event and status block inside this object, so the object must stay where
// it is until the request is done. The test does not free the IRP, as the I/O manager does that
// for requests built this way.
struct SyncRequest {
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    PIRP irp;
    explicit SyncRequest(PDEVICE_OBJECT device) {
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        irp = IoBuildDeviceIoControlRequest(kIoctl, device, nullptr, 0, nullptr, 0, FALSE, &event,
                                            &ioStatus);
    }
    // Also used after requests that completed inside IoCallDriver: a notification event stays
    // signalled, so a late wait returns at once.
    NTSTATUS Wait() {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        return ioStatus.Status;
    }
};

class IrpTest : public IoTest {};

TEST_F(IrpTest, CompletionRoutinesRunInnermostFirstAtTheCompletersIrqlWithTheirDevice) {
    DeviceStack stack(u"IrpOrder", 3);
    std::vector<Seen> seen;
    RoutineContext middle{1, &seen}, top{2, &seen};
    PassDownWithRoutine(stack[1], &middle);
    PassDownWithRoutine(stack[2], &top);
    PIRP held = nullptr;
    HoldPending(stack[0], &held);

    SyncRequest request(stack.Top().device);
    ASSERT_EQ(IoCallDriver(stack.Top().device, request.irp), STATUS_PENDING);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(seen.empty());

    KIRQL old;
    // The IRP is completed on this thread while raised, so both routines have to report
    // DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // An error status, so that the wait at the end can tell the completer's result from a default
    // success.
    held->IoStatus.Status = STATUS_DEVICE_BUSY;
    IoCompleteRequest(held, IO_NO_INCREMENT);
    KeLowerIrql(old);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].layer, 1);
    // A routine gets the device of the layer that set it, not the device below whose stack
    // location stored it.
    EXPECT_EQ(seen[0].device, stack[1].device);
    EXPECT_EQ(seen[1].layer, 2);
    EXPECT_EQ(seen[1].device, stack[2].device);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.irql, DISPATCH_LEVEL);
        // The upper routine sees the mark because the middle layer's Record set it again on its
        // way up.
        EXPECT_TRUE(s.pendingReturned);
    }
    EXPECT_EQ(request.Wait(), STATUS_DEVICE_BUSY);
}

TEST_F(IrpTest, RoutineRunsOnlyForTheOutcomesItAskedFor) {
    struct Case {
        NTSTATUS status;
        bool cancelled;
        bool onSuccess, onError, onCancel;
        bool runs;
    };
    // The cancel flag counts beside the status. In the last row the status is a success and only
    // cancel was asked for, yet the routine runs because Cancel is set, so seen holds one entry.
    // In the fourth row an error meets a routine that wants success only, and seen stays empty.
    const Case cases[] = {
        {STATUS_SUCCESS, false, true, false, false, true},
        {STATUS_SUCCESS, false, false, true, true, false},
        {STATUS_UNSUCCESSFUL, false, false, true, false, true},
        {STATUS_UNSUCCESSFUL, false, true, false, false, false},
        {STATUS_BUFFER_OVERFLOW, false, false, true, false, true},  // a warning is no success
        {STATUS_CANCELLED, true, false, false, true, true},
        {STATUS_SUCCESS, true, false, false, true, true},
    };
    DeviceStack stack(u"IrpFlags", 2);
    for (const Case& c : cases) {
        std::vector<Seen> seen;
        RoutineContext top{1, &seen};
        // Replaces the dispatch of the previous round, whose seen and context are already out of
        // scope.
        PassDownWithRoutine(stack[1], &top, c.onSuccess, c.onError, c.onCancel);
        const NTSTATUS status = c.status;
        stack[0].dispatch = [status](PDEVICE_OBJECT, PIRP irp) { return Complete(irp, status); };
        SyncRequest request(stack.Top().device);
        // The flag is set directly, without IoCancelIrp, so that it alone decides and no cancel
        // routine comes into play.
        request.irp->Cancel = c.cancelled;
        IoCallDriver(stack.Top().device, request.irp);
        EXPECT_EQ(request.Wait(), c.status);
        EXPECT_EQ(seen.size(), c.runs ? 1u : 0u) << "status " << std::hex << c.status;
    }
}

TEST_F(IrpTest, MoreProcessingRequiredHandsTheIrpBackUntilItsOwnerCompletesItAgain) {
    // The middle layer forwards and waits (the usual "forward and wait"): its routine keeps the
    // IRP, the layer then changes the result and completes it once more.
    DeviceStack stack(u"IrpReclaim", 3);
    std::vector<Seen> seen;
    KEVENT forwarded;
    KeInitializeEvent(&forwarded, NotificationEvent, FALSE);
    RoutineContext middle{1, &seen, STATUS_MORE_PROCESSING_REQUIRED, &forwarded};
    RoutineContext top{2, &seen};
    PassDownWithRoutine(stack[2], &top);
    Layer* m = &stack[1];
    stack[1].dispatch = [m, &middle, &forwarded](PDEVICE_OBJECT, PIRP irp) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Record, &middle, TRUE, TRUE, TRUE);
        // If the lower driver finished the request inside the call, Record has already run and
        // there is nothing to wait for. Otherwise the IRP belongs to this layer again only after
        // the event.
        if (IoCallDriver(m->lower, irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&forwarded, Executive, KernelMode, FALSE, nullptr);
        }
        EXPECT_EQ(irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
        // Completion resumes from this layer's location, so the routine of the layer above runs
        // now and sees the new status.
        return Complete(irp, STATUS_SUCCESS, 7);
    };
    PIRP held = nullptr;
    HoldPending(stack[0], &held);
    // Started before the request is sent, because IoCallDriver below does not return until this
    // thread has completed the IRP.
    std::thread completer([&] {
        while (__atomic_load_n(&held, __ATOMIC_ACQUIRE) == nullptr) {
            std::this_thread::yield();
        }
        Complete(held, STATUS_UNSUCCESSFUL);
    });

    SyncRequest request(stack.Top().device);
    // Success and not STATUS_PENDING: the middle layer did its waiting inside the dispatch.
    EXPECT_EQ(IoCallDriver(stack.Top().device, request.irp), STATUS_SUCCESS);
    completer.join();
    // The top's routine ran only once the middle layer had completed the IRP again.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].layer, 1);
    EXPECT_EQ(seen[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(seen[1].layer, 2);
    EXPECT_EQ(seen[1].status, STATUS_SUCCESS);
    // The 7 comes from the second completion; the first one, in the other thread, left 0.
    EXPECT_EQ(request.ioStatus.Information, 7u);
}

TEST_F(IrpTest, PendingMarkReachesTheRoutinesEvenWhenCompletionWinsTheRaceWithTheDispatch) {
    // The bottom marks the IRP pending, another thread completes it before the dispatch returns
    // STATUS_PENDING; the middle layer passes it down without a routine of its own.
    DeviceStack stack(u"IrpPending", 3);
    std::vector<Seen> seen;
    RoutineContext top{2, &seen};
    PassDownWithRoutine(stack[2], &top);
    stack[0].dispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        // Joining the thread fixes the outcome of the race: completion has run to its end before
        // the dispatch returns, so the IRP must not be touched after this line.
        std::thread([irp] { Complete(irp, STATUS_SUCCESS, 3); }).join();
        return STATUS_PENDING;
    };
    SyncRequest request(stack.Top().device);
    ASSERT_EQ(IoCallDriver(stack.Top().device, request.irp), STATUS_PENDING);
    EXPECT_EQ(request.Wait(), STATUS_SUCCESS);
    ASSERT_EQ(seen.size(), 1u);
    // The middle layer has no routine that could mark its location, so the mark must have been
    // carried past it during completion.
    EXPECT_TRUE(seen[0].pendingReturned);
    EXPECT_EQ(seen[0].irql, PASSIVE_LEVEL);

    // Completed in the dispatch itself: nothing pending anywhere.
    seen.clear();
    stack[0].dispatch = [](PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); };
    SyncRequest inline_(stack.Top().device);
    EXPECT_EQ(IoCallDriver(stack.Top().device, inline_.irp), STATUS_SUCCESS);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].pendingReturned);
}

struct OwnIrp {
    // Starts as a non-null dummy, so the later check for null proves that the routine wrote it.
    PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
    NTSTATUS status = STATUS_PENDING;
};

NTSTATUS ReclaimAndFree(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* own = static_cast<OwnIrp*>(context);
    own->device = device;
    own->status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    // Completion must stop here, as the IRP has just been freed. With another answer the I/O
    // manager would go on using it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(IrpTest, DriversOwnIrpComesBackToItsCreatorsRoutineWithoutDevice) {
    DeviceStack stack(u"IrpOwn", 2);
    const PoolTagUsage before = PoolUsageOf(0x20707249);  // "Irp "
    // There is one location per device in the stack and none for the creator. Having no location,
    // the creator also has no device to be given, which is why its routine gets null.
    PIRP irp = IoAllocateIrp(stack.Top().device->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    OwnIrp own;
    IoSetCompletionRoutine(irp, ReclaimAndFree, &own, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(stack.Top().device, irp), STATUS_SUCCESS);
    EXPECT_EQ(own.device, nullptr);
    EXPECT_EQ(own.status, STATUS_SUCCESS);
    // Back at the count taken before the allocation, so the routine's IoFreeIrp returned the IRP's
    // memory.
    EXPECT_EQ(PoolUsageOf(0x20707249).blocks, before.blocks);
}

// Requests sent by some threads are completed at DISPATCH_LEVEL by others (under a spin lock,
// after a raise, or from a DPC) while every thread raises and lowers: whatever runs at
// DISPATCH_LEVEL, completion routines included, runs alone; each sender's wait ends once its
// request is done, and it frees the request and its event at once (under the sanitizers, a waker
// still touching them shows here).
TEST_F(IrpTest, CompletionsRacingRaisesAndDpcsRunAlone) {
    DeviceStack stack(u"IrpRace", 1);
    struct Shared : ExclusionProbe {
        KSPIN_LOCK lock = 0;
        LIST_ENTRY queued;
        void Enter() { ExclusionProbe::Enter(KeGetCurrentIrql() >= DISPATCH_LEVEL); }
        // At DISPATCH_LEVEL: completes the oldest queued request, if any.
        void CompleteOne() {
            // This form of the lock does not raise the IRQL, so callers must already be at
            // DISPATCH_LEVEL.
            KeAcquireSpinLockAtDpcLevel(&lock);
            Enter();
            PLIST_ENTRY entry = IsListEmpty(&queued) ? nullptr : RemoveHeadList(&queued);
            // Released before completing, so completion routines run without the lock. The entry
            // is already off the list, and no other completer can take it.
            KeReleaseSpinLockFromDpcLevel(&lock);
            if (entry != nullptr) {
                IoCompleteRequest(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry),
                                  IO_NO_INCREMENT);
            }
        }
    } shared;
    InitializeListHead(&shared.queued);
    stack.Top().dispatch = [&shared](PDEVICE_OBJECT, PIRP irp) {
        // Must precede the insertion: once the lock is free, a completer may finish the IRP and
        // its sender may free it.
        IoMarkIrpPending(irp);
        KIRQL old;
        KeAcquireSpinLock(&shared.lock, &old);
        InsertTailList(&shared.queued, &irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(&shared.lock, old);
        return STATUS_PENDING;
    };
    const auto done = [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
        auto* pair = static_cast<std::pair<Shared*, KEVENT*>*>(context);
        pair->first->Enter();
        // The last use of the context. It lies on the sender's stack, and the sender frees the IRP
        // and the event as soon as its wait ends; the answer then keeps the I/O manager away from
        // the IRP.
        KeSetEvent(pair->second, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    };
    constexpr int kSenders = 2;
    constexpr int kCompleters = 3;
    constexpr int kRequests = 1500;  // per sender
    std::atomic<int> sendersLeft{kSenders};
    std::atomic<long> completed{0};
    KDPC dpcs[kCompleters];
    for (KDPC& dpc : dpcs) {
        KeInitializeDpc(
            &dpc,
            [](PKDPC, PVOID context, PVOID, PVOID) {
                static_cast<Shared*>(context)->CompleteOne();
            },
            &shared);
    }
    // Indexes 0 and 1 send, 2 to 4 complete; index 4, for example, uses dpcs[2].
    RunOnThreads(kSenders + kCompleters, [&](int index) {
        if (index < kSenders) {
            for (int i = 0; i < kRequests; ++i) {
                auto* event = new KEVENT;
                KeInitializeEvent(event, NotificationEvent, FALSE);
                std::pair<Shared*, KEVENT*> context{&shared, event};
                PIRP irp = IoAllocateIrp(1, FALSE);
                IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
                IoSetCompletionRoutine(irp, done, &context, TRUE, TRUE, TRUE);
                EXPECT_EQ(IoCallDriver(stack.Top().device, irp), STATUS_PENDING);
                KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
                IoFreeIrp(irp);
                delete event;
                ++completed;
            }
            // A sender leaves after its last wait has ended, so when the count reaches zero no
            // request is still queued and the completers may stop.
            --sendersLeft;
            return;
        }
        for (int round = 0; sendersLeft.load() > 0; ++round) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            // Even rounds complete directly while raised; odd rounds leave it to the DPC.
            if (round % 2 == 0) {
                shared.CompleteOne();
            } else {
                KeInsertQueueDpc(&dpcs[index - kSenders], nullptr, nullptr);  // runs on a lower
            }
            KeLowerIrql(old);
        }
    });
    // Runs DPCs that may still be queued while the objects they refer to are in scope.
    RunPendingDpcs();
    EXPECT_FALSE(shared.overlapped);
    // 2 senders times 1500 requests make 3000.
    EXPECT_EQ(completed.load(), kSenders * kRequests);
    EXPECT_EQ(ThreadsWaitingForProcessor0(), 0u);
    EXPECT_EQ(Processor0Owner(), nullptr);
}

TEST_F(IrpTest, MisuseStopsTheSystem) {
    DeviceStack stack(u"IrpMisuse", 1);
    PDEVICE_OBJECT device = stack.Top().device;
    // The IRP has a single location and no completion routine, so nobody takes it back when
    // completion gets past that location.
    auto sendOwn = [device](PDRIVER_CANCEL cancel) {
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
        IoSetCancelRoutine(irp, cancel);
        IoCallDriver(device, irp);
    };
    auto cancelStub = [](PDEVICE_OBJECT, PIRP) {};
    EXPECT_DEATH(sendOwn(nullptr), "completed past its top");
    EXPECT_DEATH(sendOwn(cancelStub), "cancel routine still set");
    // EXPECT_DEATH runs its statement in a child process, so the dispatch set here does not carry
    // over to the parent. The first call uses up the IRP's one location, and the second finds
    // none.
    EXPECT_DEATH(
        {
            stack.Top().dispatch = [](PDEVICE_OBJECT self, PIRP irp) {
                return IoCallDriver(self, irp);  // a location of its own it does not have
            };
            sendOwn(nullptr);
        },
        "no stack location left");
}

}  // namespace
}  // namespace zeq::iotest
