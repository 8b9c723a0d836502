#pragma once
// The common dialogs (comdlg32): the open-file dialog. A modal dialog with the folder shown, a
// list of its folders ("[name]", "[..]" to go up) and of the files the chosen filter lets
// through, the file name (several as "\"a\" \"b\""), the filters and Open and Cancel; a folder
// opens on a double click or when its name is entered. The scripted mode (scripted_ui.h, kind
// OpenFile) records the call (text: the title, caption: the folder it starts in, flags) and
// takes IDOK with the chosen paths (separated by '\n') or IDCANCEL.
#include "platform/ui/winuser.h"

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of description and patterns ("*.jpg; *.png"), each ended by a NUL
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1 for the first pair
    LPSTR lpstrFile;     // in: a file or folder to start at; out: the choice
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// TRUE with the choice in lpstrFile: one file as its full path; with OFN_ALLOWMULTISELECT
// several as the folder, then each name, each ended by a NUL, and a NUL after the last.
// nFileOffset is where the (first) name starts, nFileExtension where its extension starts (0
// for none or for several). FALSE when cancelled (CommDlgExtendedError 0) or when the choice
// does not fit nMaxFile (FNERR_BUFFERTOOSMALL, the size needed in the first two bytes).
BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn);
// The error of the calling thread's last common dialog.
DWORD WINAPI CommDlgExtendedError();
