// Named semaphores: a count within its maximum, shared by name, and waits that end on a release
// or at their time-out on the process clock.
#include <future>

#include <gtest/gtest.h>

#include "lib/shared/zeqcsock/tests/test_wait.h"
#include "lib/shared/zeqcsock/zeqcsock.h"
#include "platform/base/clock.h"

namespace {

TEST(Semaphores, CountStaysWithinItsMaximum) {
    CSEM_HANDLE s = csem_alloc(1, 2, "count");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(csem_p_nowait(s), 0);
    EXPECT_NE(csem_p_nowait(s), 0);
    EXPECT_EQ(csem_v(s), 0);
    EXPECT_EQ(csem_v(s), 0);
    EXPECT_NE(csem_v(s), 0);  // already at its maximum
    EXPECT_EQ(csem_p_with_timeout(s, 0), 0);
    EXPECT_EQ(csem_p_nowait(s), 0);
    EXPECT_NE(csem_p_nowait(s), 0);
    EXPECT_EQ(csem_free(s), 1);
    EXPECT_EQ(csem_free(nullptr), 0);
}

TEST(Semaphores, OneNameIsOneCount) {
    CSEM_HANDLE a = csem_alloc(0, 1, "one-count");
    CSEM_HANDLE b = csem_alloc(1, 5, "one-count");  // opens the existing one: its counts stay
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(csem_p_nowait(b), 0);
    EXPECT_EQ(csem_v(a), 0);
    EXPECT_NE(csem_v(b), 0);
    EXPECT_EQ(csem_p_nowait(b), 0);
    csem_free(a);
    csem_free(b);
}

TEST(Semaphores, RefusesCountsOutsideTheirRangeAndMissingNames) {
    struct Case {
        LONG initial, maximum;
        const char* name;
    };
    for (const Case& c : {Case{0, 0, "s"}, Case{2, 1, "s"}, Case{-1, 1, "s"}, Case{0, 1, nullptr}, Case{0, 1, ""}}) {
        EXPECT_EQ(csem_alloc(c.initial, c.maximum, c.name), nullptr) << c.initial << "/" << c.maximum;
    }
}

class SemaphoreWaits : public testing::Test {
protected:
    void SetUp() override { m_s = csem_alloc(0, 1, "waits"); }
    void TearDown() override { csem_free(m_s); }

    // A wait on another thread; returns once its time-out timer is pending.
    std::future<int> StartWait(DWORD ms) {
        auto result = std::async(std::launch::async, [this, ms] { return csem_p_with_timeout(m_s, ms); });
        EXPECT_TRUE(zeq::csock::test::WaitUntil([&] { return m_clock->PendingTimers() == 1; }));
        return result;
    }
    static bool Done(std::future<int>& f) { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }

    zeq::ScopedVirtualClock m_clock;
    CSEM_HANDLE m_s = nullptr;
};

TEST_F(SemaphoreWaits, EndsAtItsTimeOutOnTheProcessClock) {
    auto wait = StartWait(500);
    m_clock->AdvanceMs(499);
    EXPECT_FALSE(Done(wait));
    m_clock->AdvanceMs(1);
    EXPECT_EQ(wait.get(), 1);
}

TEST_F(SemaphoreWaits, EndsWithARelease) {
    auto wait = StartWait(500);
    EXPECT_EQ(csem_v(m_s), 0);
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(m_clock->PendingTimers(), 0u);  // its timer is gone
    EXPECT_NE(csem_p_nowait(m_s), 0);         // the count went to the waiter
}

}  // namespace
