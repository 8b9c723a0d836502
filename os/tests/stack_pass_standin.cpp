// The stack's entry points for test binaries without the stack: the stack thread runs the pass
// the test sets, which is cleared before and after every test.
#include <gtest/gtest.h>

#include <mutex>

#include "os/tests/capi_fixture.h"

namespace {

std::mutex g_passLock;
std::function<LONG()> g_pass;

class PassReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { zeq::os::test::SetStackPass(nullptr); }
    void OnTestEnd(const ::testing::TestInfo&) override { zeq::os::test::SetStackPass(nullptr); }
};

const bool g_resetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PassReset);
    return true;
}();

}  // namespace

ULONG Bt_GetApplRecordSize() {
    return zeq::os::test::kStackRecordSize;
}

LONG Bt_StackThreadBody() {
    std::function<LONG()> pass;
    {
        std::lock_guard lk(g_passLock);
        pass = g_pass;
    }
    return pass ? pass() : 0;
}

namespace zeq::os::test {

void SetStackPass(std::function<LONG()> pass) {
    std::lock_guard lk(g_passLock);
    g_pass = std::move(pass);
}

}  // namespace zeq::os::test
