#include "platform/ui/system_command.h"

#include "platform/ui/hooks.h"
#include "platform/ui/menu_bar.h"

namespace zeq::ui {
namespace {

bool IsMove(UINT m) {
    return m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE;
}

bool IsLeftUp(UINT m) {
    return m == WM_LBUTTONUP || m == WM_NCLBUTTONUP;
}

// The window follows the cursor from `start` (screen) until the left button goes up; Escape puts
// it back. Messages other than the mouse's and the keys' are dispatched meanwhile.
void MoveLoop(HWND window, POINT start) {
    RECT origin{};
    if (IsZoomed(window) || !GetWindowRect(window, &origin) ||
        CallHooks(WH_CBT, HCBT_MOVESIZE, reinterpret_cast<WPARAM>(window),
                  reinterpret_cast<LPARAM>(&origin))) {
        return;
    }
    if (HWND parent = GetParent(window);
        parent && (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD)) {
        // A child moves in its parent's client coordinates.
        MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&origin), 2);
    }
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    SetCapture(window);
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) {
                PostQuitMessage(static_cast<int>(msg.wParam));
            }
            break;
        }
        if (IsMove(msg.message)) {
            SetWindowPos(window, nullptr, origin.left + msg.pt.x - start.x,
                         origin.top + msg.pt.y - start.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (IsLeftUp(msg.message)) {
            break;
        } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            SetWindowPos(window, nullptr, origin.left, origin.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        } else if (!(msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) &&
                   !(msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!IsWindow(window)) {
            return;
        }
    }
    if (GetCapture() == window) {
        ReleaseCapture();
    }
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace

LRESULT SystemCommand(HWND window, WPARAM command, LPARAM lParam) {
    if (CallHooks(WH_CBT, HCBT_SYSCOMMAND, command, lParam)) {
        return 0;
    }
    switch (command & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(window, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(window, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(window, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(window, SW_RESTORE);
            break;
        case SC_MOVE:
            MoveLoop(window, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            break;
        case SC_KEYMENU:
        case SC_MOUSEMENU:
            MenuBarCommand(window, command, lParam);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace zeq::ui
