#pragma once
// The driver library loaded on virtual time with the CAPI core and controller 0 added: what the
// stack's layers run on. The stack thread's pass is the test's (default: no work).
#include "os/StackInterface.h"
#include "os/tests/capi_fixture.h"

namespace zeq::stack::test {

class StackTest : public os::test::CapiCoreTest {
protected:
    void SetUp() override {
        CapiCoreTest::SetUp();
        ASSERT_EQ(AddController(), kAddDone);
    }

    ULONGLONG NowMs() const { return static_cast<ULONGLONG>(ClockToMs(m_clock->Now())); }
};

}  // namespace zeq::stack::test
