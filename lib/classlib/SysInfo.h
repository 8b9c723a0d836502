#pragma once
// CSysInfo: the Windows and system directories and the class of the running Windows version.
// The two values GetOsVersion reports belong to the deriving class, which sets them.
#include "lib/classlib/BaseObject.h"
#include "platform/win32/windows.h"

class CSysInfo : public CBaseObject {
public:
    // Version classes of GetOsClass.
    static constexpr DWORD kWin95 = 0;          // also a 9x build above 1500
    static constexpr DWORD kWin95OSR2 = 1;      // 9x build 1081..1111
    static constexpr DWORD kWin98 = 2;          // 9x build 1112..1500
    static constexpr DWORD kWinMe = 3;          // 9x version above 4.9
    static constexpr DWORD kWinNT3 = 4;
    static constexpr DWORD kWinNT4 = 5;
    static constexpr DWORD kWin2000 = 6;
    static constexpr DWORD kWinXP = 7;          // NT 5.x, x > 0
    static constexpr DWORD kOtherVersion = 8;  // failure, another platform or NT version

    static constexpr DWORD kDirectorySize = 255;

    CSysInfo();

    // The first of the deriving class's two values; the second goes to `out` when given.
    virtual DWORD GetOsVersion(DWORD* out) const;

    DWORD GetOsClass() const;
    LPCSTR GetWindowsDir() const { return m_windowsDirectory; }
    LPCSTR GetSystemDir() const { return m_systemDirectory; }
    static DWORD GetMajorVersion();
    static DWORD GetMinorVersion();

protected:
    char m_windowsDirectory[kDirectorySize + 1] = {};
    char m_systemDirectory[kDirectorySize + 1] = {};
    DWORD m_osClass = kOtherVersion;
    DWORD m_osVersion = 0;
    DWORD m_osVersionDetail = 0;

private:
    static DWORD ClassifyOs();
};
