// The pending-command record and the synchronous wait, driven directly as the event dispatcher
// and a sender use them.
#include <gtest/gtest.h>

#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/tests/sender_thread.h"
#include "drivers/stack/tests/stack_fixture.h"
#include "platform/kernel/testing.h"

namespace zeq::stack::test {
namespace {

// Plays both ends of a synchronous command: a SenderThread runs Sender, which records its status
// slot and blocks in Bt_WaitSync, while the test thread acts as dispatcher through Answer. Tests
// wait for the kernel to go quiet before they answer, cancel or advance the clock, so that the
// sender is already blocked by then. The wait state outlives a single test, so SetUp arms it and
// TearDown cancels it before the base fixture goes down.
class HciSyncWaitTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        Bt_InitSyncWait();
    }
    void TearDown() override {
        Bt_CancelSyncWait();
        StackTest::TearDown();
    }
    // What the dispatcher does with a Command Complete: match, write under the lock, wake.
    static ULONG Answer(USHORT opcode, ULONG status, UCHAR value) {
        Bt_Lock();
        PVOID result = nullptr;
        ULONG* slot = nullptr;
        ULONG matched = Hci_MatchPendingCommand(&result, &slot, opcode);
        if (matched) {
            *slot = status;
            // A sender may record a null result when it wants the status alone, as the tests with
            // 0x0C03 do.
            if (result != nullptr)
                *static_cast<UCHAR*>(result) = value;
        }
        Bt_Unlock();
        // Signals even when nothing matched, so a waiting sender has to tell a bare wake from its
        // own answer.
        Hci_SignalCommandComplete();
        return matched;
    }
    // A sender without the packet: record, wait, forget, return.
    static ULONG Sender(USHORT opcode, UCHAR* result) {
        ULONG status = kHciStatusNoAnswer;
        Hci_SetPendingCommand(result, &status, opcode);
        ULONG waited = Bt_WaitSync();
        // The recorded slot points into this stack frame, so the record must be gone before the
        // return, or a late answer would write to a dead local.
        Hci_ForgetPendingCommand(&status);
        return waited ? status : kHciStatusNoAnswer;
    }
};

TEST_F(HciSyncWaitTest, MatchHandsOutTheRecordOnceForItsOpcode) {
    UCHAR buffer = 0;
    ULONG status = 0;
    Hci_SetPendingCommand(&buffer, &status, 0x1009);
    // Starts non-null so that the mismatch below proves the result pointer gets cleared.
    PVOID result = &status;
    ULONG* slot = nullptr;
    EXPECT_EQ(Hci_MatchPendingCommand(&result, &slot, 0x0C03), 0u);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(Hci_MatchPendingCommand(nullptr, &slot, 0x1009), 1u);
    EXPECT_EQ(slot, &status);
    EXPECT_EQ(Hci_MatchPendingCommand(&result, &slot, 0x1009), 0u);  // one answer per command

    Hci_SetPendingCommand(&buffer, &status, 0x1009);
    Hci_AbortPendingCommand();
    EXPECT_EQ(status, kHciStatusNoAnswer);
    EXPECT_EQ(Hci_MatchPendingCommand(&result, &slot, 0x1009), 0u);

    ULONG other = 0;
    Hci_SetPendingCommand(nullptr, &status, 0x0C03);
    // The record is identified by the address of its status slot, so &other leaves it alone and
    // 0x0C03 still matches.
    Hci_ForgetPendingCommand(&other);  // another sender's slot: kept
    EXPECT_EQ(Hci_MatchPendingCommand(nullptr, &slot, 0x0C03), 1u);
}

TEST_F(HciSyncWaitTest, OnlyTheMatchingAnswerEndsTheWait) {
    static UCHAR value;
    value = 0;
    SenderThread sender([] { return Sender(0x1009, &value); });
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_EQ(Answer(0x0C03, 0, 0x55), 0u);
    Hci_SignalCommandComplete();  // a wake without a match
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(sender.Finished());
    EXPECT_EQ(Answer(0x1009, 0x12, 0x77), 1u);
    EXPECT_EQ(sender.Join(), 0x12u);
    EXPECT_EQ(value, 0x77);
}

TEST_F(HciSyncWaitTest, ATimeoutGives3DropsTheLateAnswerAndStopsTheWaits) {
    static UCHAR value;
    value = 0;
    SenderThread sender([] { return Sender(0x1009, &value); });
    ASSERT_TRUE(WaitForKernelQuiet());
    // One millisecond short of the limit the sender must still be blocked; the next single
    // millisecond ends the wait.
    m_clock->AdvanceMs(kHciSyncTimeoutMs - 1);
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(sender.Finished());
    m_clock->AdvanceMs(1);
    EXPECT_EQ(sender.Join(), kHciStatusNoAnswer);
    EXPECT_EQ(Answer(0x1009, 0, 0x77), 0u);  // late: dropped
    EXPECT_EQ(value, 0);
    // Runs on the test thread with nobody to answer or advance the clock, so it returns only
    // because the earlier timeout disabled waiting.
    EXPECT_EQ(Sender(0x0C03, nullptr), kHciStatusNoAnswer);  // no wait any more

    Bt_InitSyncWait();  // the next stack init or power-up
    SenderThread next([] { return Sender(0x0C03, nullptr); });
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(next.Finished());
    Answer(0x0C03, 0, 0);
    EXPECT_EQ(next.Join(), 0u);
}

TEST_F(HciSyncWaitTest, CancelEndsTheWaitWith3) {
    SenderThread sender([] { return Sender(0x0C03, nullptr); });
    ASSERT_TRUE(WaitForKernelQuiet());
    Bt_CancelSyncWait();
    EXPECT_EQ(sender.Join(), kHciStatusNoAnswer);
}

}  // namespace
}  // namespace zeq::stack::test
