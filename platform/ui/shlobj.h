#pragma once
// The shell's folders and links (shell32): the special folders of the user, item lists of folder
// paths freed through the shell's allocator, the folder browser, and the shell link object that
// writes shortcut files.
//
// Special folders lie under drive C per user: "C:\Documents and Settings\<user>\SendTo" and
// "...\My Documents", where <user> is the Linux account the process runs as; they are made when
// first asked for (the user's folder mode 0700).
//
// Shortcut files are written in the shell-link binary format (a header, link information with
// the target's local path, then the strings: description, working folder, arguments and icon
// location in UTF-16): targets are Windows paths of the machine. IPersistFile::Save refuses a
// path with a ".." component (HRESULT_FROM_WIN32(ERROR_INVALID_NAME)) whatever the folder.
#include "platform/ui/objbase.h"
#include "platform/ui/winuser.h"
#include "platform/win32/files.h"  // MAX_PATH

// ---------------------------------------------------------------------------------------------
// Item lists: a sequence of items, each a 16-bit size (itself included) and its bytes, ended by
// a size of 0. The shell's lists name a folder by its Windows path.
struct SHITEMID {
    USHORT cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_SENDTO = 0x0009;

// The folder's item list, allocated by the shell's allocator: E_INVALIDARG for a folder that is
// not offered, HRESULT_FROM_WIN32 of the error when the folder cannot be made.
HRESULT WINAPI SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
// The path of a folder's item list into a buffer of MAX_PATH characters; FALSE for a list that
// names no folder of the file system.
BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);
// The shell's allocator (the task allocator), with a reference for the caller.
HRESULT WINAPI SHGetMalloc(IMalloc** allocator);

// ---------------------------------------------------------------------------------------------
// The folder browser: a modal dialog with a tree of the folders of drive C, OK and Cancel, the
// title above the tree and, with BIF_STATUSTEXT, a status line; the callback hears of its
// start and of each change of selection. The scripted mode (scripted_ui.h, kind FolderBrowser)
// records the call (text: the title, caption: the selection after BFFM_INITIALIZED, flags) and
// takes IDOK with a path (or the selection when the path is empty) or IDCANCEL.
using BFFCALLBACK = int (*)(HWND dialog, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;  // null: drive C
    LPSTR pszDisplayName;    // MAX_PATH characters: the chosen folder's name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOA = BROWSEINFOA*;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;

// To the callback: BFFM_INITIALIZED (lParam 0) once the dialog is made; BFFM_SELCHANGED with the
// new selection's item list (the callback's for the call only).
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
// To the dialog: the status line's text (lParam), and a selection by path (wParam TRUE, lParam
// the path) or by item list (wParam FALSE).
inline constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100;
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
inline constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;

// The chosen folder's item list (the caller frees it with the shell's allocator), or null when
// the user cancelled.
LPITEMIDLIST WINAPI SHBrowseForFolderA(LPBROWSEINFOA info);

// ---------------------------------------------------------------------------------------------
// The shell link object (CLSID_ShellLink) and its interfaces.
inline constexpr CLSID CLSID_ShellLink{0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellLinkA{0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Texts are ANSI in the process's code page, at most MAX_PATH characters (E_INVALIDARG beyond).
struct IShellLinkA : IUnknown {
    virtual HRESULT SetDescription(LPCSTR description) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR folder) = 0;
    virtual HRESULT SetArguments(LPCSTR arguments) = 0;
    virtual HRESULT SetShowCmd(int show) = 0;
    virtual HRESULT SetIconLocation(LPCSTR iconFile, int index) = 0;
    virtual HRESULT SetPath(LPCSTR target) = 0;

protected:
    ~IShellLinkA() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

// Save writes the link to the Windows path (UTF-16); null saves to the file it was last saved
// to with `remember` (E_INVALIDARG when there is none).
struct IPersistFile : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;

protected:
    ~IPersistFile() = default;
};
