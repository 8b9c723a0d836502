#include <atomic>
#include <vector>

#include "platform/kernel/tests/kernel_fixture.h"

namespace zeq {
namespace {

using DispatcherTest = KernelTest;

struct EventCase {
    EVENT_TYPE type;
    int releasedBySet;  // of two waiters
    LONG stateAfter;
};

class EventTypeTest : public KernelTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTypeTest, SetReleasesWaitersAsTheTypeSays) {
    KEVENT event;
    KeInitializeEvent(&event, GetParam().type, FALSE);
    std::atomic<int> released{0};
    auto waiter = [&] {
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                  STATUS_WAIT_0);
        ++released;
    };
    HANDLE a = Start(waiter);
    HANDLE b = Start(waiter);
    Settle();
    EXPECT_EQ(released, 0);

    EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
    // Decided by the set itself, before the waiters get to run.
    EXPECT_EQ(KeReadStateEvent(&event), GetParam().stateAfter);
    Settle();
    EXPECT_EQ(released, GetParam().releasedBySet);

    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    Join(a);
    Join(b);
    EXPECT_EQ(released, 2);
}

INSTANTIATE_TEST_SUITE_P(Types, EventTypeTest,
                         ::testing::Values(EventCase{NotificationEvent, 2, 1},
                                           EventCase{SynchronizationEvent, 1, 0}));

TEST_F(DispatcherTest, EventStateCallsAnswerThePreviousState) {
    KEVENT sync;
    KeInitializeEvent(&sync, SynchronizationEvent, TRUE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&sync), 0);  // consumed by the wait
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);

    KEVENT note;
    KeInitializeEvent(&note, NotificationEvent, FALSE);
    EXPECT_EQ(KeSetEvent(&note, 0, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&note, 0, FALSE), 1);
    EXPECT_EQ(KeWaitForSingleObject(&note, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&note), 1);  // stays signalled
    EXPECT_EQ(KeResetEvent(&note), 1);
    EXPECT_EQ(KeResetEvent(&note), 0);
    KeSetEvent(&note, 0, FALSE);
    KeClearEvent(&note);
    EXPECT_EQ(KeReadStateEvent(&note), 0);
}

// A request and its completion handed back and forth as an I/O caller and a worker do: the caller
// makes a completion event, wakes the worker, waits, and frees the event as soon as its wait
// ends; the worker sets it. The waiter must not run before its waker is done with the event
// (under the sanitizers a use after free shows here), and no wait may end early, whether the
// waiter had gone to sleep yet or not.
TEST_F(DispatcherTest, AWaiterGoesOnOnlyAfterItsWakerIsDoneWithTheObject) {
    KEVENT go;
    KeInitializeEvent(&go, SynchronizationEvent, FALSE);
    std::atomic<KEVENT*> done{nullptr};
    constexpr int kRounds = 20000;
    HANDLE worker = Start([&] {
        for (int i = 0; i < kRounds; ++i) {
            KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
            KeSetEvent(done.load(), IO_NO_INCREMENT, FALSE);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        auto* event = new KEVENT;
        KeInitializeEvent(event, NotificationEvent, FALSE);
        done = event;
        KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
        ASSERT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr),
                  STATUS_WAIT_0);
        delete event;
    }
    Join(worker);
}

TEST_F(DispatcherTest, SemaphoreCountsReleasesAndWaits) {
    KSEMAPHORE sem;
    KeInitializeSemaphore(&sem, 1, 3);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);

    std::atomic<int> through{0};
    auto waiter = [&] {
        KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, nullptr);
        ++through;
    };
    HANDLE a = Start(waiter);
    HANDLE b = Start(waiter);
    Settle();
    EXPECT_EQ(KeReleaseSemaphore(&sem, SEMAPHORE_INCREMENT, 3, FALSE), 0);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 1);  // two went to the waiters at once
    Join(a);
    Join(b);
    EXPECT_EQ(through, 2);
    EXPECT_EQ(KeReleaseSemaphore(&sem, SEMAPHORE_INCREMENT, 2, FALSE), 1);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 3);
}

TEST_F(DispatcherTest, TimeoutsEndOnTheVirtualClock) {
    std::vector<NTSTATUS> results(2, STATUS_PENDING);
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    HANDLE relative = Start([&] {
        LARGE_INTEGER t = RelativeMs(100);
        results[0] = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &t);
    });
    HANDLE absolute = Start([&] {
        LARGE_INTEGER t;
        t.QuadPart = GetClock().BootSystemTime() + MsToClock(250);
        results[1] = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &t);
    });
    Settle();
    clock->AdvanceMs(99);
    Settle();
    EXPECT_EQ(results[0], STATUS_PENDING);
    clock->AdvanceMs(1);
    Join(relative);
    EXPECT_EQ(results[0], STATUS_TIMEOUT);
    clock->AdvanceMs(149);
    Settle();
    EXPECT_EQ(results[1], STATUS_PENDING);
    clock->AdvanceMs(1);
    Join(absolute);
    EXPECT_EQ(results[1], STATUS_TIMEOUT);
    EXPECT_EQ(clock->PendingTimers(), 0u);
}

// A deadline and a signal falling at once, round after round: every wait ends, once, one way or
// the other; a wait that timed out left the event's signal for the next taker, and one that got
// the signal left no timer behind.
TEST_F(DispatcherTest, ADeadlineAndASignalAtOnceEndTheWaitOneWayOrTheOther) {
    KEVENT event, goWait, goSet, waited, set;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    for (KEVENT* e : {&goWait, &goSet, &waited, &set}) {
        KeInitializeEvent(e, SynchronizationEvent, FALSE);
    }
    constexpr int kRounds = 1000;
    NTSTATUS result = STATUS_PENDING;
    int unsound = 0;
    auto serve = [](KEVENT* go, KEVENT* done, auto step) {
        return Start([=] {
            for (int i = 0; i < kRounds; ++i) {
                KeWaitForSingleObject(go, Executive, KernelMode, FALSE, nullptr);
                step();
                KeSetEvent(done, IO_NO_INCREMENT, FALSE);
            }
        });
    };
    HANDLE waiter = serve(&goWait, &waited, [&] {
        LARGE_INTEGER deadline = RelativeMs(1);
        result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &deadline);
    });
    HANDLE setter = serve(&goSet, &set, [&] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
    for (int i = 0; i < kRounds; ++i) {
        KeSetEvent(&goWait, IO_NO_INCREMENT, FALSE);
        Settle();  // the waiter sleeps with its deadline set
        KeSetEvent(&goSet, IO_NO_INCREMENT, FALSE);
        clock->AdvanceMs(1);
        KeWaitForSingleObject(&waited, Executive, KernelMode, FALSE, nullptr);
        KeWaitForSingleObject(&set, Executive, KernelMode, FALSE, nullptr);
        const LONG leftSignalled = KeResetEvent(&event);
        const bool sound = (result == STATUS_WAIT_0 && leftSignalled == 0) ||
                           (result == STATUS_TIMEOUT && leftSignalled == 1);
        if (!sound || clock->PendingTimers() != 0) {
            ++unsound;  // the rounds go on, so that both threads end
        }
    }
    Join(waiter);
    Join(setter);
    EXPECT_EQ(unsound, 0);
}

TEST_F(DispatcherTest, SignalBeforeTimeoutCancelsTheClockTimer) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    NTSTATUS result = STATUS_PENDING;
    HANDLE t = Start([&] {
        LARGE_INTEGER timeout = RelativeMs(3000);
        result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    });
    Settle();
    EXPECT_EQ(clock->PendingTimers(), 1u);
    KeSetEvent(&event, 0, FALSE);
    Join(t);
    EXPECT_EQ(result, STATUS_WAIT_0);
    EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST_F(DispatcherTest, DelayExecutionSleepsOnTheClock) {
    bool woke = false;
    HANDLE t = Start([&] {
        LARGE_INTEGER interval = RelativeMs(5000);
        EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
        woke = true;
    });
    Settle();
    clock->AdvanceMs(4999);
    Settle();
    EXPECT_FALSE(woke);
    clock->AdvanceMs(1);
    Join(t);
    EXPECT_TRUE(woke);
}

// On the real clock a waiting thread keeps its own deadline (no timer of the clock): it sleeps
// at least its timeout, and a signal ends its wait at once.
using RealClockWaitTest = RealClockKernelTest;

struct RealDeadlineCase {
    const char* name;
    NTSTATUS (*wait)(PRKEVENT never, int64_t ms);  // answers what the wait returned
    NTSTATUS expected;
};

const RealDeadlineCase kRealDeadlines[] = {
    {"relative",
     [](PRKEVENT never, int64_t ms) {
         LARGE_INTEGER t;
         t.QuadPart = -MsToClock(ms);
         return KeWaitForSingleObject(never, Executive, KernelMode, FALSE, &t);
     },
     STATUS_TIMEOUT},
    {"absolute",
     [](PRKEVENT never, int64_t ms) {
         LARGE_INTEGER t;
         t.QuadPart = GetClock().SystemTime() + MsToClock(ms);
         return KeWaitForSingleObject(never, Executive, KernelMode, FALSE, &t);
     },
     STATUS_TIMEOUT},
    {"several objects",
     [](PRKEVENT never, int64_t ms) {
         KEVENT other;
         KeInitializeEvent(&other, NotificationEvent, FALSE);
         PVOID objects[] = {never, &other};
         LARGE_INTEGER t;
         t.QuadPart = -MsToClock(ms);
         return KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &t,
                                         nullptr);
     },
     STATUS_TIMEOUT},
    {"delay",
     [](PRKEVENT, int64_t ms) {
         LARGE_INTEGER t;
         t.QuadPart = -MsToClock(ms);
         return KeDelayExecutionThread(KernelMode, FALSE, &t);
     },
     STATUS_SUCCESS},
};

TEST_F(RealClockWaitTest, AWaitEndsNoSoonerThanItsDeadline) {
    constexpr int64_t kMs = 30;
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    for (const RealDeadlineCase& c : kRealDeadlines) {
        SCOPED_TRACE(c.name);
        NTSTATUS result = STATUS_PENDING;
        ClockTime started = 0, ended = 0;
        Join(Start([&] {
            started = GetClock().Now();
            result = c.wait(&never, kMs);
            ended = GetClock().Now();
        }));
        EXPECT_EQ(result, c.expected);
        EXPECT_GE(ended - started, MsToClock(kMs));
    }
}

TEST_F(RealClockWaitTest, ASignalEndsAWaitWithADistantDeadline) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    NTSTATUS result = STATUS_PENDING;
    HANDLE t = Start([&] {
        LARGE_INTEGER timeout = RelativeMs(600'000);
        result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    });
    Settle();
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    Join(t);
    EXPECT_EQ(result, STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
}

// A deadline and a signal at the same moment (the signaller sleeps until the waiter's deadline),
// round after round: every wait ends once, one way or the other, and one that timed out left the
// event's signal for the next taker.
TEST_F(RealClockWaitTest, ADeadlineAndASignalAtOnceEndTheWaitOneWayOrTheOther) {
    KEVENT event, go, waited;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    KeInitializeEvent(&go, SynchronizationEvent, FALSE);
    KeInitializeEvent(&waited, SynchronizationEvent, FALSE);
    constexpr int kRounds = 300;
    LARGE_INTEGER deadline{};  // absolute: the same moment for both threads
    NTSTATUS result = STATUS_PENDING;
    int timedOut = 0, unsound = 0;
    HANDLE waiter = Start([&] {
        for (int i = 0; i < kRounds; ++i) {
            KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
            LARGE_INTEGER until = deadline;
            result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &until);
            KeSetEvent(&waited, IO_NO_INCREMENT, FALSE);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        deadline.QuadPart = GetClock().SystemTime() + MsToClock(1);
        LARGE_INTEGER until = deadline;
        KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
        KeDelayExecutionThread(KernelMode, FALSE, &until);
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&waited, Executive, KernelMode, FALSE, nullptr);
        const LONG leftSignalled = KeResetEvent(&event);
        timedOut += result == STATUS_TIMEOUT ? 1 : 0;
        const bool sound = (result == STATUS_WAIT_0 && leftSignalled == 0) ||
                           (result == STATUS_TIMEOUT && leftSignalled == 1);
        unsound += sound ? 0 : 1;
    }
    Join(waiter);
    EXPECT_EQ(unsound, 0) << timedOut << " of " << kRounds << " rounds timed out";
}

TEST_F(DispatcherTest, WaitAnyAnswersTheLowestSignalledIndex) {
    KEVENT e[3];
    PVOID objects[3];
    for (int i = 0; i < 3; ++i) {
        KeInitializeEvent(&e[i], SynchronizationEvent, FALSE);
        objects[i] = &e[i];
    }
    KeSetEvent(&e[2], 0, FALSE);
    KeSetEvent(&e[1], 0, FALSE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(
        KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
        STATUS_WAIT_0 + 1);
    EXPECT_EQ(KeReadStateEvent(&e[1]), 0);
    EXPECT_EQ(KeReadStateEvent(&e[2]), 1);  // only the satisfying object is consumed
}

TEST_F(DispatcherTest, WaitAllConsumesOnlyWhenAllAreSignalled) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    PVOID objects[] = {&a, &b};
    NTSTATUS result = STATUS_PENDING;
    HANDLE t = Start([&] {
        result = KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE,
                                          nullptr, nullptr);
    });
    Settle();
    KeSetEvent(&a, 0, FALSE);
    Settle();
    EXPECT_EQ(result, STATUS_PENDING);
    EXPECT_EQ(KeReadStateEvent(&a), 1);  // not taken while b is missing
    KeSetEvent(&b, 0, FALSE);
    Join(t);
    EXPECT_EQ(result, STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&a), 0);
    EXPECT_EQ(KeReadStateEvent(&b), 0);
}

TEST_F(DispatcherTest, ManyObjectsNeedAWaitBlockArray) {
    constexpr int kCount = 10;
    KEVENT events[kCount];
    PVOID objects[kCount];
    for (int i = 0; i < kCount; ++i) {
        KeInitializeEvent(&events[i], NotificationEvent, TRUE);
        objects[i] = &events[i];
    }
    KWAIT_BLOCK blocks[kCount];
    EXPECT_EQ(KeWaitForMultipleObjects(kCount, objects, WaitAll, Executive, KernelMode, FALSE,
                                       nullptr, blocks),
              STATUS_WAIT_0);
}

TEST_F(DispatcherTest, ZeroTimeoutIsLegalAtDispatchLevel) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&event, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    KeLowerIrql(old);
}

using DispatcherDeathTest = KernelTest;

TEST_F(DispatcherDeathTest, WaitingAtDispatchLevelIsCaught) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    auto waitAtDispatch = [&](PLARGE_INTEGER timeout) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, timeout);
    };
    EXPECT_DEATH(waitAtDispatch(nullptr), "ATTEMPTED_SWITCH_FROM_DPC");
    LARGE_INTEGER t = RelativeMs(10);
    EXPECT_DEATH(waitAtDispatch(&t), "ATTEMPTED_SWITCH_FROM_DPC");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock = 0;
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeDelayExecutionThread(KernelMode, FALSE, &t);
        },
        "ATTEMPTED_SWITCH_FROM_DPC");
}

TEST_F(DispatcherDeathTest, SemaphoreLimitIsEnforced) {
    KSEMAPHORE sem;
    KeInitializeSemaphore(&sem, 2, 3);
    EXPECT_DEATH(KeReleaseSemaphore(&sem, 0, 2, FALSE), "STATUS_SEMAPHORE_LIMIT_EXCEEDED");
    EXPECT_EQ(KeReleaseSemaphore(&sem, 0, 1, FALSE), 2);
    EXPECT_DEATH(KeReleaseSemaphore(&sem, 0, 1, FALSE), "STATUS_SEMAPHORE_LIMIT_EXCEEDED");
}

}  // namespace
}  // namespace zeq

namespace zeq {
namespace {

TEST_F(DispatcherTest, AFastMutexExcludesAndRunsItsHolderAtApcLevel) {
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    std::atomic<bool> entered{false};
    HANDLE other = Start([&] {
        KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
        ExAcquireFastMutex(&mutex);
        entered = true;
        ExReleaseFastMutex(&mutex);
    });
    ExAcquireFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    Settle();
    EXPECT_FALSE(entered);  // it waits while this thread holds the mutex
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    Join(other);
    EXPECT_TRUE(entered);
    EXPECT_DEATH(
        {
            ExAcquireFastMutex(&mutex);
            ExAcquireFastMutex(&mutex);
        },
        "fast mutex acquired by its holder");
}

}  // namespace
}  // namespace zeq
