#include "lib/classlib/SysInfo.h"

namespace {

// Classes of Windows 9x by build number (low 16 bits).
DWORD Win9xClass(DWORD build) {
    if (build <= 1080) return CSysInfo::kWin95;
    if (build <= 1111) return CSysInfo::kWin95OSR2;
    if (build <= 1500) return CSysInfo::kWin98;
    return CSysInfo::kWin95;
}

DWORD NtClass(DWORD major, DWORD minor) {
    switch (major) {
        case 3:
            return CSysInfo::kWinNT3;
        case 4:
            return CSysInfo::kWinNT4;
        case 5:
            return minor == 0 ? CSysInfo::kWin2000 : CSysInfo::kWinXP;
        default:
            return CSysInfo::kOtherVersion;
    }
}

}  // namespace

CSysInfo::CSysInfo() {
    GetWindowsDirectoryA(m_windowsDirectory, kDirectorySize);
    GetSystemDirectoryA(m_systemDirectory, kDirectorySize);
    m_osClass = ClassifyOs();
}

DWORD CSysInfo::GetOsVersion(DWORD* out) const {
    if (out != nullptr) {
        *out = m_osVersionDetail;
    }
    return m_osVersion;
}

DWORD CSysInfo::GetOsClass() const {
    return m_osClass;
}

DWORD CSysInfo::GetMajorVersion() {
    return GetVersion() & 0xFF;
}

DWORD CSysInfo::GetMinorVersion() {
    return (GetVersion() >> 8) & 0xFF;
}

// The platform and build come from GetVersionEx, major and minor version from GetVersion.
DWORD CSysInfo::ClassifyOs() {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(&info)) {
        return kOtherVersion;
    }
    const DWORD major = GetMajorVersion();
    const DWORD minor = GetMinorVersion();
    switch (info.dwPlatformId) {
        case VER_PLATFORM_WIN32_WINDOWS:
            if (major > 4 || (major == 4 && minor > 9)) {
                return kWinMe;
            }
            return Win9xClass(info.dwBuildNumber & 0xFFFF);
        case VER_PLATFORM_WIN32_NT:
            return NtClass(major, minor);
        default:
            return kOtherVersion;
    }
}
