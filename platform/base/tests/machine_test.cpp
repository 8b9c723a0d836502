#include "platform/base/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zeq {
namespace {

TEST(MachineRoot, SetRootIsAbsoluteAndPassedToChildren) {
    SetMachineRoot("relative/machine");
    EXPECT_TRUE(MachineRoot().is_absolute());
    EXPECT_EQ(MachineRoot().filename(), "machine");
    EXPECT_STREQ(std::getenv("ZEQ_ROOT"), MachineRoot().c_str());
}

}  // namespace
}  // namespace zeq
