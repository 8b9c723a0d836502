#pragma once
// The shell's calls on files (shell32): opening a program, document or URL, deleting into the
// user's recycle folder, and what the shell shows of a file (its small icon, type name and
// attributes).
#include <string>
#include <vector>

#include "platform/ui/winuser.h"
#include "platform/win32/files.h"  // MAX_PATH

// ---------------------------------------------------------------------------------------------
// ShellExecuteA: a program of the suite (a ".exe" path, or a bare name CreateProcessA finds)
// starts through CreateProcessA with the parameters and the working folder. Documents (files of
// drive C) and URLs (http, https, ftp, mailto) open with the desktop's xdg-open only when the
// machine's settings allow it (shell_open=on in machine.conf); otherwise they have no
// association. Every call is recorded (zeq::ui::ShellExecutions) and traced (tag "shell").
// The result is above 32 on success, else one of the SE_ERR_ values.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;

HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                               LPCSTR directory, INT show);

// ---------------------------------------------------------------------------------------------
// SHFileOperationA: FO_DELETE of the files and folders of pFrom (a list of paths, each ended by
// a NUL, the list by another NUL). With FOF_ALLOWUNDO each goes into the user's recycle folder
// ("C:\RECYCLER\<user>", mode 0700) under a name of its own, else it is deleted. No confirmation
// and no progress are shown (FOF_NOCONFIRMATION and FOF_SILENT are implied). 0 on success, else
// the Win32 error of the first path that failed (those before it are done). A path with a ".."
// component refuses the whole operation (ERROR_INVALID_NAME) before anything is touched; other
// operations are ERROR_INVALID_PARAMETER.
inline constexpr UINT FO_MOVE = 0x0001;
inline constexpr UINT FO_COPY = 0x0002;
inline constexpr UINT FO_DELETE = 0x0003;
inline constexpr UINT FO_RENAME = 0x0004;
inline constexpr WORD FOF_SILENT = 0x0004;
inline constexpr WORD FOF_NOCONFIRMATION = 0x0010;
inline constexpr WORD FOF_ALLOWUNDO = 0x0040;

struct SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;
    LPCSTR pTo;
    WORD fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
};
using LPSHFILEOPSTRUCTA = SHFILEOPSTRUCTA*;

int WINAPI SHFileOperationA(LPSHFILEOPSTRUCTA operation);

// ---------------------------------------------------------------------------------------------
// SHGetFileInfoA on a file or folder of drive C that exists (0 otherwise): the shell's own icon
// of its type (SHGFI_ICON, 16 x 16 with SHGFI_SMALLICON; the caller destroys it; an ".ico" file
// is its own icon), the type name ("File Folder", "Application", "Shortcut", "Icon", else "<EXT>
// File" or "File"), the attributes (SFGAO_FOLDER, SFGAO_FILESYSTEM, SFGAO_LINK for ".lnk"
// files). SHGFI_EXETYPE alone answers nonzero for an ".exe" file; SHGFI_ICONLOCATION names the
// file whose icon it is (the file itself for programs and icons, the shell otherwise).
struct SHFILEINFOA {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    CHAR szDisplayName[MAX_PATH];
    CHAR szTypeName[80];
};

inline constexpr UINT SHGFI_SMALLICON = 0x000000001;
inline constexpr UINT SHGFI_ICON = 0x000000100;
inline constexpr UINT SHGFI_DISPLAYNAME = 0x000000200;
inline constexpr UINT SHGFI_TYPENAME = 0x000000400;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x000000800;
inline constexpr UINT SHGFI_ICONLOCATION = 0x000001000;
inline constexpr UINT SHGFI_EXETYPE = 0x000002000;

inline constexpr DWORD SFGAO_LINK = 0x00010000;
inline constexpr DWORD SFGAO_FOLDER = 0x20000000;
inline constexpr DWORD SFGAO_FILESYSTEM = 0x40000000;

DWORD_PTR WINAPI SHGetFileInfoA(LPCSTR path, DWORD fileAttributes, SHFILEINFOA* info,
                                UINT infoSize, UINT flags);

namespace zeq::ui {

struct ShellExecution {
    std::string verb;
    std::string file;
    std::string parameters;
    std::string directory;
    int show = 0;
    INT_PTR result = 0;
    std::string opener;  // "process", "xdg-open", or empty when nothing was started
};
// The calls of this process, oldest first; cleared for tests.
std::vector<ShellExecution> ShellExecutions();
void ClearShellExecutions();

}  // namespace zeq::ui
