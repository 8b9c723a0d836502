#pragma once
// The fixture of the executive's tests: virtual time, default system settings, death tests that
// re-run the binary (the executive has threads).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/base/clock.h"
#include "platform/kernel/testing.h"
#include "platform/kernel/wdm.h"

namespace zeq {

class KernelTest : public ::testing::Test {
protected:
    KernelTest() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ResetKernelTestSettings();
    }
    ~KernelTest() override {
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

    ScopedVirtualClock clock;
};

}  // namespace zeq
