#include "os/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "os/tests/driver_fixture.h"

namespace zeq::os::test {
namespace {

using ThreadTest = DriverTest;

struct Work {
    CNotificationEvent go;
    std::atomic<bool> done{false};
    KAFFINITY affinity = 0;
    PVOID context = nullptr;
};

VOID WaitAndFinish(PVOID context) {
    auto* work = static_cast<Work*>(context);
    work->context = context;
    work->affinity = ThreadAffinity(KeGetCurrentThread());
    work->go.Wait();
    work->done = true;
}

TEST_F(ThreadTest, RunsTheProcedureAndDestroyWaitsForItsEnd) {
    Work work;
    NTSTATUS status = STATUS_PENDING;
    auto* thread = new CSystemThread(WaitAndFinish, &work, &status, FALSE);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(work.done);
    work.go.Set();
    thread->Destroy();
    EXPECT_TRUE(work.done);
    EXPECT_EQ(work.context, &work);
}

// Pinning binds threads and DPCs to processor 0 only when the system had more than one processor
// at load.
TEST(Pinning, ThreadsAndDpcsFollowTheProcessorPinningFlag) {
    struct Case {
        int processorsAtLoad;
        BOOLEAN pin;
        KAFFINITY affinity;  // on two processors
        USHORT dpcTarget;    // 0 when not targeted, 32 + processor
    };
    for (const Case c : {Case{1, TRUE, 3, 0}, Case{2, TRUE, 1, 32}, Case{2, FALSE, 3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.processorsAtLoad << " " << int{c.pin});
        ScopedVirtualClock clock;
        ResetKernelTestSettings();
        SetProcessorCount(c.processorsAtLoad);
        ASSERT_TRUE(MemInit(0));
        CallStaticConstructors();
        SetProcessorCount(2);

        Work work;
        work.go.Set();
        NTSTATUS status;
        auto* thread = new CSystemThread(WaitAndFinish, &work, &status, c.pin);
        ASSERT_EQ(status, STATUS_SUCCESS);
        thread->Destroy();
        EXPECT_EQ(work.affinity, c.affinity);
        CDpc dpc([](PKDPC, PVOID, PVOID, PVOID) {}, nullptr, c.pin);
        EXPECT_EQ(dpc.Kernel()->Number, c.dpcTarget);
        RunExitFunctions();
        MemExit();
        ResetKernelTestSettings();
    }
}

TEST_F(ThreadTest, ACreationFailureIsReportedAndDestroyDoesNotWait) {
    PoolFailAllocation(1, 0x65726854 /* "Thre" */);
    Work work;
    NTSTATUS status = STATUS_SUCCESS;
    auto* thread = new CSystemThread(WaitAndFinish, &work, &status, FALSE);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    thread->Destroy();
    EXPECT_FALSE(work.done);
}

TEST_F(ThreadTest, SleepAndMillisecondsFollowTheClock) {
    EXPECT_EQ(MsTime(), 0u);
    m_clock->AdvanceMs(1007);
    EXPECT_EQ(MsTime(), 1000u) << "whole clock ticks of 15.625 ms";
    m_clock->AdvanceMs(9);
    EXPECT_EQ(MsTime(), 1016u);

    std::atomic<bool> woke{false};
    NTSTATUS status;
    auto* thread = new CSystemThread(
        [](PVOID context) {
            SleepMs(50);
            static_cast<std::atomic<bool>*>(context)->store(true);
        },
        &woke, &status, FALSE);
    ASSERT_TRUE(WaitForKernelQuiet());
    m_clock->AdvanceMs(49);
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(woke);
    m_clock->AdvanceMs(1);
    thread->Destroy();
    EXPECT_TRUE(woke);
}

TEST_F(ThreadTest, PriorityAndAffinityOfTheCallingThread) {
    SetProcessorCount(4);
    SetThreadPriority(17);
    SetThreadAffinity(2);
    EXPECT_EQ(ThreadPriority(KeGetCurrentThread()), 17);
    EXPECT_EQ(ThreadAffinity(KeGetCurrentThread()), 2u);
}

}  // namespace
}  // namespace zeq::os::test
