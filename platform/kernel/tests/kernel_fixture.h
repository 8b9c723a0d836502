#pragma once
// The fixtures of the executive's tests: default system settings, death tests that re-run the
// binary (the executive has threads); virtual time but for the tests of the real clock's waits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/base/clock.h"
#include "platform/kernel/testing.h"
#include "platform/kernel/wdm.h"

namespace zeq {

class RealClockKernelTest : public ::testing::Test {
protected:
    RealClockKernelTest() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ResetKernelTestSettings();
    }
    ~RealClockKernelTest() override {
        EXPECT_TRUE(WaitForWorkQueuesIdle());
        ResetKernelTestSettings();
    }

    static LARGE_INTEGER RelativeMs(int64_t ms) {
        LARGE_INTEGER t;
        t.QuadPart = -ms * kClockTicksPerMs;
        return t;
    }

    // Runs fn on a new system thread; Join waits for it to end and closes the handle.
    static HANDLE Start(std::function<void()> fn) {
        auto* heap = new std::function<void()>(std::move(fn));
        HANDLE handle = nullptr;
        const NTSTATUS status = PsCreateSystemThread(
            &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
            [](PVOID context) {
                std::unique_ptr<std::function<void()>> body(
                    static_cast<std::function<void()>*>(context));
                (*body)();
            },
            heap);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return handle;
    }
    static void Join(HANDLE handle) {
        PVOID thread;
        ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread,
                                            nullptr),
                  STATUS_SUCCESS);
        EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr),
                  STATUS_WAIT_0);
        ObDereferenceObject(thread);
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
    // Lets the executive's threads run until all wait (or are done).
    static void Settle() { ASSERT_TRUE(WaitForKernelQuiet()); }
};

class KernelTest : public RealClockKernelTest {
protected:
    ScopedVirtualClock clock;
};

}  // namespace zeq
