/*
 * Answers the Windows queries for system version, directories, computer name, current time and
 * file-time conversion on a Linux machine. Time passes through one signed count of 100-ns units
 * since 1601: a FILETIME is unpacked into it, and day arithmetic turns it into calendar fields and
 * back. Local time is that count moved by the zone offset in force at the moment in question. The
 * version is shared state behind a lock, fixed at its first read unless SetWindowsVersion supplies
 * it; the computer name is looked up afresh on each call.
 */
#include "platform/win32/sysinfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/base/clock.h"
#include "platform/win32/nls.h"
#include "platform/win32/registry.h"
#include "platform/win32/win_paths.h"

namespace zeq {
namespace {

std::mutex g_versionLock;
// Empty until the first read or SetWindowsVersion; touched only under g_versionLock.
std::optional<WindowsVersion> g_version;

// Returns a copy, so a caller reads all fields of one version even if SetWindowsVersion runs
// meanwhile. The environment is consulted only while no version is stored, so later changes to it
// go unseen.
WindowsVersion CurrentVersion() {
    std::lock_guard lk(g_versionLock);
    if (!g_version) {
        WindowsVersion v;
        if (const char* env = std::getenv("ZEQ_WINDOWS_VERSION"); env && *env) {
            unsigned major = 0, minor = 0, build = 0, platform = VER_PLATFORM_WIN32_NT;
            // Three numbers are enough: "5.1.2600" leaves platform at its NT default. With fewer,
            // v keeps the defaults of WindowsVersion.
            if (std::sscanf(env, "%u.%u.%u.%u", &major, &minor, &build, &platform) >= 3) {
                v = WindowsVersion{major, minor, build, platform, ""};
            }
        }
        g_version = v;
    }
    return *g_version;
}

constexpr int64_t kTicksPerDay = 864'000'000'000;
constexpr int64_t kTicksPerMs = 10'000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysTo1970 = 134'774;

// Civil date of a day count since 1970-01-01 and back (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 1 March of year 0, which puts the leap day at the end of each counted year.
    // Day 0 of 1970 becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that
    // year, which gives 1 January and, with the carry below, 1970.
    z += 719468;
    // Rounds towards minus infinity; plain division would put days before the shifted origin in
    // era 0 with a negative remainder.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil one.
    y = static_cast<int>(yoe) + static_cast<int>(era) * 400 + (m <= 2);
}

int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
    // The same March-based year: 1970-01-01 is counted in 1969 as day 306, and the sum comes back
    // to 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Needs a count of zero or more, since division truncates and a negative remainder would spoil the
// time fields. The largest positive count falls in year 30828, which still fits a WORD.
SYSTEMTIME ToSystemTime(int64_t t) {
    const int64_t days = t / kTicksPerDay;
    const int64_t rest = t % kTicksPerDay;
    int y;
    unsigned m, d;
    CivilFromDays(days - kDaysTo1970, y, m, d);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(rest / (3600 * 1000 * kTicksPerMs));
    st.wMinute = static_cast<WORD>(rest / (60 * 1000 * kTicksPerMs) % 60);
    st.wSecond = static_cast<WORD>(rest / (1000 * kTicksPerMs) % 60);
    st.wMilliseconds = static_cast<WORD>(rest / kTicksPerMs % 1000);
    return st;
}

// A file time with its highest bit set comes out negative, which is how the callers recognise one
// out of range.
int64_t FromFileTime(const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

FILETIME ToFileTime(int64_t t) {
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(t)), static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)};
}

// The offset of local time from UTC at a moment, in 100-ns units (the Linux time zone). The moment
// is taken in whole seconds first, so that no time a file or a peer gives overflows.
int64_t LocalOffset(int64_t utc) {
    const time_t seconds = static_cast<time_t>(utc / 10'000'000 - kDaysTo1970 * (kTicksPerDay / 10'000'000));
    struct tm local {};
    localtime_r(&seconds, &local);
    return static_cast<int64_t>(local.tm_gmtoff) * 10'000'000;
}

UINT g_errorMode = 0;

constexpr char kComputerNameKey[] = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

// The name the machine's setup gave the computer (the "ComputerName" string of its registry);
// empty when it gave none.
std::string RegisteredComputerName() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kComputerNameKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Called first without a buffer to learn the size, then with one. Both calls share size, which
    // goes in as the room available and comes back as the value's length.
    auto query = [&](BYTE* data) {
        return RegQueryValueExA(key, "ComputerName", nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_SZ;
    };
    std::string name;
    if (query(nullptr)) {
        name.resize(size);
        const bool read = query(reinterpret_cast<BYTE*>(name.data()));
        // The stored length may include the terminating NUL, and the data may lack one, so the
        // search stops at the buffer's end. A failed second read yields an empty name.
        name.resize(read ? strnlen(name.data(), std::min<size_t>(size, name.size())) : 0);
    }
    RegCloseKey(key);
    return name;
}

// The host's name up to its first dot, for a machine whose setup named no computer.
std::string HostComputerName() {
    // Zeroed and offered one byte short, so a truncated name is still terminated.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name(host);
    if (const size_t dot = name.find('.'); dot != std::string::npos) {
        name.resize(dot);
    }
    return name;
}

}  // namespace

// Also replaces a version already settled; called before the first read, it keeps the environment
// from being consulted.
void SetWindowsVersion(const WindowsVersion& version) {
    std::lock_guard lk(g_versionLock);
    g_version = version;
}

}  // namespace zeq

using namespace zeq;

DWORD WINAPI GetVersion() {
    const WindowsVersion v = CurrentVersion();
    // The build goes in the high word, the minor and major numbers in the low one: 5.1.2600 on NT
    // gives 0x0A280105. Any other platform sets the top bit.
    DWORD high = v.build & 0x7FFF;
    if (v.platform != VER_PLATFORM_WIN32_NT) {
        high |= 0x8000;
    }
    return (high << 16) | ((v.minor & 0xFF) << 8) | (v.major & 0xFF);
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    // The caller must fill in the size beforehand: it alone tells which structure was passed, and
    // the extended fields are written only for the larger one.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const WindowsVersion v = CurrentVersion();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platform;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, v.servicePack.c_str(), sizeof info->szCSDVersion - 1);
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = static_cast<OSVERSIONINFOEXA*>(info);
        unsigned sp = 0;
        // "Service Pack 3" gives 3; any other form of text leaves 0.
        std::sscanf(v.servicePack.c_str(), "Service Pack %u", &sp);
        ex->wServicePackMajor = static_cast<WORD>(sp);
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) { return zeq::win32::CopyOut("C:\\WINDOWS", buffer, size); }

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return zeq::win32::CopyOut("C:\\WINDOWS\\system32", buffer, size);
}

BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) {
    std::string name = RegisteredComputerName();
    if (name.empty()) {
        name = HostComputerName();
    }
    name.resize(std::min<size_t>(name.size(), MAX_COMPUTERNAME_LENGTH));
    CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
    // The size needed counts the NUL, the size returned on success does not: a three-letter name
    // needs 4 and reports 3.
    if (!size || !buffer || *size <= name.size()) {
        if (size) {
            *size = static_cast<DWORD>(name.size() + 1);
        }
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

// The cast wraps the count to 0 after 2^32 ms, about 49.7 days; callers should compare readings by
// DWORD subtraction.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(ClockToMs(GetClock().Now())); }

VOID WINAPI GetSystemTime(LPSYSTEMTIME systemTime) { *systemTime = ToSystemTime(GetClock().SystemTime()); }

VOID WINAPI GetLocalTime(LPSYSTEMTIME systemTime) {
    // One reading serves both the time and its offset, so a zone change cannot fall between them.
    const int64_t utc = GetClock().SystemTime();
    *systemTime = ToSystemTime(utc + LocalOffset(utc));
}

VOID WINAPI GetSystemTimeAsFileTime(LPFILETIME fileTime) { *fileTime = ToFileTime(GetClock().SystemTime()); }

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    const int64_t t = FromFileTime(*fileTime);
    if (t < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime = ToSystemTime(t);
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
    static constexpr WORD kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (st->wYear % 4 == 0 && st->wYear % 100 != 0) || st->wYear % 400 == 0;
    // The month is checked before it indexes kDays. 30827 is the last year that fits whole in the
    // signed count. The weekday field is ignored.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > kDays[st->wMonth - 1] + (st->wMonth == 2 && leap) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDaysTo1970;
    const int64_t ms = ((st->wHour * 60 + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
    *fileTime = ToFileTime(days * kTicksPerDay + ms * kTicksPerMs);
    return TRUE;
}

// A file time moved by an offset; false, with ERROR_INVALID_PARAMETER, for a time beyond the file
// times' range (the highest bit set) or a result beyond it.
static bool ShiftFileTime(int64_t time, int64_t offset, LPFILETIME shifted) {
    int64_t result = 0;
    if (time < 0 || __builtin_add_overflow(time, offset, &result) || result < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *shifted = ToFileTime(result);
    return true;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    const int64_t utc = FromFileTime(*fileTime);
    return ShiftFileTime(utc, LocalOffset(utc), localFileTime) ? TRUE : FALSE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
    const int64_t local = FromFileTime(*localFileTime);
    // LocalOffset wants a UTC moment, but only the local one is known, so the first pass treats
    // local as UTC to get near and the second takes the offset there. With +1 h changing to +2 h
    // at 01:00 UTC, local 01:30 that day first gets +2 and the guess 23:30; the offset there is
    // +1, giving 00:30 UTC.
    FILETIME guess{};
    if (!ShiftFileTime(local, -LocalOffset(local), &guess)) {
        return FALSE;
    }
    return ShiftFileTime(local, -LocalOffset(FromFileTime(guess)), fileTime) ? TRUE : FALSE;
}

LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // Compared unsigned, so times with the highest bit set sort last instead of first.
    const uint64_t x = static_cast<uint64_t>(FromFileTime(*a)), y = static_cast<uint64_t>(FromFileTime(*b));
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Swapped in one atomic step, so each of two concurrent callers gets back the mode it actually
// replaced.
UINT WINAPI SetErrorMode(UINT mode) { return __atomic_exchange_n(&g_errorMode, mode, __ATOMIC_SEQ_CST); }
