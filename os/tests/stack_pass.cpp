// The stack's entry points, as the stack will supply them.
#include "os/tests/stack_pass.h"

#include <mutex>

#include "os/CCapiController.h"
#include "os/CapiCore.h"

namespace {

std::mutex g_passLock;
std::function<LONG()> g_pass;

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
