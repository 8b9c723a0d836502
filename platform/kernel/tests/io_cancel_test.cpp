// Cancel and remove locks: the cancel routine under the cancel spin lock, cancel racing
// completion, and removal waiting for the requests in flight.
#include <atomic>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/trace.h"
#include "platform/kernel/tests/io_stack.h"

namespace zeq::iotest {
namespace {

// Runs cancelable IRPs and remove locks through their races and waits. Hold parks a request in a
// Slot with CancelHeld as its cancel routine, and Take withdraws it for completion; whichever side
// gets the routine out of the IRP first is the one that completes it. Hold, Take and CancelHeld
// touch the slot's irp under the cancel spin lock, and g_slot leads CancelHeld to the fixture's
// slot. For remove locks, StartRemoval acquires once on the remover's behalf and starts a system
// thread that blocks in RemoveAndWait, while the test releases the other holders and watches the
// done flag.
constexpr ULONG kCancelIoctl =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A driver's cancelable queue of one: the usual protocol around IoSetCancelRoutine.
struct Slot {
    PIRP irp = nullptr;
    // This and the next field are recorded by CancelHeld so that the test can check the conditions
    // it ran under.
    KIRQL irqlInRoutine = PASSIVE_LEVEL;
    bool onProcessor0 = false;
};
// A cancel routine gets just the device and the IRP, with no context argument, so the slot is
// found through this pointer. SetUp must have set it before a held IRP is cancelled.
Slot* g_slot;

VOID CancelHeld(PDEVICE_OBJECT, PIRP irp) {
    // Both readings have to come before the release below, which gives up the lock and lowers the
    // IRQL.
    g_slot->irqlInRoutine = KeGetCurrentIrql();
    g_slot->onProcessor0 = Processor0Owner() == KeGetCurrentThread();
    g_slot->irp = nullptr;
    // CancelIrql is the level saved when the canceller took the lock, so the release restores it.
    // It is read before Complete, after which the IRP may be gone, and completion runs without the
    // spin lock held.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Complete(irp, STATUS_CANCELLED);
}

NTSTATUS Hold(Slot& slot, PIRP irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // A cancel that came before a routine was set has just marked the IRP, and no routine will run
    // for it later. Checking under the lock closes that gap: either the mark is seen here, or a
    // later cancel finds CancelHeld.
    if (irp->Cancel) {
        IoReleaseCancelSpinLock(irql);
        return Complete(irp, STATUS_CANCELLED);
    }
    // The IRP is marked pending before it becomes reachable by others. Once the lock is released,
    // another thread may complete it, so it must not be touched after that.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelHeld);
    slot.irp = irp;
    IoReleaseCancelSpinLock(irql);
    return STATUS_PENDING;
}

// Takes the held IRP for completion; null when a cancel owns it.
PIRP Take(Slot& slot) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = slot.irp;
    // IoSetCancelRoutine swaps the pointer and returns the old one. Null means the cancel has
    // already taken the routine, so slot.irp is left for CancelHeld to clear and the caller gets
    // nothing to complete.
    if (irp != nullptr && IoSetCancelRoutine(irp, nullptr) == nullptr) {
        irp = nullptr;  // the cancel routine is on its way and will complete it
    }
    if (irp != nullptr) {
        slot.irp = nullptr;
    }
    IoReleaseCancelSpinLock(irql);
    return irp;
}

class CancelTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        g_slot = &m_slot;
    }
    Slot m_slot;
};

PIRP Request(PDEVICE_OBJECT device, KEVENT* event, IO_STATUS_BLOCK* ioStatus) {
    KeInitializeEvent(event, NotificationEvent, FALSE);
    // Completion writes ioStatus and sets the event, so both must outlive the IRP. The I/O manager
    // frees the IRP at completion, so the caller does not.
    return IoBuildDeviceIoControlRequest(kCancelIoctl, device, nullptr, 0, nullptr, 0, FALSE, event,
                                         ioStatus);
}

TEST_F(CancelTest, CancelRoutineRunsWithTheCancelSpinLockHeldAndReleasesIt) {
    DeviceStack stack(u"CancelHeld", 1);
    stack.Top().dispatch = [this](PDEVICE_OBJECT, PIRP irp) { return Hold(m_slot, irp); };
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    PIRP irp = Request(stack.Top().device, &event, &ioStatus);
    ASSERT_EQ(IoCallDriver(stack.Top().device, irp), STATUS_PENDING);

    EXPECT_TRUE(IoCancelIrp(irp));
    // There is no wait before this check: the cancel routine completed the IRP on this thread,
    // inside IoCancelIrp.
    EXPECT_EQ(ioStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(m_slot.irqlInRoutine, DISPATCH_LEVEL);
    EXPECT_TRUE(m_slot.onProcessor0);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(Processor0Owner(), nullptr);
}

TEST_F(CancelTest, WithoutRoutineCancelOnlyMarksTheIrp) {
    DeviceStack stack(u"CancelMark", 1);
    PIRP held = nullptr;
    stack.Top().dispatch = [&held](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        held = irp;
        return STATUS_PENDING;
    };
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    PIRP irp = Request(stack.Top().device, &event, &ioStatus);
    IoCallDriver(stack.Top().device, irp);
    // FALSE means that no cancel routine was called. The IRP still belongs to the driver, which
    // must complete it below before the event and status block go out of scope.
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_TRUE(held->Cancel);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    Complete(held, STATUS_CANCELLED);
    EXPECT_EQ(ioStatus.Status, STATUS_CANCELLED);
}

TEST_F(CancelTest, CancelRacingCompletionCompletesEachIrpExactlyOnce) {
    // The system host's cancel of a user's request (which keeps the IRP alive while it cancels)
    // against the driver completing it on another thread.
    DeviceStack stack(u"CancelRace", 1);
    stack.Top().dispatch = [this](PDEVICE_OBJECT, PIRP irp) {
        // Other requests, such as the create sent by OpenFile, complete at once; holding them
        // would leave the open waiting.
        const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
        return major == IRP_MJ_DEVICE_CONTROL ? Hold(m_slot, irp) : Complete(irp, STATUS_SUCCESS);
    };
    PFILE_OBJECT file;
    ASSERT_EQ(OpenFile(u"\\Device\\CancelRace0", FILE_ALL_ACCESS, UserMode, &file), STATUS_SUCCESS);
    int cancelled = 0;
    int completed = 0;
    for (int round = 0; round < 300; ++round) {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK ioStatus{};
        FileRequest request{IRP_MJ_DEVICE_CONTROL, kCancelIoctl, nullptr, 0, nullptr, 0, 0};
        ASSERT_EQ(IssueFileRequest(file, request, UserMode, &event, &ioStatus, nullptr, nullptr),
                  STATUS_PENDING);
        // Both threads spin on this flag, so that the cancel and the Take start as close together
        // as possible and either can win.
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go.load()) {
            }
            CancelFileRequests(file);
        });
        std::thread completer([&] {
            while (!go.load()) {
            }
            // Null here means the cancel won, and CancelHeld completes the IRP instead.
            if (PIRP taken = Take(m_slot)) {
                Complete(taken, STATUS_SUCCESS);
            }
        });
        go.store(true);
        canceller.join();
        completer.join();
        // The event and status block are locals of this round, so the request must have finished
        // with them before the round ends.
        ASSERT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                  STATUS_WAIT_0);
        (ioStatus.Status == STATUS_CANCELLED ? cancelled : completed) += 1;
        // The next round's Hold overwrites the slot without looking, so it has to be empty by now.
        ASSERT_EQ(m_slot.irp, nullptr);
    }
    CloseFile(file);
    EXPECT_EQ(cancelled + completed, 300);
}

TEST_F(CancelTest, CancelRoutineThatKeepsTheLockStopsTheSystem) {
    DeviceStack stack(u"CancelKeep", 1);
    stack.Top().dispatch = [](PDEVICE_OBJECT, PIRP irp) {
        IoMarkIrpPending(irp);
        // The empty routine returns without IoReleaseCancelSpinLock, which is the broken rule
        // under test.
        IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP) {});
        return STATUS_PENDING;
    };
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    PIRP irp = Request(stack.Top().device, &event, &ioStatus);
    IoCallDriver(stack.Top().device, irp);
    // The death test runs the cancel in a child process. In this process the IRP is still pending
    // with its routine set, so the two lines below clear the routine and complete it.
    EXPECT_DEATH(IoCancelIrp(irp), "returned holding the cancel spin lock");
    IoSetCancelRoutine(irp, nullptr);
    Complete(irp, STATUS_CANCELLED);
}

// ---- Remove locks

struct Remover {
    IO_REMOVE_LOCK* lock;
    std::atomic<bool> done{false};
};

VOID RemoveAndWait(PVOID context) {
    auto* remover = static_cast<Remover*>(context);
    // The Remover's address is both the thread context and the lock tag, and it must match the tag
    // StartRemoval acquired with. The Remover has to outlive the thread, which writes done after
    // the wait.
    IoReleaseRemoveLockAndWait(remover->lock, remover);
    remover->done.store(true);
}

// Starts the removal on a system thread; answers the thread object.
PKTHREAD StartRemoval(Remover* remover) {
    // IoReleaseRemoveLockAndWait gives back one acquisition of its caller before waiting for the
    // rest, so the remover needs one of its own.
    EXPECT_EQ(IoAcquireRemoveLock(remover->lock, remover), STATUS_SUCCESS);
    HANDLE handle;
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   RemoveAndWait, remover),
              STATUS_SUCCESS);
    PVOID thread;
    // The reference keeps the thread object waitable after its handle is closed. The caller must
    // drop it with ObDereferenceObject.
    ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread,
                              nullptr);
    ZwClose(handle);
    return static_cast<PKTHREAD>(thread);
}

class RemoveLockTest : public IoTest {};

TEST_F(RemoveLockTest, RemovalWaitsForTheRequestsInFlightAndRefusesNewOnes) {
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x63514557, 1, 10);
    // The addresses of these variables serve as tags; their values are not used.
    int request1, request2;
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &request1), STATUS_SUCCESS);
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &request2), STATUS_SUCCESS);
    Remover remover{&lock};
    PKTHREAD thread = StartRemoval(&remover);

    ASSERT_TRUE(WaitForKernelQuiet());  // the remover is blocked in its wait
    EXPECT_FALSE(remover.done.load());
    int late;
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &late), STATUS_DELETE_PENDING);
    // The remover has given up its own hold, so two remain. This release leaves one, and the
    // removal must keep waiting.
    IoReleaseRemoveLock(&lock, &request1);
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(remover.done.load());

    IoReleaseRemoveLock(&lock, &request2);
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    EXPECT_TRUE(remover.done.load());
    ObDereferenceObject(thread);
}

TEST_F(RemoveLockTest, RemovalWithNothingInFlightReturnsAtOnce) {
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x63514557, 1, 10);
    int tag;
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &tag), STATUS_SUCCESS);
    // The caller is the sole holder, so the wait can run on the test's own thread; a hold left
    // over in the count would block it here.
    IoReleaseRemoveLockAndWait(&lock, &tag);
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &tag), STATUS_DELETE_PENDING);
}

TEST_F(RemoveLockTest, LimitsOnlyTrace) {
    ScopedVirtualClock clock;
    std::vector<std::string> lines;
    SetTraceFilter("removelock");
    SetTraceSink([&](std::string_view, std::string_view text) { lines.emplace_back(text); });
    IO_REMOVE_LOCK lock;
    // The last two arguments are the minutes a hold may last and the mark for the number of holds:
    // one minute and two holders.
    IoInitializeRemoveLock(&lock, 0x63514557, 1, 2);
    int holders[3];
    for (int& h : holders) {
        ASSERT_EQ(IoAcquireRemoveLock(&lock, &h), STATUS_SUCCESS);  // the third passes the mark
    }
    Remover remover{&lock};
    PKTHREAD thread = StartRemoval(&remover);
    // The remover must already be in its timed wait when the clock moves, or the minute would pass
    // before the wait began.
    ASSERT_TRUE(WaitForKernelQuiet());
    clock->AdvanceMs(60'000);
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(remover.done.load());  // a minute is only worth a trace line
    for (int& h : holders) {
        IoReleaseRemoveLock(&lock, &h);
    }
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    SetTraceSink(nullptr);
    SetTraceFilter("");

    size_t marks = 0, minutes = 0;
    for (const std::string& line : lines) {
        marks += line.find("above its mark") != std::string::npos;
        minutes += line.find("still held by 3 after 1 minutes") != std::string::npos;
    }
    // The remover's own acquisition is the fourth and also lies above the mark of 2, so more than
    // one line is allowed.
    EXPECT_GE(marks, 1u);
    // Four acquisitions less the one the remover gave back leave the 3 in the message. One
    // simulated minute must yield one such line.
    EXPECT_EQ(minutes, 1u);
}

}  // namespace
}  // namespace zeq::iotest
