#pragma once
// Property sheets (PropertySheetA): a dialog of pages behind a tab control, with OK, Cancel and
// (unless PSH_NOAPPLYNOW) Apply. Each page is a child dialog from its own template, made when it
// is first shown. The sheet asks its pages with WM_NOTIFY (a PSHNOTIFY from the sheet, the page's
// answer the message's result, DWLP_MSGRESULT for a dialog procedure):
// - PSN_SETACTIVE before a page shows;
// - PSN_KILLACTIVE before the current page is left (another tab, Ctrl+Tab, Ctrl+PageUp/PageDown,
//   PSM_SETCURSEL, OK, Apply): nonzero keeps it;
// - PSN_APPLY (lParam TRUE for OK) to every page made, in order, after the current page let go:
//   PSNRET_INVALID shows that page, PSNRET_INVALID_NOCHANGEPAGE keeps the current one, and
//   either keeps the sheet open;
// - PSN_QUERYCANCEL to the current page on Cancel (Escape, the close box): nonzero keeps the
//   sheet open; then PSN_RESET to every page made.
// Apply is enabled while a page said PSM_CHANGED and has not said PSM_UNCHANGED or been applied.
// A modal sheet answers 1 when pages were applied (OK, or Apply before), 0 when not, -1 when it
// cannot be made. A modeless sheet (PSH_MODELESS) answers its window; once OK or Cancel ended it,
// PSM_GETCURRENTPAGEHWND answers null and the program destroys it. Its message loop passes
// messages through PSM_ISDIALOGMESSAGE (PropSheet_IsDialogMessage).
#include "platform/ui/commctrl.h"

inline constexpr DWORD PSP_DEFAULT = 0x0000;
inline constexpr DWORD PSP_USETITLE = 0x0008;  // pszTitle (a text or a string id) names the tab
struct PROPSHEETPAGEA {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;  // of the template and of a title's string id
    LPCSTR pszTemplate;
    HICON hIcon;          // not drawn
    LPCSTR pszTitle;
    DLGPROC pfnDlgProc;   // WM_INITDIALOG's lParam: the sheet's copy of this structure
    LPARAM lParam;
};
using LPPROPSHEETPAGEA = PROPSHEETPAGEA*;
using LPCPROPSHEETPAGEA = const PROPSHEETPAGEA*;

inline constexpr DWORD PSH_DEFAULT = 0x0000;
inline constexpr DWORD PSH_PROPSHEETPAGE = 0x0008;  // ppsp is an array of nPages pages
inline constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
inline constexpr DWORD PSH_MODELESS = 0x0400;
struct PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;  // of a caption's string id
    HICON hIcon;          // not drawn
    LPCSTR pszCaption;    // a text or a string id
    UINT nPages;
    UINT nStartPage;
    LPCPROPSHEETPAGEA ppsp;
};
using LPCPROPSHEETHEADERA = const PROPSHEETHEADERA*;

INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA header);

inline constexpr UINT PSN_FIRST = 0U - 200U;
inline constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
inline constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
inline constexpr UINT PSN_APPLY = PSN_FIRST - 2;
inline constexpr UINT PSN_RESET = PSN_FIRST - 3;
inline constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;
inline constexpr LRESULT PSNRET_NOERROR = 0;
inline constexpr LRESULT PSNRET_INVALID = 1;
inline constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;
struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
};
using LPPSHNOTIFY = PSHNOTIFY*;

// The sheet's own controls.
inline constexpr int IDC_PROPSHEET_TAB = 0x3020;
inline constexpr int ID_APPLY_NOW = 0x3021;

inline constexpr UINT PSM_SETCURSEL = WM_USER + 101;  // wParam index: TRUE when it shows
inline constexpr UINT PSM_CHANGED = WM_USER + 104;    // wParam the page
inline constexpr UINT PSM_UNCHANGED = WM_USER + 109;  // wParam the page
inline constexpr UINT PSM_APPLY = WM_USER + 110;      // TRUE when every page applied
inline constexpr UINT PSM_SETTITLEA = WM_USER + 111;  // lParam a text or a string id
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;  // wParam PSBTN_: posted as its click
inline constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
inline constexpr UINT PSM_ISDIALOGMESSAGE = WM_USER + 117;  // lParam MSG*: TRUE when taken
inline constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
inline constexpr WPARAM PSBTN_OK = 3;
inline constexpr WPARAM PSBTN_APPLYNOW = 4;
inline constexpr WPARAM PSBTN_CANCEL = 5;

inline BOOL PropSheet_SetCurSel(HWND sheet, int index) {
    return static_cast<BOOL>(SendMessageA(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0));
}
inline void PropSheet_Changed(HWND sheet, HWND page) {
    SendMessageA(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}
inline void PropSheet_UnChanged(HWND sheet, HWND page) {
    SendMessageA(sheet, PSM_UNCHANGED, reinterpret_cast<WPARAM>(page), 0);
}
inline BOOL PropSheet_Apply(HWND sheet) { return static_cast<BOOL>(SendMessageA(sheet, PSM_APPLY, 0, 0)); }
inline void PropSheet_PressButton(HWND sheet, WPARAM button) { SendMessageA(sheet, PSM_PRESSBUTTON, button, 0); }
inline HWND PropSheet_GetTabControl(HWND sheet) {
    return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
}
inline BOOL PropSheet_IsDialogMessage(HWND sheet, LPMSG msg) {
    return static_cast<BOOL>(SendMessageA(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg)));
}
inline HWND PropSheet_GetCurrentPageHwnd(HWND sheet) {
    return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}
