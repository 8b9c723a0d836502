#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/clock.h"
#include "platform/win32/windows.h"

namespace {

DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

TEST(Threads, ExitCodeAndSignalledHandle) {
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(42), 0, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
}

TEST(Threads, SuspendedUntilResumedAndExitThread) {
    static std::atomic<bool> ran;
    ran = false;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            ran = true;
            ExitThread(7);
        },
        nullptr, CREATE_SUSPENDED, nullptr);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(ran.load());
    CloseHandle(t);
}

TEST(Threads, TerminateSignalsAtOnceAndStopsTheThread) {
    static HANDLE never;
    never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static std::atomic<bool> after;
    after = false;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            WaitForSingleObject(never, INFINITE);
            after = true;
            return 0;
        },
        nullptr, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(TerminateThread(t, 99));
    EXPECT_EQ(WaitForSingleObject(t, 1000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 99u);
    SetEvent(never);  // a thread still waiting would go on now
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(after.load());
    CloseHandle(t);
    CloseHandle(never);
}

TEST(Threads, MutexOfAnEndedThreadIsAbandoned) {
    static HANDLE mutex;
    mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(mutex, 0); }, nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    ReleaseMutex(mutex);
    CloseHandle(t);
    CloseHandle(mutex);
}

TEST(Threads, DuplicatedPseudoHandleIsARealHandle) {
    static HANDLE own;
    own = nullptr;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &own, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            return 5;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(own, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(own);
    CloseHandle(t);
}

TEST(Threads, PriorityIsRecorded) {
    HANDLE t = CreateThread(nullptr, 0, ReturnParameter, nullptr, CREATE_SUSPENDED, nullptr);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
    ResumeThread(t);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

TEST(Sleep, EndsWhenTheClockPassesIt) {
    zeq::ScopedVirtualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Sleep(60000);
        woke = true;
    });
    while (clock->PendingTimers() == 0) {
        std::this_thread::yield();
    }
    clock->AdvanceMs(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(woke.load());
    clock->AdvanceMs(1);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

TEST(Tls, PerThreadValuesAndFreshIndexReadsNull) {
    DWORD index = TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    int a = 0, b = 0;
    TlsSetValue(index, &a);
    std::thread other([&] {
        EXPECT_EQ(TlsGetValue(index), nullptr);
        TlsSetValue(index, &b);
        EXPECT_EQ(TlsGetValue(index), &b);
    });
    other.join();
    EXPECT_EQ(TlsGetValue(index), &a);
    TlsFree(index);
    EXPECT_EQ(TlsGetValue(index), nullptr);
    DWORD again = TlsAlloc();
    EXPECT_EQ(again, index);
    EXPECT_EQ(TlsGetValue(again), nullptr);
    TlsFree(again);
}

}  // namespace
