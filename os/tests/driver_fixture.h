#pragma once
// A driver loaded the way the system loads one, on virtual time: MemInit, the static
// initialisers; and unloaded again: the exit functions, MemExit, and no pool block of the driver
// left behind.
#include <gtest/gtest.h>

#include "os/syslayer.h"
#include "platform/base/clock.h"
#include "platform/kernel/testing.h"

namespace zeq::os::test {


// Outstanding system-pool blocks of the driver allocated since the mark.
inline size_t DriverBlocksSince(uint64_t mark) {
    size_t count = 0;
    for (const PoolBlock& block : PoolOutstandingBlocks(mark)) {
        count += block.tag == kDriverPoolTag ? 1 : 0;
    }
    return count;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelTestSettings();
        m_mark = PoolMark();
        ASSERT_TRUE(MemInit(0));
        CallStaticConstructors();
    }

    void TearDown() override {
        HoldWorkQueues(false);  // a test that failed while holding them
        ASSERT_TRUE(WaitForWorkQueuesIdle());
        RunExitFunctions();
        MemExit();
        EXPECT_EQ(DriverBlocksSince(m_mark), 0u) << "pool blocks of the driver leaked";
        ResetKernelTestSettings();
    }

    // Blocks the driver holds from the system pool now (in use or cached).
    size_t SystemBlocks() const { return DriverBlocksSince(m_mark); }

    ScopedVirtualClock m_clock;
    uint64_t m_mark = 0;
};

}  // namespace zeq::os::test
