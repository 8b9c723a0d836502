#include "os/timer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/tests/driver_fixture.h"

namespace zeq::os::test {
namespace {

struct Call {
    ULONG argument;
    ClockTime at;
};
std::vector<Call>* g_calls = nullptr;

VOID RecordCall(ULONG argument) {
    g_calls->push_back({argument, GetClock().Now()});
}

class TimerTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        g_calls = &m_calls;
    }
    void TearDown() override {
        DriverTest::TearDown();
        g_calls = nullptr;
    }

    // Runs body at the given IRQL, then goes back (running the DPCs queued meanwhile).
    template <typename Body>
    void AtIrql(KIRQL irql, Body body) {
        KIRQL old;
        KeRaiseIrql(irql, &old);
        body();
        KeLowerIrql(old);
    }

    std::vector<Call> m_calls;
    CCallbackTimer m_timer;
};

TEST_F(TimerTest, TimerFiresItsDpcOnceAfterTheTime) {
    int fired = 0;
    CTimer timer([](PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }, &fired);
    EXPECT_FALSE(timer.Set(30));
    m_clock->AdvanceMs(29);
    EXPECT_EQ(fired, 0);
    m_clock->AdvanceMs(1);
    EXPECT_EQ(fired, 1);
    m_clock->AdvanceMs(100);
    EXPECT_EQ(fired, 1);

    timer.Set(10);
    EXPECT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.Cancel());
    m_clock->AdvanceMs(20);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, CallbackRunsOnceWithItsArgument) {
    EXPECT_TRUE(m_timer.Start(100, RecordCall, 7));
    m_clock->AdvanceMs(1000);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].argument, 7u);
    EXPECT_EQ(m_calls[0].at, MsToClock(100));
}

TEST_F(TimerTest, StartReplacesCancelsAndNullStops) {
    m_timer.Start(100, RecordCall, 1);
    m_clock->AdvanceMs(50);
    m_timer.Start(100, RecordCall, 2);  // only the second stays
    m_clock->AdvanceMs(500);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].argument, 2u);
    EXPECT_EQ(m_calls[0].at, MsToClock(150));

    m_timer.Start(100, RecordCall, 3);
    m_timer.Start(100, nullptr, 0);
    m_timer.Start(100, RecordCall, 4);
    m_timer.Cancel();
    m_clock->AdvanceMs(500);
    EXPECT_EQ(m_calls.size(), 1u);
}

// An expiry whose DPC was queued already (the processor was busy at DISPATCH_LEVEL) when a new
// Start or a Cancel came must not call anything: not the old callback, not the new one early.
TEST_F(TimerTest, AnExpiryOvertakenByStartOrCancelDoesNothing) {
    m_timer.Start(100, RecordCall, 1);
    AtIrql(DISPATCH_LEVEL, [&] {
        m_clock->AdvanceMs(100);  // the expiry DPC is queued, not run
        m_timer.Start(200, RecordCall, 2);
    });
    EXPECT_TRUE(m_calls.empty());
    m_clock->AdvanceMs(200);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].argument, 2u);
    EXPECT_EQ(m_calls[0].at, MsToClock(300));

    m_timer.Start(100, RecordCall, 3);
    AtIrql(DISPATCH_LEVEL, [&] {
        m_clock->AdvanceMs(100);
        m_timer.Cancel();
    });
    m_clock->AdvanceMs(500);
    EXPECT_EQ(m_calls.size(), 1u);
}

TEST_F(TimerTest, AboveDispatchLevelStartIsHandedOverForWhatIsLeftOfTheTime) {
    AtIrql(HIGH_LEVEL, [&] {
        m_timer.Start(500, RecordCall, 9);
        KeLowerIrql(DISPATCH_LEVEL);
        m_clock->AdvanceMs(125);  // the hand-over waits while the processor is busy
        EXPECT_TRUE(m_calls.empty());
    });
    m_clock->AdvanceMs(374);
    EXPECT_TRUE(m_calls.empty());
    m_clock->AdvanceMs(1);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].argument, 9u);
    EXPECT_EQ(m_calls[0].at, MsToClock(500));
}

TEST_F(TimerTest, AHandOverOvertakenByCancelOrANewerStartDoesNothing) {
    AtIrql(HIGH_LEVEL, [&] {
        m_timer.Start(50, RecordCall, 1);
        KeLowerIrql(DISPATCH_LEVEL);
        m_timer.Cancel();
    });
    AtIrql(HIGH_LEVEL, [&] {
        m_timer.Start(50, RecordCall, 2);
        m_timer.Start(80, RecordCall, 3);
    });
    m_clock->AdvanceMs(1000);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].argument, 3u);
}

}  // namespace
}  // namespace zeq::os::test

namespace zeq::os::test {
namespace {

// Virtual time whose Now() can stop once on a chosen thread: there it holds a DPC in the middle
// of its work while the test acts from another thread.
class PausingClock final : public Clock {
public:
    ClockTime Now() const override {
        {
            std::unique_lock lk(m_lock);
            if (m_pauseOn == std::this_thread::get_id()) {
                m_pauseOn = {};
                m_paused = true;
                m_changed.notify_all();
                m_changed.wait(lk, [this] { return !m_paused; });
            }
        }
        return m_time.Now();
    }
    int64_t BootSystemTime() const override { return m_time.BootSystemTime(); }
    TimerId Schedule(ClockTime due, Callback fn) override {
        return m_time.Schedule(due, std::move(fn));
    }
    bool Cancel(TimerId id) override { return m_time.Cancel(id); }

    void PauseNextNowOnThisThread() {
        std::lock_guard lk(m_lock);
        m_pauseOn = std::this_thread::get_id();
    }
    void WaitUntilPaused() {
        std::unique_lock lk(m_lock);
        m_changed.wait(lk, [this] { return m_paused; });
    }
    void Resume() {
        std::lock_guard lk(m_lock);
        m_paused = false;
        m_changed.notify_all();
    }
    VirtualClock& Time() { return m_time; }

private:
    VirtualClock m_time;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    mutable std::thread::id m_pauseOn;
    mutable bool m_paused = false;
};

// The hand-over DPC is already past its sequence check when Cancel comes from another thread: the
// timer it sets afterwards belongs to a cancelled Start, and its expiry calls nothing.
TEST(CallbackTimerRace, AHandOverThatLosesToCancelCallsNothing) {
    auto owned = std::make_unique<PausingClock>();
    PausingClock* clock = owned.get();
    std::unique_ptr<Clock> previous = SetClock(std::move(owned));
    ResetKernelTestSettings();
    ASSERT_TRUE(MemInit(0));
    CallStaticConstructors();
    std::vector<Call> calls;
    g_calls = &calls;
    {
        CCallbackTimer timer;
        std::thread interrupt([&] {
            KIRQL old;
            KeRaiseIrql(HIGH_LEVEL, &old);
            timer.Start(100, RecordCall, 1);
            clock->PauseNextNowOnThisThread();
            KeLowerIrql(old);  // the hand-over runs here and stops in its clock read
        });
        clock->WaitUntilPaused();
        timer.Cancel();
        clock->Resume();
        interrupt.join();
        clock->Time().AdvanceMs(1000);
    }
    EXPECT_TRUE(calls.empty());
    g_calls = nullptr;
    RunExitFunctions();
    MemExit();
    SetClock(std::move(previous));
}

}  // namespace
}  // namespace zeq::os::test
