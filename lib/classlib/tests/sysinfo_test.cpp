// The class of the Windows version over the versions the platform can be set to.
#include <gtest/gtest.h>

#include "lib/classlib/SysInfo.h"

namespace {

struct VersionCase {
    DWORD platform;
    DWORD major;
    DWORD minor;
    DWORD build;
    DWORD osClass;
};

TEST(CSysInfo, OsClassOverSetVersions) {
    const VersionCase cases[] = {
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950, CSysInfo::kWin95},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1080, CSysInfo::kWin95},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x04000457, CSysInfo::kWin95OSR2},  // build 1111 in the low word
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1081, CSysInfo::kWin95OSR2},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 3, 1112, CSysInfo::kWin98},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 9, 1500, CSysInfo::kWin98},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 9, 1501, CSysInfo::kWin95},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998, CSysInfo::kWinMe},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000, CSysInfo::kWinMe},
        {VER_PLATFORM_WIN32_WINDOWS, 5, 0, 100, CSysInfo::kWinMe},
        {VER_PLATFORM_WIN32_NT, 3, 51, 1057, CSysInfo::kWinNT3},
        {VER_PLATFORM_WIN32_NT, 4, 0, 1381, CSysInfo::kWinNT4},
        {VER_PLATFORM_WIN32_NT, 5, 0, 2195, CSysInfo::kWin2000},
        {VER_PLATFORM_WIN32_NT, 5, 1, 2600, CSysInfo::kWinXP},
        {VER_PLATFORM_WIN32_NT, 5, 2, 3790, CSysInfo::kWinXP},
        {VER_PLATFORM_WIN32_NT, 6, 0, 6000, CSysInfo::kOtherVersion},
        {VER_PLATFORM_WIN32s, 3, 10, 0, CSysInfo::kOtherVersion},
    };
    for (const VersionCase& c : cases) {
        zeq::WindowsVersion version;
        version.platform = c.platform;
        version.major = c.major;
        version.minor = c.minor;
        version.build = c.build;
        zeq::SetWindowsVersion(version);
        CSysInfo info;
        EXPECT_EQ(info.GetOsClass(), c.osClass) << c.platform << " " << c.major << "." << c.minor << "." << c.build;
        EXPECT_EQ(CSysInfo::GetMajorVersion(), c.major);
        EXPECT_EQ(CSysInfo::GetMinorVersion(), c.minor);
    }
    zeq::SetWindowsVersion(zeq::WindowsVersion{});
}

TEST(CSysInfo, DirectoriesAndTheDerivedValues) {
    CSysInfo info;
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    EXPECT_STREQ(info.GetWindowsDir(), windows);
    EXPECT_STRNE(info.GetSystemDir(), "");
    DWORD detail = 7;
    EXPECT_EQ(info.GetOsVersion(&detail), 0u);  // the deriving class sets both values
    EXPECT_EQ(detail, 0u);
    EXPECT_EQ(info.GetOsVersion(nullptr), 0u);
}

}  // namespace
