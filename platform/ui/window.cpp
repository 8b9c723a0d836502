// Windows: creation and destruction, window longs and subclassing, show state and title.
#include <cstring>
#include <utility>

#include "platform/ui/display.h"
#include "platform/ui/hooks.h"
#include "platform/ui/region.h"
#include "platform/ui/standard_controls.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_directory.h"

namespace zeq::ui {
namespace {

int DefaultPosition(int value) {
    return value == CW_USEDEFAULT ? 0 : value;
}

// Makes and links the window; null with the last error when the class, the parent or a handle
// cannot be had.
std::shared_ptr<Window> NewWindow(const CREATESTRUCTA& cs) {
    UserGuard lk(UserLock());
    auto w = std::make_shared<Window>();
    w->windowClass = FindClass(cs.lpszClass, cs.hInstance);
    if (!w->windowClass) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    std::shared_ptr<Window> parent;
    if (cs.hwndParent && !(parent = WindowOf(cs.hwndParent))) {
        return nullptr;
    }
    w->style = static_cast<DWORD>(cs.style);
    if (w->style & WS_CHILD) {
        if (!parent) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        w->parent = parent.get();
        w->id = reinterpret_cast<LONG_PTR>(cs.hMenu);
    } else if (parent) {
        const Window* root = parent.get();
        while (root->parent) {
            root = root->parent;
        }
        w->owner = root->handle;
    }
    if (!(w->style & WS_CHILD)) {
        w->menu = cs.hMenu;
    }
    ThreadQueue* queue = CurrentQueue();
    if (!queue) {
        return nullptr;
    }
    w->queue = queue->shared_from_this();
    w->exStyle = cs.dwExStyle;
    w->instance = cs.hInstance;
    w->proc = w->windowClass->proc;
    w->extra.assign(static_cast<size_t>(w->windowClass->windowExtra), 0);
    w->rect.left = DefaultPosition(cs.x);
    w->rect.top = DefaultPosition(cs.y);
    w->rect.right = w->rect.left + DefaultPosition(cs.cx);
    w->rect.bottom = w->rect.top + DefaultPosition(cs.cy);
    return LinkWindow(w) ? w : nullptr;
}

bool Alive(const std::shared_ptr<Window>& w) {
    UserGuard lk(UserLock());
    return w->state != WindowState::Dead;
}

// The windows owned by the window, then WM_DESTROY down the tree.
void SendDestroy(const std::shared_ptr<Window>& w) {
    std::vector<std::shared_ptr<Window>> children;
    {
        UserGuard lk(UserLock());
        children = w->children;
    }
    SendMessageA(w->handle, WM_DESTROY, 0, 0);
    for (const auto& child : children) {
        if (Alive(child)) {
            SendDestroy(child);
        }
    }
}

// WM_NCDESTROY up the tree, each window freed after its own.
void SendNcDestroy(const std::shared_ptr<Window>& w) {
    std::vector<std::shared_ptr<Window>> children;
    {
        UserGuard lk(UserLock());
        children = w->children;
    }
    for (const auto& child : children) {
        SendNcDestroy(child);
    }
    SendMessageA(w->handle, WM_NCDESTROY, 0, 0);
    HMENU menu = nullptr;
    {
        UserGuard lk(UserLock());
        menu = std::exchange(w->menu, nullptr);
        FreeWindow(*w);
    }
    if (menu) {
        DestroyMenu(menu);  // the window's menu goes with it
    }
}

std::vector<HWND> OwnedWindows(HWND owner, const ThreadQueue* queue) {
    std::vector<HWND> owned;
    for (const auto& w : TopLevelWindows()) {
        if (w->owner == owner && w->queue.get() == queue) {
            owned.push_back(w->handle);
        }
    }
    return owned;
}

// The window's long at a negative index; false for an unknown index.
bool ReadLong(const Window& w, int index, LONG_PTR& value) {
    switch (index) {
        case GWLP_WNDPROC:
            value = reinterpret_cast<LONG_PTR>(w.proc);
            return true;
        case GWLP_HINSTANCE:
            value = reinterpret_cast<LONG_PTR>(w.instance);
            return true;
        case GWLP_HWNDPARENT:
            value = reinterpret_cast<LONG_PTR>(w.parent ? w.parent->handle : w.owner);
            return true;
        case GWLP_ID:
            value = w.id;
            return true;
        case GWL_STYLE:
            value = static_cast<LONG>(w.style);
            return true;
        case GWL_EXSTYLE:
            value = static_cast<LONG>(w.exStyle);
            return true;
        case GWLP_USERDATA:
            value = w.userData;
            return true;
        default:
            return false;
    }
}

bool WriteLong(Window& w, int index, LONG_PTR value) {
    switch (index) {
        case GWLP_WNDPROC:
            if (!value) {
                return false;
            }
            w.proc = reinterpret_cast<WNDPROC>(value);
            return true;
        case GWLP_HINSTANCE:
            w.instance = reinterpret_cast<HINSTANCE>(value);
            return true;
        case GWLP_HWNDPARENT:
            // A child keeps its parent; an owner must be a window (or none).
            if (w.parent || (value != 0 && !WindowOf(reinterpret_cast<HWND>(value), false))) {
                return false;
            }
            w.owner = reinterpret_cast<HWND>(value);
            return true;
        case GWLP_ID:
            w.id = value;
            return true;
        case GWL_STYLE:
            w.style = static_cast<DWORD>(value);
            return true;
        case GWL_EXSTYLE:
            w.exStyle = static_cast<DWORD>(value);
            return true;
        case GWLP_USERDATA:
            w.userData = value;
            return true;
        default:
            return false;
    }
}

// The extra bytes at a non-negative index, or null (ERROR_INVALID_INDEX).
uint8_t* ExtraAt(Window& w, int index) {
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w.extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return nullptr;
    }
    return w.extra.data() + index;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    RegisterSystemClasses();
    if (!(style & WS_CHILD)) {
        ConnectDisplayFromEnvironment();  // the screen on $DISPLAY, from the first top-level window
    }
    CREATESTRUCTA cs{param,      instance,  menu,
                     parent,     height,    width,
                     y,          x,         static_cast<LONG>(style & ~WS_VISIBLE),
                     windowName, className, exStyle};
    std::shared_ptr<Window> w = NewWindow(cs);
    if (!w) {
        return nullptr;
    }
    const HWND h = w->handle;
    cs.style = static_cast<LONG>(style);  // the procedure sees the style asked for
    CBT_CREATEWNDA cbt{&cs, HWND_TOP};
    if (CallHooks(WH_CBT, HCBT_CREATEWND, reinterpret_cast<WPARAM>(h),
                  reinterpret_cast<LPARAM>(&cbt))) {
        UserGuard lk(UserLock());
        FreeWindow(*w);
        return nullptr;
    }
    if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        SendMessageA(h, WM_NCDESTROY, 0, 0);
        UserGuard lk(UserLock());
        FreeWindow(*w);
        return nullptr;
    }
    RECT client = w->rect;
    SendMessageA(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    {
        UserGuard lk(UserLock());
        w->client = OffsetRect(client, -w->rect.left, -w->rect.top);
    }
    if (SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    // Children hear of their size and place at once; top-level windows when they are first shown.
    if ((style & WS_CHILD) && Alive(w)) {
        SendSizeAndMove(h);
    }
    if ((style & WS_VISIBLE) && Alive(w)) {
        ShowWindow(h, SW_SHOW);
    }
    return Alive(w) ? h : nullptr;
}

BOOL WINAPI DestroyWindow(HWND window) {
    std::shared_ptr<Window> w;
    std::vector<HWND> owned;
    {
        UserGuard lk(UserLock());
        w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        if (w->queue.get() != CurrentQueue()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->state != WindowState::Alive) {
            return TRUE;  // already on its way
        }
    }
    if (CallHooks(WH_CBT, HCBT_DESTROYWND, reinterpret_cast<WPARAM>(window), 0)) {
        return FALSE;
    }
    // A visible window is hidden first (which hands activation on), and the focus leaves it.
    if (IsWindowVisible(window)) {
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    HWND focusTo = nullptr;
    bool moveFocus = false;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> focus = WindowOf(w->queue->focus, false);
        if (focus && (focus == w || IsDescendant(*w, *focus))) {
            moveFocus = true;
            focusTo = w->parent ? w->parent->handle : nullptr;
        }
    }
    if (moveFocus) {
        SetFocus(focusTo);
    }
    {
        UserGuard lk(UserLock());
        if (w->state != WindowState::Alive) {
            return TRUE;
        }
        w->state = WindowState::Destroying;
        w->style &= ~WS_VISIBLE;
        owned = OwnedWindows(window, w->queue.get());
    }
    if (GetCapture() == window) {
        ReleaseCapture();
    }
    for (HWND o : owned) {
        DestroyWindow(o);
    }
    SendDestroy(w);
    SendNcDestroy(w);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window) {
    if (IsForeignWindow(window)) {
        const DWORD error = GetLastError();
        const bool there = AskAbout(window, PortOp::IsWindow).has_value();
        SetLastError(error);
        return there;
    }
    UserGuard lk(UserLock());
    return WindowOf(window, false) != nullptr;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index) {
    if (IsForeignWindow(window)) {
        return static_cast<LONG_PTR>(AskAbout(window, PortOp::GetLong, static_cast<UINT>(index)).value_or(0));
    }
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return 0;
    }
    LONG_PTR value = 0;
    if (index < 0) {
        if (!ReadLong(*w, index, value)) {
            SetLastError(ERROR_INVALID_INDEX);
        }
    } else if (const uint8_t* p = ExtraAt(*w, index)) {
        std::memcpy(&value, p, sizeof value);
    }
    return value;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return 0;
    }
    LONG_PTR previous = 0;
    if (index >= 0) {
        if (uint8_t* p = ExtraAt(*w, index)) {
            std::memcpy(&previous, p, sizeof previous);
            std::memcpy(p, &value, sizeof value);
        }
        return previous;
    }
    if (!ReadLong(*w, index, previous)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    if (!WriteLong(*w, index, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return previous;
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam,
                               LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

BOOL WINAPI IsWindowVisible(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window, false);
    if (!w) {
        return FALSE;
    }
    for (const Window* p = w.get(); p; p = p->parent) {
        if (!(p->style & WS_VISIBLE)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
    return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (!buffer || size <= 0) {
        return 0;
    }
    buffer[0] = 0;
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size),
                                         reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthA(HWND window) {
    return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}
