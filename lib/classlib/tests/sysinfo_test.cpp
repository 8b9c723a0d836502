// The class of the Windows version over the versions the platform can be set to.
#include <gtest/gtest.h>

#include "lib/classlib/SysInfo.h"

namespace {

TEST(CSysInfo, DefaultMachineIsWindowsXp) {
    CSysInfo info;
    EXPECT_EQ(info.GetOsClass(), CSysInfo::kWinXP);
    EXPECT_EQ(CSysInfo::GetMajorVersion(), 5u);
    EXPECT_EQ(CSysInfo::GetMinorVersion(), 1u);
    EXPECT_STRNE(info.GetWindowsDir(), "");
    EXPECT_STRNE(info.GetSystemDir(), "");
    DWORD detail = 7;
    EXPECT_EQ(info.GetOsVersion(&detail), 0u);
    EXPECT_EQ(detail, 0u);
    EXPECT_EQ(info.GetOsVersion(nullptr), 0u);
}

}  // namespace
