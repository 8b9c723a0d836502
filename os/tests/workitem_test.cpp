/*
 * Checks when a work item calls its callback inline, when it goes through a work queue, and when a
 * trigger is refused. The callback writes what it saw into the record that g_run points to, which
 * the fixture sets before each test body. After queuing a run, a test waits for the work queues to
 * become idle before it reads the record, since the callback runs on another thread.
 */
#include "os/workitem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/tests/driver_fixture.h"

namespace zeq::os::test {
namespace {

struct Runs {
    std::atomic<int> runs{0};
    PVOID context = nullptr;
    ULONG word1 = 0;
    ULONG word2 = 0;
    std::thread::id thread;
    // Starts at a level the tests do not expect, so reading PASSIVE_LEVEL later proves that the
    // callback stored it.
    KIRQL irql = HIGH_LEVEL;
};

// Global because the callback is a plain function, and its context argument is itself under test
// and sometimes null.
Runs* g_run = nullptr;

LONG Record(CWorkItem*, PVOID context, ULONG word1, ULONG word2) {
    g_run->context = context;
    g_run->word1 = word1;
    g_run->word2 = word2;
    g_run->thread = std::this_thread::get_id();
    g_run->irql = KeGetCurrentIrql();
    // Counted last, so whoever sees the new count also sees the fields stored above.
    ++g_run->runs;
    // Nonzero, so an inline result can be told from the 0 that a queued trigger returns.
    return 77;
}

class WorkItemTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        g_run = &m_run;
    }
    void TearDown() override {
        // g_run stays set while the base class tears down, so a callback running during that time
        // still has a record to write to.
        DriverTest::TearDown();
        g_run = nullptr;
    }
    Runs m_run;
};

TEST_F(WorkItemTest, AtPassiveLevelTheCallbackRunsInline) {
    CWorkItem item(Record, DelayedWorkQueue, FALSE);
    EXPECT_EQ(item.Trigger(&m_run, 1, 2), 77);
    EXPECT_EQ(m_run.runs, 1);
    EXPECT_EQ(m_run.thread, std::this_thread::get_id());
    EXPECT_EQ(m_run.context, &m_run);
    EXPECT_EQ(m_run.word1, 1u);
    EXPECT_EQ(m_run.word2, 2u);
    // The inline path clears the pending flag before the callback, so a second trigger gets 77
    // again and not the flag's 1.
    EXPECT_EQ(item.Trigger(nullptr, 3, 4), 77) << "nothing is left pending";
}

TEST_F(WorkItemTest, QueuedRunsAtPassiveLevelOnTheWorkQueue) {
    struct Case {
        const char* what;
        BOOLEAN force;
        KIRQL irql;
    };
    for (const Case c :
         {Case{"forced", TRUE, PASSIVE_LEVEL}, Case{"at DISPATCH_LEVEL", FALSE, DISPATCH_LEVEL}}) {
        SCOPED_TRACE(c.what);
        // Both cases share m_run, so the count has to start over.
        m_run.runs = 0;
        CCriticalWorkItem item(Record, c.force);
        KIRQL old;
        KeRaiseIrql(c.irql, &old);
        EXPECT_EQ(item.Queue(&m_run, 5, 6), 0);
        KeLowerIrql(old);
        ASSERT_TRUE(WaitForWorkQueuesIdle());
        EXPECT_EQ(m_run.runs, 1);
        EXPECT_NE(m_run.thread, std::this_thread::get_id());
        EXPECT_EQ(m_run.irql, PASSIVE_LEVEL);
        EXPECT_EQ(m_run.word2, 6u);
    }
}

TEST_F(WorkItemTest, ATriggerWhileARunIsPendingIsRefused) {
    CWorkItem item(Record, DelayedWorkQueue, TRUE);
    // Keeps the first run from starting, so its pending flag is still set when the second trigger
    // comes.
    HoldWorkQueues(true);
    EXPECT_EQ(item.Trigger(nullptr, 1, 0), 0);
    EXPECT_NE(item.Trigger(nullptr, 2, 0), 0);
    HoldWorkQueues(false);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(m_run.runs, 1);
    EXPECT_EQ(m_run.word1, 1u) << "the refused trigger's arguments were dropped";
    EXPECT_EQ(item.Trigger(nullptr, 3, 0), 0) << "accepted again once the run started";
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(m_run.runs, 2);
}

}  // namespace
}  // namespace zeq::os::test
