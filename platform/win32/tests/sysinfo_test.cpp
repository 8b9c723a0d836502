#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/clock.h"
#include "platform/win32/windows.h"

namespace {

TEST(Version, WindowsXpUnlessSetOtherwise) {
    EXPECT_EQ(GetVersion(), 0x0A280105u);  // build 2600, NT 5.1
    OSVERSIONINFOA info{};
    EXPECT_FALSE(GetVersionExA(&info));  // the size field must be set
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_STREQ(info.szCSDVersion, "Service Pack 2");
    zeq::SetWindowsVersion({5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"});
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwMinorVersion, 0u);
    EXPECT_EQ(ex.wServicePackMajor, 4);
    EXPECT_EQ(GetVersion(), 0x08930005u);
    zeq::SetWindowsVersion({});
}

TEST(Folders, WindowsAndSystem) {
    char buf[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    EXPECT_EQ(GetSystemDirectoryA(buf, 5), 20u);  // too small: size needed with the NUL
    EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\system32");
}

// Without a system host the machine has no registry: the computer name is the host's, up to its
// first dot, cut to MAX_COMPUTERNAME_LENGTH and in upper case. A buffer too small for it and its NUL
// (or none) gets ERROR_BUFFER_OVERFLOW and the size needed.
TEST(ComputerName, TheHostsNameWithoutAMachineRegistry) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected(host, std::min(std::strcspn(host, "."), size_t{MAX_COMPUTERNAME_LENGTH}));
    CharUpperBuffA(expected.data(), static_cast<DWORD>(expected.size()));
    const DWORD length = static_cast<DWORD>(expected.size());
    struct Case {
        DWORD size;
        bool buffer;
        BOOL result;
    };
    for (const Case c : {Case{0, true, FALSE}, Case{length, true, FALSE}, Case{length + 1, false, FALSE},
                         Case{length + 1, true, TRUE}, Case{MAX_COMPUTERNAME_LENGTH + 1, true, TRUE}}) {
        char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = c.size;
        SetLastError(0);
        EXPECT_EQ(GetComputerNameA(c.buffer ? name : nullptr, &size), c.result) << c.size;
        if (c.result) {
            EXPECT_EQ(name, expected);
            EXPECT_EQ(size, length);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW) << c.size;
            EXPECT_EQ(size, length + 1) << c.size;
            EXPECT_STREQ(name, "") << "nothing written";
        }
    }
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    EXPECT_FALSE(GetComputerNameA(name, nullptr));
}

TEST(Time, TickCountAndSystemTimeFollowTheClock) {
    zeq::ScopedVirtualClock clock;
    EXPECT_EQ(GetTickCount(), 0u);
    clock->AdvanceMs(90061001);  // one day, one hour, one minute, one second and a millisecond
    EXPECT_EQ(GetTickCount(), 90061001u);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2001);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wDayOfWeek, 2);  // 2 January 2001 was a Tuesday
    EXPECT_EQ(st.wHour, 1);
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 1);
}

TEST(Time, FileTimeConversionsRoundTrip) {
    const SYSTEMTIME leap{2004, 2, 0, 29, 23, 59, 58, 999};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&leap, &ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2004);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wDayOfWeek, 0);  // a Sunday
    EXPECT_EQ(back.wMilliseconds, 999);
    const SYSTEMTIME epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    SystemTimeToFileTime(&epoch, &ft);
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
    const SYSTEMTIME bad{2003, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Local file times of any time a file or a peer may give: beyond the file times' range (the
// highest bit set, or pushed past it by the offset) the conversion fails, and never overflows.
TEST(Time, LocalFileTimesOutsideTheRangeAreRefused) {
    const SYSTEMTIME moment{2004, 2, 0, 29, 23, 59, 58, 999};
    FILETIME utc;
    ASSERT_TRUE(SystemTimeToFileTime(&moment, &utc));
    FILETIME local;
    FILETIME back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(CompareFileTime(&back, &utc), 0);
    for (const FILETIME outside : {FILETIME{0x4E44DD00u, 0x80207A11u}, FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        local = FILETIME{1, 2};
        SetLastError(0);
        EXPECT_FALSE(FileTimeToLocalFileTime(&outside, &local));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(local.dwLowDateTime, 1u);  // left as it was
        EXPECT_FALSE(LocalFileTimeToFileTime(&outside, &back));
    }
}

TEST(ErrorMode, ReturnsThePreviousMode) {
    const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(old), SEM_FAILCRITICALERRORS);
}

}  // namespace
