/*
 * Checks the controller object in two settings. ControllerObjectTest drives it alone over a ring
 * in the fixture, without a core or a running thread, so that queueing, version strings and the
 * stop flag can be followed call by call. StackThreadTest adds a controller through the core and
 * counts how often its stack thread calls the pass function the test installs. Time there moves
 * when a test advances the virtual clock, and Settle has to follow before a count is read.
 */
#include <gtest/gtest.h>

#include <memory>

#include "os/CCapiController.h"
#include "os/tests/capi_fixture.h"

namespace zeq::os::test {
namespace {

// A controller object alone over a 4096-byte ring.
class ControllerObjectTest : public DriverTest {
protected:
    // The controller is destroyed before the base fixture is torn down.
    void TearDown() override {
        m_controller.reset();
        DriverTest::TearDown();
    }

    // Builds the controller at the first call and returns the same one afterwards, so a test's
    // calls share one ring and one state.
    CCapiController& Controller() {
        if (!m_controller) {
            m_controller = std::make_unique<CCapiController>(nullptr, m_ring, sizeof(m_ring));
        }
        return *m_controller;
    }

    static Bytes Sized(ULONG length, UCHAR fill) {
        Bytes message(length, fill);
        // The length replaces the first two fill bytes, low byte first.
        WriteLe16(message.data(), static_cast<USHORT>(length));
        return message;
    }

    UCHAR m_ring[CCapiManager::kQueueSize];
    std::unique_ptr<CCapiController> m_controller;
};

TEST_F(ControllerObjectTest, ReadCutsAMessageToTheBufferAndSkipsItsRest) {
    const Bytes first = Sized(100, 1), second = Sized(30, 2);
    ASSERT_TRUE(Controller().QueueMessage(first.data()));
    ASSERT_TRUE(Controller().QueueMessage(second.data()));
    UCHAR buffer[2048];
    // The 60 bytes that do not fit are dropped, so the next read starts at the second message and
    // not in the middle of this one.
    EXPECT_EQ(Controller().ReadMessage(buffer, 40), 40u);
    EXPECT_EQ(Bytes(buffer, buffer + 40), Bytes(first.begin(), first.begin() + 40));
    ASSERT_EQ(Controller().ReadMessage(buffer, sizeof(buffer)), 30u);
    EXPECT_EQ(Bytes(buffer, buffer + 30), second);
    EXPECT_EQ(Controller().ReadMessage(buffer, sizeof(buffer)), 0u);
}

TEST_F(ControllerObjectTest, AcceptingFollowsTheHysteresisAndAFullRingRefuses) {
    Controller().SetQueueFlag();
    const Bytes message = Sized(200, 7);  // 204 bytes in the ring
    int queued = 0;
    while (Controller().IsAccepting()) {
        ASSERT_TRUE(Controller().QueueMessage(message.data()));
        ++queued;
    }
    // 17 * 204 = 3468 bytes are used, and with one byte kept free 627 remain. After 16 messages
    // 831 were free, still above the limit of 819.
    EXPECT_EQ(queued, 17) << "free space 627 is below 4096 / 5";
    // Writers that come anyway are refused only when the message does not fit.
    while (Controller().QueueMessage(message.data())) {
        ++queued;
    }
    // 20 * 204 = 4080 bytes leave 15, too few for another message.
    EXPECT_EQ(queued, 20);
    UCHAR buffer[2048];
    int read = 0;
    while (!Controller().IsAccepting()) {
        ASSERT_EQ(Controller().ReadMessage(buffer, sizeof(buffer)), 200u);
        ++read;
    }
    // Each read frees 204 bytes: 15 reads give 3075 free, 16 give 3279. The gap between the two
    // limits keeps the answer from flipping with each message.
    EXPECT_EQ(read, 16) << "accepting again above 3277 free bytes";
    while (Controller().ReadMessage(buffer, sizeof(buffer)) == 200u) {
        EXPECT_EQ(buffer[199], 7) << "nothing was written over";
        ++read;
    }
    EXPECT_EQ(read, queued);
}

TEST_F(ControllerObjectTest, VersionStringsStayWithinTheBlock) {
    CHAR text[kVersionStringRoom];
    const Bytes three = VersionBlock({"00.03-05", "second", "third"});
    Controller().SetVersionBlock(three.data());
    EXPECT_EQ(Controller().IsReady(), 1u);
    EXPECT_EQ(Controller().CopyVersionString(1, text), 6u);
    EXPECT_STREQ(text, "second");
    // The block holds strings 0 to 2; a later index must answer 0 and not read on past the block.
    for (ULONG j = 3; j < kVersionStrings; ++j) {
        EXPECT_EQ(Controller().CopyVersionString(j, text), 0u) << j;
    }

    // A string whose length runs past the block, without NUL: cut at the block's end.
    const Bytes cut = {5, 10, 'a', 'b', 'c', 'd'};
    Controller().SetVersionBlock(cut.data());
    // The first byte says that 5 bytes follow, and the string claims 10. After its own length byte
    // only 4 are left, so 4 are copied.
    EXPECT_EQ(Controller().CopyVersionString(0, text), 4u);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(Controller().CopyVersionString(1, text), 0u);

    Controller().SetVersionBlock(nullptr);
    EXPECT_EQ(Controller().CopyVersionString(0, text), 0u);
    EXPECT_EQ(Controller().IsReady(), 1u) << "the ready flag stays";

    // The source is 36 bytes larger than the room; the check is that the last byte with room was
    // filled.
    UCHAR info[kInfoBlockRoom + 36];
    FillBytes(info, 0x5A, sizeof(info));
    Controller().SetInfoBlock(info, sizeof(info));
    EXPECT_EQ(Controller().InfoBlock()[kInfoBlockRoom - 1], 0x5A);
}

TEST_F(ControllerObjectTest, StackSemaphoreAnswersFalseOnceStopped) {
    Controller().SignalStackSemaphore();
    EXPECT_TRUE(Controller().WaitStackSemaphore(10));
    // Leaves a signal pending, so the FALSE below shows that the stop wins over it.
    Controller().SignalStackSemaphore();
    Controller().StopStackThread();  // no thread runs: it only sets the stop flag and empties
    EXPECT_FALSE(Controller().WaitStackSemaphore(10));
}

// ---- the stack thread, on the virtual clock

class StackThreadTest : public CapiCoreTest {
protected:
    void SetUp() override {
        CapiCoreTest::SetUp();
        // The answer tells the thread whether to run again at once: 1 while m_morePasses counts
        // down, then 0.
        SetStackPass([this] {
            ++m_passes;
            m_priority = ThreadPriority(KeGetCurrentThread());
            return m_morePasses > 0 ? (--m_morePasses, 1) : 0;
        });
        ASSERT_EQ(AddController(), kAddDone);
        Settle();
        // Passes run while the controller was being added do not count.
        m_passes = 0;
    }
    // Moves in steps of 10 ms, the period of the active thread, and settles after each so that one
    // pass is finished before the next falls due. A remainder below 10 ms is dropped.
    void AdvanceMs(int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            m_clock->AdvanceMs(10);
            Settle();
        }
    }

    // Atomic because the pass writes them on the stack thread while the test reads and sets them.
    std::atomic<int> m_passes{0};
    std::atomic<int> m_morePasses{0};
    std::atomic<KPRIORITY> m_priority{0};
};

TEST_F(StackThreadTest, ActiveThreadRunsAPassEveryTenMilliseconds) {
    AdvanceMs(30);
    EXPECT_EQ(m_passes, 3);
    EXPECT_EQ(m_priority, kStackThreadPriority);

    m_morePasses = 4;  // the pass reports more work four times: run again at once
    AdvanceMs(10);
    // Four passes answer 1 and the fifth answers 0, all within one period.
    EXPECT_EQ(m_passes, 3 + 5);
}

TEST_F(StackThreadTest, IdleThreadWaitsForAWake) {
    SetStackActive(FALSE);
    Settle();
    AdvanceMs(50);
    EXPECT_EQ(m_passes, 0);
    WakeStackThread();
    // The clock has not moved, so this pass comes from the wake alone.
    Settle();
    EXPECT_EQ(m_passes, 1);
    AdvanceMs(10);
    EXPECT_EQ(m_passes, 2) << "a wake makes the thread active again";
}

TEST_F(StackThreadTest, NoPassWhileTheDeviceIsNotInD0) {
    m_hardware->SetPowerState(4);  // D3
    AdvanceMs(10);
    // Even an explicit wake must not run a pass in D3.
    WakeStackThread();
    Settle();
    AdvanceMs(30);
    EXPECT_EQ(m_passes, 0);
    m_hardware->SetPowerState(kPowerD0);
    WakeStackThread();
    Settle();
    // Exactly one: the periods and the wake that fell into D3 are not made up for.
    EXPECT_EQ(m_passes, 1);
}

TEST_F(StackThreadTest, WakeFromAboveDispatchLevelGoesThroughTheDpc) {
    SetStackActive(FALSE);
    Settle();
    KIRQL old;
    // A semaphore may not be released above DISPATCH_LEVEL. The queued DPC can run only once the
    // IRQL is lowered, so that comes before Settle.
    KeRaiseIrql(HIGH_LEVEL, &old);
    WakeStackThread();
    KeLowerIrql(old);
    Settle();
    EXPECT_EQ(m_passes, 1);
}

TEST_F(StackThreadTest, NotificationsFollowThePass) {
    Controller()->SetVersionBlock(VersionBlock({"01.00-00"}).data());
    USHORT applId = 0;
    ASSERT_EQ(Register(kCapi20, {1024, 1, 2, 128}, &applId), 0);
    const Bytes indication = Message(kCapi20, applId, 0x02, 0x82, 0x101);
    SetStackPass([&] {
        // Delivers on the first pass only; the later ones find nothing new.
        if (m_passes++ == 0) {
            Controller()->DeliverToApplication(indication.data());
        }
        return 0;
    });
    AdvanceMs(10);
    EXPECT_EQ(m_notified, 1);
    // The message is still unread during these two passes, and it must not be announced again.
    AdvanceMs(20);
    EXPECT_EQ(m_notified, 1) << "one notification per message";
    EXPECT_EQ(Get(kCapi20, applId), 0);
}

TEST_F(StackThreadTest, StopEndsAThreadThatWaitsWithoutTimeout) {
    // An inactive thread has no period to wake it, so RemoveController must do so itself or it
    // would wait forever.
    SetStackActive(FALSE);
    Settle();
    EXPECT_EQ(RemoveController(), 1u);
    EXPECT_EQ(m_hardware->stackPosts, (std::vector<ULONG>{kStackInit, kStackExit}));
    EXPECT_EQ(m_hardware->state, kCtlrStopped);
    EXPECT_EQ(Controller(), nullptr);
}

}  // namespace
}  // namespace zeq::os::test
