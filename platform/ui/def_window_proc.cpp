// The default window procedure: what a window does with a message its own procedure leaves.
#include <algorithm>
#include <cstring>

#include "platform/ui/window_manager.h"

namespace zeq::ui {
namespace {

bool SetTitle(HWND window, LPCSTR text) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return false;
    }
    w->title = (text && !IS_INTRESOURCE(text)) ? text : "";
    return true;
}

std::string Title(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    return w ? w->title : std::string();
}

// Copies as much of the title as fits with its terminator; answers the characters copied.
LRESULT CopyTitle(HWND window, WPARAM size, LPSTR buffer) {
    if (size == 0 || !buffer) {
        return 0;
    }
    const std::string title = Title(window);
    const size_t n = std::min<size_t>(title.size(), size - 1);
    std::memcpy(buffer, title.data(), n);
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            if (cs && cs->lpszName) {
                SetTitle(window, cs->lpszName);
            }
            return TRUE;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SETTEXT:
            return SetTitle(window, reinterpret_cast<LPCSTR>(lParam));
        case WM_GETTEXT:
            return CopyTitle(window, wParam, reinterpret_cast<LPSTR>(lParam));
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(Title(window).size());
        default:
            return 0;
    }
}
