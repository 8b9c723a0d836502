#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/win32/windows.h"

namespace {

// Runs fn on another thread once the clock has a pending timer (the waiter is parked), then
// advances the clock by ms.
void AdvanceWhenParked(zeq::ScopedVirtualClock& clock, int64_t ms) {
    while (clock->PendingTimers() == 0) {
        std::this_thread::yield();
    }
    clock->AdvanceMs(ms);
}

TEST(Handles, ClosedValueIsNotReusedAndFails) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(CloseHandle(a));
    HANDLE b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(a, b);
    EXPECT_FALSE(SetEvent(a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(b);
}

// A thread keeps its recent lookups: a value closed on another thread must fail on the thread
// that used it before, and closing the last handle must still end a named object.
TEST(Handles, AValueClosedOnAnotherThreadFailsWhereItWasUsed) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "closed-elsewhere");
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    std::thread([e] { EXPECT_TRUE(CloseHandle(e)); }).join();
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "closed-elsewhere"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A thread's recent lookups are kept by value: whatever handles a thread uses, in whatever order
// (a few again and again, then many more than it keeps), each lookup finds its own object.
TEST(Handles, EveryLookupOfAThreadFindsItsOwnObject) {
    constexpr int kEvents = 40;
    std::vector<HANDLE> events;
    for (int i = 0; i < kEvents; ++i) {
        events.push_back(CreateEventA(nullptr, TRUE, i % 3 == 0, nullptr));
    }
    int wrong = 0;
    for (int round = 0; round < 200; ++round) {
        const int used = round % 2 == 0 ? 3 : kEvents;  // a few, then all
        for (int i = 0; i < used; ++i) {
            const int at = (i * 7 + round) % used;
            const DWORD expected = at % 3 == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            wrong += WaitForSingleObject(events[at], 0) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    for (HANDLE e : events) {
        CloseHandle(e);
    }
}

TEST(Handles, DuplicateKeepsTheObjectAlive) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "dup-test");
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(reinterpret_cast<HANDLE>(-1), e, reinterpret_cast<HANDLE>(-1), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(e);
    ASSERT_TRUE(SetEvent(copy));
    HANDLE again = OpenEventA(SYNCHRONIZE, FALSE, "dup-test");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    CloseHandle(copy);
    CloseHandle(again);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "dup-test"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Events, AutoResetReleasesOneWaitManualStaysSignalled) {
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    // Setting a signalled event adds nothing.
    ASSERT_TRUE(SetEvent(autoEvent));
    ASSERT_TRUE(SetEvent(autoEvent));
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    CloseHandle(autoEvent);
    CloseHandle(manual);
}

TEST(Events, SetWakesAWaitingThread) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 0xDEADu);
    SetEvent(e);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // the wait consumed the signal
    CloseHandle(e);
}

// A thread-local object made before the thread's first Win32 call is destroyed after the
// platform's own thread-locals; its destructor may still signal and wake a waiter, after the
// thread has woken others earlier in its life.
TEST(Events, SetFromALateThreadLocalDestructorWakesTheWaiter) {
    static HANDLE s_first;
    static HANDLE s_last;
    s_first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    s_last = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(s_first, nullptr);
    ASSERT_NE(s_last, nullptr);
    struct SignalsOnExit {
        ~SignalsOnExit() { SetEvent(s_last); }
    };
    std::atomic<int> waiting{0};
    auto waitFor = [&](HANDLE event) {
        return std::thread([&waiting, event] {
            ++waiting;
            EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        });
    };
    std::thread first = waitFor(s_first);
    std::thread last = waitFor(s_last);
    while (waiting < 2) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both parked in their waits
    std::thread signaller([] {
        thread_local SignalsOnExit signalsOnExit;
        (void)&signalsOnExit;
        SetEvent(s_first);  // wakes a waiter: the first Win32 call of this thread
    });
    signaller.join();
    first.join();
    last.join();
    CloseHandle(s_first);
    CloseHandle(s_last);
}

TEST(Events, NamedCreateOpensTheExistingObject) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "Global\\named-event");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "named-event");  // one namespace: same object
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // the first creation's state holds
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "named-event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "a\\b"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    CloseHandle(a);
    CloseHandle(b);
}

// Each name is the only one of its process now and then: its folder goes with the last of them
// while the other thread makes its own, which never fails for it.
TEST(Events, NamesMadeWhileTheLastOtherNameGoesAreMade) {
    std::atomic<bool> failed{false};
    const auto makeAndClose = [&failed](const char* name) {
        for (int i = 0; i < 3000 && !failed; ++i) {
            HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
            if (event == nullptr) {
                ADD_FAILURE() << name << ": error " << GetLastError() << " in round " << i;
                failed = true;
                return;
            }
            CloseHandle(event);
        }
    };
    std::thread other(makeAndClose, "one-of-two");
    makeAndClose("two-of-two");
    other.join();
}

TEST(Mutexes, RecursiveOwnershipAndForeignRelease) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner enters again
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    other.join();
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    std::thread taker([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
    taker.join();
    CloseHandle(m);
}

TEST(Mutexes, OwnerThreadEndingAbandonsIt) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
    owner.join();
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // ours now, not abandoned again
    ReleaseMutex(m);
    ReleaseMutex(m);
    CloseHandle(m);
}

// The mutex is free when the wait for all first sleeps, so that sleep has no owner to look at;
// taken by a thread that then ends, the wait must still find it abandoned.
TEST(Mutexes, AWaitForAllFindsOneTakenMeanwhileByAThreadThatEnded) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {e, m};
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, both, TRUE, 10000); });
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
    owner.join();
    SetEvent(e);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(m);
    CloseHandle(m);
    CloseHandle(e);
}

TEST(Semaphores, CountAndMaximum) {
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

// A ring between two threads as a shared-memory mailbox keeps it: the writer releases "ready to
// read" after every record and the reader "ready to write" after taking all there is, both
// semaphores of maximum 1, so signals merge. Several pairs on two processors, so that a thread is
// often preempted between a release and its wake: a wake lost leaves a record unread and both
// sides asleep until the wait's time is up (when it finds the signal after all).
TEST(Semaphores, MergedSignalsOfABusyRingLoseNoWake) {
    constexpr int kPairs = 8;
    constexpr int kRecords = 50000;
    constexpr int kRingSize = 4;
    static constexpr DWORD kGenerousMs = 10000;
    // A wait that lasts its whole time found its signal only when the time was up.
    auto waitStalls = [](HANDLE semaphore) {
        const auto start = std::chrono::steady_clock::now();
        return WaitForSingleObject(semaphore, kGenerousMs) != WAIT_OBJECT_0 ||
               std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kGenerousMs);
    };
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    struct Ring {
        HANDLE readyToRead = CreateSemaphoreA(nullptr, 0, 1, nullptr);
        HANDLE readyToWrite = CreateSemaphoreA(nullptr, 0, 1, nullptr);
        std::atomic<int> written{0};
        std::atomic<int> read{0};
        std::atomic<bool> stalled{false};
    };
    std::vector<Ring> rings(kPairs);
    std::vector<std::thread> threads;
    for (Ring& ring : rings) {
        threads.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof two, &two);
            for (int i = 0; i < kRecords && !ring.stalled; ++i) {
                while (ring.written - ring.read == kRingSize && !ring.stalled) {
                    ring.stalled = waitStalls(ring.readyToWrite);
                }
                ++ring.written;
                ReleaseSemaphore(ring.readyToRead, 1, nullptr);  // fails while a signal waits
            }
        });
        threads.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof two, &two);
            while (ring.read < kRecords && !ring.stalled) {
                ring.stalled = waitStalls(ring.readyToRead);
                if (ring.read != ring.written) {
                    ring.read = ring.written.load();
                    ReleaseSemaphore(ring.readyToWrite, 1, nullptr);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (Ring& ring : rings) {
        EXPECT_FALSE(ring.stalled) << ring.read << " of " << ring.written << " read";
        EXPECT_EQ(ring.read, kRecords);
        CloseHandle(ring.readyToRead);
        CloseHandle(ring.readyToWrite);
    }
}

TEST(Waits, AnyReturnsTheFirstSignalledIndex) {
    HANDLE h[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, TRUE, nullptr),
                   CreateEventA(nullptr, TRUE, TRUE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);
    for (HANDLE e : h) {
        CloseHandle(e);
    }
}

TEST(Waits, AllTakesNothingUntilEveryObjectIsReady) {
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE h[2] = {sem, ev};
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);  // the semaphore was not taken
    ReleaseSemaphore(sem, 1, nullptr);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(ev);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(sem);
    CloseHandle(ev);
}

// A request and its answer between two threads, the answer now at once (a wait's spin catches
// it) and now after a while (the spin misses, and after misses the waiter sleeps at once): every
// signal, whether it comes before, during or after the waiter's spin or sleep, ends its wait.
TEST(Waits, APingPongWhoseSpinsNowCatchNowMissLosesNoWake) {
    constexpr int kRounds = 20000;
    static constexpr DWORD kGenerousMs = 10000;
    HANDLE request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE answer = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto dawdle = [](int round) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 64);
        while (round % 3 == 0 && std::chrono::steady_clock::now() < until) {
        }
    };
    std::atomic<int> lost{0};
    std::thread answerer([&] {
        for (int i = 0; i < kRounds && lost == 0; ++i) {
            if (WaitForSingleObject(request, kGenerousMs) != WAIT_OBJECT_0) {
                ++lost;
                break;
            }
            dawdle(i);
            SetEvent(answer);
        }
    });
    for (int i = 0; i < kRounds && lost == 0; ++i) {
        dawdle(i + 1);
        SetEvent(request);
        if (WaitForSingleObject(answer, kGenerousMs) != WAIT_OBJECT_0) {
            ++lost;
        }
    }
    answerer.join();
    EXPECT_EQ(lost.load(), 0);
    CloseHandle(request);
    CloseHandle(answer);
}

TEST(Waits, TimeoutIsATimerOfTheClock) {
    zeq::ScopedVirtualClock clock;
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForSingleObject(e, 3000); });
    AdvanceWhenParked(clock, 2999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 0xDEADu);  // real time passes, virtual time does not
    clock->AdvanceMs(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    EXPECT_EQ(clock->PendingTimers(), 0u);
    CloseHandle(e);
}

TEST(Waits, SignalObjectAndWaitHandsTheMutexOver) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
        EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        SetEvent(done);
        ReleaseMutex(m);
    });
    EXPECT_EQ(SignalObjectAndWait(m, done, INFINITE, FALSE), WAIT_OBJECT_0);
    other.join();
    EXPECT_EQ(SignalObjectAndWait(m, done, 0, FALSE), WAIT_FAILED);  // not the owner any more
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(m);
    CloseHandle(done);
}

TEST(CriticalSections, ExcludeAndRecurse) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            EnterCriticalSection(&cs);
            EnterCriticalSection(&cs);
            ++counter;
            LeaveCriticalSection(&cs);
            LeaveCriticalSection(&cs);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
    EnterCriticalSection(&cs);
    std::thread other([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
    other.join();
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

}  // namespace
