#pragma once
// Windows paths of the Win32 calls: ANSI text in the process's code page, relative to the
// process's current directory, mapped onto the machine's drives.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace zeq::win32 {

// The absolute Windows form of a path (current directory and drive applied), UTF-16.
std::u16string AbsoluteWindowsPath(std::u16string_view path);
// The Linux path of a Windows path: ERROR_SUCCESS, ERROR_PATH_NOT_FOUND or ERROR_INVALID_NAME.
DWORD ToLinuxPath(LPCSTR path, std::filesystem::path& out);
// "\\.\..." and "\\?\...": device names that the system host serves.
bool IsDevicePath(LPCSTR path);

// The Win32 error of an errno of the file system.
DWORD ErrorFromErrno(int error);

// Copies text into a caller's buffer the Windows way: the length without the NUL when it fits,
// else the size needed with the NUL (nothing written).
DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD size);

}  // namespace zeq::win32
