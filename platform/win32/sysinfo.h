#pragma once
// System information: the Windows version the programs see, the Windows and system folders,
// the tick count and the time calls (all on the process clock), the computer name and the
// error mode.
#include <string>

#include "platform/win32/files.h"

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

// The extended record: the same fields first, then the service pack and product.
struct OSVERSIONINFOEXA : OSVERSIONINFOA {
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;

// Low byte major version, next byte minor version, high word the build number (NT).
DWORD WINAPI GetVersion();
// Takes an OSVERSIONINFOA (148 bytes) or OSVERSIONINFOEXA (156 bytes), told by its size field.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInformation);

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
// The machine's own name: the string "ComputerName" under
// HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName, or where its setup wrote none,
// the host's name up to its first dot; at most MAX_COMPUTERNAME_LENGTH characters, in upper case.
// A buffer of `*size` characters too small for it and its NUL (or none): ERROR_BUFFER_OVERFLOW,
// `*size` the characters needed with the NUL.
BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size);

DWORD WINAPI GetTickCount();
VOID WINAPI GetSystemTime(LPSYSTEMTIME systemTime);
VOID WINAPI GetLocalTime(LPSYSTEMTIME systemTime);
VOID WINAPI GetSystemTimeAsFileTime(LPFILETIME fileTime);
BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b);

UINT WINAPI SetErrorMode(UINT mode);

namespace zeq {

// The Windows version the programs of this process see: Windows XP (NT 5.1, build 2600,
// "Service Pack 2") unless ZEQ_WINDOWS_VERSION ("major.minor.build[.platform]") or this call
// says otherwise.
struct WindowsVersion {
    DWORD major = 5;
    DWORD minor = 1;
    DWORD build = 2600;
    DWORD platform = VER_PLATFORM_WIN32_NT;
    std::string servicePack = "Service Pack 2";
};
void SetWindowsVersion(const WindowsVersion& version);

}  // namespace zeq
