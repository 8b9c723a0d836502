#pragma once
// The notification area (shell32's Shell_NotifyIconA). Each process's shell draws a taskbar of
// its own: a top-level window of class "Shell_TrayWnd" along the bottom of the screen, made on
// the first NIM_ADD and served by a thread of the shell, with a child of class "TrayNotifyWnd"
// at its right end that shows the process's icons (16 x 16, in the order added) and their tips.
// Mouse messages on an icon (moves, button downs, ups and double clicks) are posted to the
// icon's window as its callback message with wParam the icon id and lParam the mouse message.
//
// The icon a call gives is copied: the caller may destroy its own at once. The balloon fields
// (NIF_INFO) are not shown.
//
// A restart of the taskbar (RestartTaskbar: for tests, and when its display goes away) drops
// every icon, so NIM_MODIFY and NIM_DELETE fail until the icon is added again, and posts the
// registered message "TaskbarCreated" to every top-level window of the process.
#include <string>

#include "platform/ui/winuser.h"

inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;

inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;
inline constexpr UINT NIF_STATE = 0x00000008;
inline constexpr UINT NIF_INFO = 0x00000010;

struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    char szInfo[256];
    UINT uTimeout;
    char szInfoTitle[64];
    DWORD dwInfoFlags;
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;
// The size programs give in cbSize for this form of the structure: the size it has with 32-bit
// handles. cbSize may also be this build's own size of it.
inline constexpr DWORD NOTIFYICONDATAA_SIZE = 488;

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

namespace zeq::ui {

// Drops every icon, makes the taskbar anew and posts "TaskbarCreated".
void RestartTaskbar();
// Where the icon of (window, id) is shown, in screen coordinates; FALSE when it is not shown.
bool TrayIconRect(HWND window, UINT id, RECT* rect);
// The tip the icon of (window, id) shows; FALSE when it is not shown.
bool TrayIconTip(HWND window, UINT id, std::string* tip);

}  // namespace zeq::ui
