/*
 * Runs system threads and executive work items for real and checks what they leave behind. Thread
 * tests start a body with the fixture's Start, let it write to captured locals, and read those
 * once the thread has ended. Work queue tests queue items that live in the test's own frame, then
 * wait for the queues to go idle before reading results, since the items must outlive their
 * routines. Events and the fixture's virtual clock hold a thread or an item at a known point, so
 * that the state in between can be checked too.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace zeq {
namespace {

using ThreadTest = KernelTest;

// The thread waits on go, which makes the first poll of its object time out for certain. After the
// event is set the object becomes signalled and stays so, which the second successful wait shows.
TEST_F(ThreadTest, SystemThreadRunsAtPassiveAndSignalsItsObjectWhenItEnds) {
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    HANDLE main = PsGetCurrentThreadId();
    HANDLE seenId = nullptr;
    // Starts at a value that is not PASSIVE_LEVEL, so the check at the end fails if the thread did
    // not store its IRQL.
    KIRQL seenIrql = 0xFF;
    HANDLE h = Start([&] {
        KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
        seenId = PsGetCurrentThreadId();
        seenIrql = KeGetCurrentIrql();
        EXPECT_TRUE(IsSystemThread(KeGetCurrentThread()));
    });
    // This reference keeps the thread object valid after the handle is closed and after the thread
    // has ended.
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread,
                                        nullptr),
              STATUS_SUCCESS);
    ASSERT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
    // A zero timeout polls the object and returns at once.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&go, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    ObDereferenceObject(thread);
    EXPECT_EQ(seenIrql, PASSIVE_LEVEL);
    EXPECT_NE(seenId, main);
    // Ids are a counter times 4: 4, 8, 12 and so on.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(seenId) % 4, 0u);
    EXPECT_FALSE(IsSystemThread(KeGetCurrentThread()));
}

TEST_F(ThreadTest, TerminateEndsTheThreadAtOnce) {
    bool after = false;
    HANDLE h = Start([&] {
        // The call leaves the body by an exception caught at the thread's entry, so the assignment
        // after it does not run.
        PsTerminateSystemThread(STATUS_SUCCESS);
        after = true;
    });
    Join(h);
    EXPECT_FALSE(after);
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);  // not ours
}

TEST_F(ThreadTest, PriorityAndAffinityAreRecorded) {
    // Two processors give an active mask of 3, which the masks below are measured against.
    SetProcessorCount(2);
    KPRIORITY before = 0;
    NTSTATUS badMask = 0, badLength = 0;
    ULONG processorAtPassive = 99, processorAtDispatch = 99;
    HANDLE h = Start([&] {
        // Returns the priority before the change, which for a new thread is the 8 expected below.
        before = KeSetPriorityThread(KeGetCurrentThread(), 17);
        KAFFINITY mask = 1;
        EXPECT_EQ(
            ZwSetInformationThread(ZwCurrentThread(), ThreadAffinityMask, &mask, sizeof(mask)),
            STATUS_SUCCESS);
        KAFFINITY outside = 4;  // processor 2 of two
        badMask = ZwSetInformationThread(ZwCurrentThread(), ThreadAffinityMask, &outside,
                                         sizeof(outside));
        // A length of 4 is not sizeof(KAFFINITY), so the call is refused before the mask is looked
        // at.
        badLength = ZwSetInformationThread(ZwCurrentThread(), ThreadAffinityMask, &mask, 4);
        // Mask 2 has its lowest set bit at position 1, hence processor 1 at PASSIVE_LEVEL.
        KAFFINITY second = 2;
        ZwSetInformationThread(ZwCurrentThread(), ThreadAffinityMask, &second, sizeof(second));
        processorAtPassive = KeGetCurrentProcessorNumber();
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        processorAtDispatch = KeGetCurrentProcessorNumber();  // everything there is processor 0
        KeLowerIrql(old);
        // Puts mask 1 back; this last value is what the test reads after the join.
        ZwSetInformationThread(ZwCurrentThread(), ThreadAffinityMask, &mask, sizeof(mask));
    });
    PVOID thread;
    // Priority and affinity are read after the thread has ended, so the object needs a reference
    // of its own.
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    Join(h);
    EXPECT_EQ(before, 8);
    EXPECT_EQ(ThreadPriority(static_cast<PKTHREAD>(thread)), 17);
    EXPECT_EQ(ThreadAffinity(static_cast<PKTHREAD>(thread)), 1u);
    EXPECT_EQ(badMask, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(badLength, STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(processorAtPassive, 1u);
    EXPECT_EQ(processorAtDispatch, 0u);
    ObDereferenceObject(thread);
    EXPECT_EQ(ThreadAffinity(KeGetCurrentThread()), 3u);  // new threads may run anywhere
}

TEST_F(ThreadTest, HandleLookupChecksTheType) {
    // A type the thread object does not have. The lookup must fail and leave the output pointer
    // null.
    OBJECT_TYPE other{"Other", 0, [](PVOID) {}};
    HANDLE h = Start([] {});
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(h, 0, &other, KernelMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(object, nullptr);
    // With a null type there is no type to compare, so the failure comes from the handle value
    // alone.
    EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x1234), 0, nullptr, KernelMode,
                                        &object, nullptr),
              STATUS_INVALID_HANDLE);
    Join(h);
}

TEST_F(ThreadTest, ThreadCreationFailsWhenThePoolDoes) {
    // The tag is the one thread objects are allocated with, so the failure hits the thread object.
    // The handle stays null because it is written only on success.
    PoolFailAllocation(1, 0x65726854 /* "Thre" */);
    HANDLE h = nullptr;
    EXPECT_EQ(PsCreateSystemThread(
                  &h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(h, nullptr);
}

using WorkQueueTest = KernelTest;

struct Item {
    WORK_QUEUE_ITEM item;
    int id;
    std::vector<int>* log;
    std::mutex* lock;
};

// Runs on a worker thread with the Item itself as context. The lock is needed because items of
// different queues may run at the same time.
void Record(PVOID p) {
    auto* it = static_cast<Item*>(p);
    std::lock_guard lk(*it->lock);
    it->log->push_back(it->id);
}

TEST_F(WorkQueueTest, ItemsRunInOrderPerQueueAtPassive) {
    std::vector<int> log;
    std::mutex lock;
    // Sized up front: the queue links the items by address, so the vector must not grow while they
    // are queued.
    std::vector<Item> items(20);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);  // queueing is legal at DISPATCH_LEVEL
    for (int i = 0; i < 20; ++i) {
        items[i] = Item{{}, i, &log, &lock};
        ExInitializeWorkItem(&items[i].item, Record, &items[i]);
        ExQueueWorkItem(&items[i].item, CriticalWorkQueue);
    }
    // The IRQL has to come down before the wait, which may block.
    KeLowerIrql(old);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    ASSERT_EQ(log.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(log[i], i);
        EXPECT_EQ(items[i].item.List.Flink, nullptr);  // free to queue again
    }
}

TEST_F(WorkQueueTest, HeldQueuesKeepTheirItemsQueued) {
    std::vector<int> log;
    std::mutex lock;
    Item a{{}, 1, &log, &lock};
    Item b{{}, 2, &log, &lock};
    ExInitializeWorkItem(&a.item, Record, &a);
    ExInitializeWorkItem(&b.item, Record, &b);
    HoldWorkQueues(true);
    ExQueueWorkItem(&a.item, DelayedWorkQueue);
    ExQueueWorkItem(&b.item, CriticalWorkQueue);
    // Quiet means nothing is running, which can hold while items are still queued.
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_TRUE(log.empty());
    EXPECT_NE(a.item.List.Flink, nullptr);  // still queued
    HoldWorkQueues(false);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    // The two items sit in different queues, so their count is checked and not their order.
    EXPECT_EQ(log.size(), 2u);
}

// An item that blocks lets the next one start, so items may wait for later ones.
TEST_F(WorkQueueTest, BlockedItemLetsTheNextOneRun) {
    // The first item waits for an event that the second one sets. If a blocked item held up its
    // queue, the second would not start and the queues would not go idle.
    struct Pair {
        WORK_QUEUE_ITEM first, second;
        KEVENT event;
    } pair;
    KeInitializeEvent(&pair.event, NotificationEvent, FALSE);
    ExInitializeWorkItem(
        &pair.first,
        [](PVOID p) {
            KeWaitForSingleObject(&static_cast<Pair*>(p)->event, Executive, KernelMode, FALSE,
                                  nullptr);
        },
        &pair);
    ExInitializeWorkItem(
        &pair.second, [](PVOID p) { KeSetEvent(&static_cast<Pair*>(p)->event, 0, FALSE); }, &pair);
    ExQueueWorkItem(&pair.first, DelayedWorkQueue);
    ExQueueWorkItem(&pair.second, DelayedWorkQueue);
    EXPECT_TRUE(WaitForWorkQueuesIdle());
}

// The wait before a driver's code goes: no work routine that starts in the code's range runs.
struct Gate {
    WORK_QUEUE_ITEM item;
    KEVENT open;
    std::atomic<bool> entered{false};
};
// entered is set before the wait, so a test that sees it knows the routine has started and has not
// returned.
void WaitAtTheGate(PVOID p) {
    auto* gate = static_cast<Gate*>(p);
    gate->entered = true;
    KeWaitForSingleObject(&gate->open, Executive, KernelMode, FALSE, nullptr);
}

TEST_F(WorkQueueTest, TheWaitForACodeRangeEndsOnceItsRoutinesHaveReturned) {
    Gate gate;
    KeInitializeEvent(&gate.open, NotificationEvent, FALSE);
    ExInitializeWorkItem(&gate.item, WaitAtTheGate, &gate);
    ExQueueWorkItem(&gate.item, DelayedWorkQueue);
    // Without this the item might still be queued when the ranges are checked.
    while (!gate.entered) {
        std::this_thread::yield();
    }
    const auto routine = reinterpret_cast<uintptr_t>(&WaitAtTheGate);
    using std::chrono::milliseconds;
    // The routine is still waiting, yet this range does not block because it leaves out the
    // routine's first address. The next range holds that address and so times out after 100 ms.
    EXPECT_TRUE(zeq::kernel::WaitForWorkRoutinesOutside(routine + 1, routine + 64, milliseconds(0)));
    EXPECT_FALSE(zeq::kernel::WaitForWorkRoutinesOutside(routine, routine + 1, milliseconds(100)));
    KeSetEvent(&gate.open, 0, FALSE);
    EXPECT_TRUE(zeq::kernel::WaitForWorkRoutinesOutside(routine, routine + 1, std::chrono::seconds(60)));
}

TEST_F(WorkQueueTest, QuietWhileAnItemSleepsOnTheVirtualClock) {
    struct Sleeper {
        WORK_QUEUE_ITEM item;
        std::atomic<bool> done{false};
    } s;
    ExInitializeWorkItem(
        &s.item,
        [](PVOID p) {
            LARGE_INTEGER t;
            // A negative time is relative to now. The sleep runs on the virtual clock, so it lasts
            // until AdvanceMs moves that clock by the full 5000 ms.
            t.QuadPart = -MsToClock(5000);
            KeDelayExecutionThread(KernelMode, FALSE, &t);
            static_cast<Sleeper*>(p)->done = true;
        },
        &s);
    ExQueueWorkItem(&s.item, CriticalWorkQueue);
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(s.done);
    clock->AdvanceMs(5000);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_TRUE(s.done);
}

using WorkQueueDeathTest = KernelTest;

// Each block runs in a child process that must die with the given text in its output. The locals
// are static so that the routines, which capture nothing, can still use them.
TEST_F(WorkQueueDeathTest, MisuseIsCaught) {
    EXPECT_DEATH(
        {
            // The first item keeps the queue busy without a kernel wait, so the second stays
            // queued.
            static std::atomic<bool> release{false};
            static WORK_QUEUE_ITEM busy;
            static WORK_QUEUE_ITEM item;
            ExInitializeWorkItem(
                &busy,
                [](PVOID) {
                    while (!release) {
                        std::this_thread::yield();
                    }
                },
                nullptr);
            ExInitializeWorkItem(
                &item, [](PVOID) {}, nullptr);
            ExQueueWorkItem(&busy, DelayedWorkQueue);
            ExQueueWorkItem(&item, DelayedWorkQueue);
            ExQueueWorkItem(&item, DelayedWorkQueue);
        },
        "INVALID_WORK_QUEUE_ITEM");
    EXPECT_DEATH(
        {
            static WORK_QUEUE_ITEM item;
            ExInitializeWorkItem(
                &item,
                [](PVOID) {
                    // The routine returns without lowering the IRQL. The wait after queueing keeps
                    // the child process alive until the worker notices.
                    KIRQL old;
                    KeRaiseIrql(DISPATCH_LEVEL, &old);
                },
                nullptr);
            ExQueueWorkItem(&item, CriticalWorkQueue);
            WaitForWorkQueuesIdle();
        },
        "WORKER_THREAD_RETURNED_AT_BAD_IRQL");
}

}  // namespace
}  // namespace zeq
