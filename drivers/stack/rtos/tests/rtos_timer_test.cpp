// Software timers on controller 0's system timer, on virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/tests/stack_fixture.h"

namespace zeq::stack::test {
namespace {

// The clock the timers read counts in ticks of 15.625 ms: a timer fires within a tick of its time.
constexpr ULONGLONG kTickMs = 16;

class RtosTimerTest : public StackTest {
protected:
    struct Fired {
        int id;
        ULONGLONG atMs;
        bool locked;
        KIRQL irql;
    };
    // A timer with what its callback does.
    struct Probe {
        RtosTimerTest* test;
        int id;
        int repeats;  // times the callback asks to be started again
        OsTimer timer;
    };

    void SetUp() override {
        StackTest::SetUp();
        Os_InitTimers();
    }
    void TearDown() override {
        Os_ExitTimers();
        StackTest::TearDown();
    }

    static int Record(OsTimer*, ULONG_PTR userData) {
        auto* probe = reinterpret_cast<Probe*>(userData);
        probe->test->m_fired.push_back(
            {probe->id, probe->test->NowMs(), Bt_IsLocked() != 0, KeGetCurrentIrql()});
        return probe->repeats-- > 0 ? 1 : 0;
    }

    void Start(Probe& probe, ULONG ms) {
        Os_StartTimer(&probe.timer, ms, Record, reinterpret_cast<ULONG_PTR>(&probe));
    }
    std::vector<int> FiredIds() const {
        std::vector<int> ids;
        for (const Fired& fired : m_fired) {
            ids.push_back(fired.id);
        }
        return ids;
    }
    // The nth firing came within a tick of the nominal time.
    void ExpectFiredAt(size_t n, ULONGLONG nominalMs) const {
        ASSERT_LT(n, m_fired.size());
        EXPECT_GE(m_fired[n].atMs + kTickMs, nominalMs) << n;
        EXPECT_LE(m_fired[n].atMs, nominalMs + kTickMs) << n;
    }

    std::vector<Fired> m_fired;
};

TEST_F(RtosTimerTest, EqualExpiriesFireInStartOrderWithTheLockHeld) {
    Probe a{this, 1, 0, {}}, b{this, 2, 0, {}}, c{this, 3, 0, {}};
    const ULONGLONG start = NowMs();
    Start(a, 100);
    Start(b, 100);
    Start(c, 50);
    m_clock->AdvanceMs(100 - kTickMs - 1);
    EXPECT_EQ(FiredIds(), std::vector<int>({3}));
    m_clock->AdvanceMs(200);
    EXPECT_EQ(FiredIds(), std::vector<int>({3, 1, 2}));
    ExpectFiredAt(0, start + 50);
    ExpectFiredAt(1, start + 100);
    for (const Fired& fired : m_fired) {
        EXPECT_TRUE(fired.locked);
        EXPECT_EQ(fired.irql, DISPATCH_LEVEL);
    }
    EXPECT_EQ(a.timer.running, 0u);
}

TEST_F(RtosTimerTest, NonzeroAnswerStartsTheTimerAgainWithItsPeriod) {
    Probe periodic{this, 1, 2, {}};
    const ULONGLONG start = NowMs();
    Start(periodic, 100);
    m_clock->AdvanceMs(1000);
    ASSERT_EQ(m_fired.size(), 3u);
    // Each new expiry counts from the firing, so the lateness of one tick may add up.
    ExpectFiredAt(0, start + 100);
    ExpectFiredAt(1, m_fired[0].atMs + 100);
    ExpectFiredAt(2, m_fired[1].atMs + 100);
    EXPECT_EQ(periodic.timer.running, 0u);
}

TEST_F(RtosTimerTest, StoppingTheFirstTimerLeavesTheNextOnTime) {
    Probe first{this, 1, 0, {}}, second{this, 2, 0, {}};
    const ULONGLONG start = NowMs();
    Start(first, 100);
    Start(second, 300);
    m_clock->AdvanceMs(50);
    Os_StopTimer(&first.timer);
    Os_StopTimer(&first.timer);  // not running: ignored
    Os_StopTimer(nullptr);
    m_clock->AdvanceMs(500);
    EXPECT_EQ(FiredIds(), std::vector<int>({2}));
    ExpectFiredAt(0, start + 300);
}

TEST_F(RtosTimerTest, RestartingARunningTimerMovesIt) {
    Probe a{this, 1, 0, {}}, b{this, 2, 0, {}};
    Start(a, 100);
    Start(b, 200);
    Start(a, 300);
    m_clock->AdvanceMs(1000);
    EXPECT_EQ(FiredIds(), std::vector<int>({2, 1}));
    // Restarted from its own callback: linked once, fired once more.
    m_fired.clear();
    a.repeats = 0;
    Os_StartTimer(
        &a.timer, 10,
        [](OsTimer* timer, ULONG_PTR userData) {
            Os_StartTimer(timer, 20, Record, userData);
            return 1;  // started again by the layer too: still one record in the list
        },
        reinterpret_cast<ULONG_PTR>(&a));
    m_clock->AdvanceMs(1000);
    EXPECT_EQ(FiredIds(), std::vector<int>({1}));
}

TEST_F(RtosTimerTest, ExitStopsTheSystemTimer) {
    Probe a{this, 1, 0, {}};
    Start(a, 100);
    Os_ExitTimers();
    m_clock->AdvanceMs(1000);
    EXPECT_TRUE(m_fired.empty());
    // After the next init a zero-filled record starts afresh.
    Os_InitTimers();
    a.timer = {};
    Start(a, 100);
    m_clock->AdvanceMs(200);
    EXPECT_EQ(FiredIds(), std::vector<int>({1}));
}

// A power cycle or a re-init drops the running timers without their owners: the records must be
// left stopped, so that an owner's later stop or start does not reach the list through links
// that lead nowhere.
TEST_F(RtosTimerTest, RecordsDroppedByInitOrExitStartAgain) {
    for (VOID (*drop)() : {Os_InitTimers, Os_ExitTimers}) {
        Probe idle{this, 1, 0, {}}, setup{this, 2, 0, {}}, other{this, 3, 0, {}};
        m_fired.clear();
        Start(idle, 100);
        Start(setup, 200);
        drop();
        EXPECT_EQ(idle.timer.running, 0u);
        EXPECT_EQ(setup.timer.running, 0u);
        EXPECT_EQ(setup.timer.next, nullptr);
        EXPECT_EQ(setup.timer.prev, nullptr);

        Os_StopTimer(&idle.timer);  // its owner stops it as it would a running one
        Start(other, 300);
        Start(setup, 50);
        m_clock->AdvanceMs(1000);
        EXPECT_EQ(FiredIds(), std::vector<int>({2, 3})) << "a dead timer never fires again";
    }
}

}  // namespace
}  // namespace zeq::stack::test
