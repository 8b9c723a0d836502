// Activation, focus and enabling.
#include <utility>

#include "platform/ui/hooks.h"
#include "platform/ui/input.h"
#include "platform/ui/window_directory.h"
#include "platform/win32/threads.h"

namespace zeq::ui {
namespace {

std::vector<HWND> TopLevelWindowsOf(const ThreadQueue* q) {
    std::vector<HWND> out;
    for (const auto& w : TopLevelWindows()) {
        if (w->queue.get() == q && w->state == WindowState::Alive) {
            out.push_back(w->handle);
        }
    }
    return out;
}

WPARAM ActivateParam(WPARAM how, HWND window) {
    return MAKEWPARAM(how, IsIconic(window) ? 1 : 0);
}

}  // namespace

bool Activate(ThreadQueue& q, HWND window, WPARAM how, bool zorder) {
    HWND old = nullptr;
    std::shared_ptr<ThreadQueue> oldForeground;
    {
        UserGuard lk(UserLock());
        if (window) {
            std::shared_ptr<Window> w = WindowOf(window);
            if (!w) {
                return false;
            }
            window = TopLevelOf(*w).handle;
        }
        old = q.active;
        oldForeground = ForegroundQueue();
        if (old == window && oldForeground.get() == &q) {
            return true;
        }
    }
    if (window && q.ThreadId() == GetCurrentThreadId()) {
        CBTACTIVATESTRUCT info{how == WA_CLICKACTIVE, old};
        if (CallHooks(WH_CBT, HCBT_ACTIVATE, reinterpret_cast<WPARAM>(window),
                      reinterpret_cast<LPARAM>(&info))) {
            return false;
        }
    }
    HWND oldFocusElsewhere = nullptr;
    HWND oldActiveElsewhere = nullptr;
    {
        UserGuard lk(UserLock());
        q.active = window;
        if (oldForeground && oldForeground.get() != &q) {
            // The thread that had the foreground keeps no active or focus window.
            oldActiveElsewhere = std::exchange(oldForeground->active, nullptr);
            oldFocusElsewhere = std::exchange(oldForeground->focus, nullptr);
        }
        if (window) {
            Input().foreground = q.weak_from_this();
        } else if (oldForeground.get() == &q) {
            Input().foreground.reset();  // the thread has no active window left: the desktop has it
        }
    }
    if (window && zorder) {
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    // Windows of other threads hear of it without this thread waiting for them (they may be waiting
    // for this one).
    for (HWND deactivated : {old, oldActiveElsewhere}) {
        if (deactivated && deactivated != window && IsWindow(deactivated)) {
            SendWithoutWaiting(deactivated, WM_NCACTIVATE, FALSE, 0);
            SendWithoutWaiting(deactivated, WM_ACTIVATE, ActivateParam(WA_INACTIVE, deactivated),
                               reinterpret_cast<LPARAM>(window));
        }
    }
    if (oldFocusElsewhere && IsWindow(oldFocusElsewhere)) {
        SendWithoutWaiting(oldFocusElsewhere, WM_KILLFOCUS, 0, 0);
    }
    if (window && oldForeground.get() != &q) {
        std::vector<HWND> losing;
        std::vector<HWND> gaining;
        {
            UserGuard lk(UserLock());
            losing = TopLevelWindowsOf(oldForeground.get());
            gaining = TopLevelWindowsOf(&q);
        }
        const DWORD oldThread = oldForeground ? oldForeground->ThreadId() : 0;
        for (HWND h : losing) {
            SendWithoutWaiting(h, WM_ACTIVATEAPP, FALSE, static_cast<LPARAM>(q.ThreadId()));
        }
        for (HWND h : gaining) {
            SendWithoutWaiting(h, WM_ACTIVATEAPP, TRUE, static_cast<LPARAM>(oldThread));
        }
    }
    if (window) {
        SendWithoutWaiting(window, WM_NCACTIVATE, TRUE, 0);
        SendWithoutWaiting(window, WM_ACTIVATE, ActivateParam(how, window),
                           reinterpret_cast<LPARAM>(old));
    } else {
        HWND focus = nullptr;
        {
            UserGuard lk(UserLock());
            focus = std::exchange(q.focus, nullptr);
        }
        if (focus && IsWindow(focus)) {
            SendWithoutWaiting(focus, WM_KILLFOCUS, 0, 0);
        }
    }
    return true;
}

}  // namespace zeq::ui

using namespace zeq::ui;

HWND WINAPI SetActiveWindow(HWND window) {
    ThreadQueue* q = nullptr;
    HWND old = nullptr;
    {
        UserGuard lk(UserLock());
        q = CurrentQueue();
        if (!q || (window && !WindowOf(window))) {
            return nullptr;
        }
        old = q->active;
    }
    return Activate(*q, window, WA_ACTIVE) ? old : nullptr;
}

HWND WINAPI GetActiveWindow() {
    UserGuard lk(UserLock());
    ThreadQueue* q = CurrentQueue();
    return q ? q->active : nullptr;
}

BOOL WINAPI SetForegroundWindow(HWND window) {
    if (IsForeignWindow(window)) {
        return AskAbout(window, PortOp::Foreground).value_or(0) != 0;
    }
    std::shared_ptr<ThreadQueue> q;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        q = w->queue;
    }
    return Activate(*q, window, WA_ACTIVE);
}

HWND WINAPI GetForegroundWindow() {
    UserGuard lk(UserLock());
    std::shared_ptr<ThreadQueue> fg = ForegroundQueue();
    return fg ? fg->active : nullptr;
}

HWND WINAPI SetFocus(HWND window) {
    ThreadQueue* q = nullptr;
    HWND top = nullptr;
    HWND old = nullptr;
    {
        UserGuard lk(UserLock());
        q = CurrentQueue();
        if (!q) {
            return nullptr;
        }
        old = q->focus;
        if (window) {
            std::shared_ptr<Window> w = WindowOf(window);
            if (!w || w->queue.get() != q) {
                return nullptr;
            }
            for (const Window* p = w.get(); p; p = p->parent) {
                if (p->style & (WS_MINIMIZE | WS_DISABLED)) {
                    return nullptr;
                }
            }
            top = TopLevelOf(*w).handle;
        }
    }
    if (window && CallHooks(WH_CBT, HCBT_SETFOCUS, reinterpret_cast<WPARAM>(window),
                            reinterpret_cast<LPARAM>(old))) {
        return nullptr;
    }
    if (top && GetActiveWindow() != top && !Activate(*q, top, WA_ACTIVE)) {
        return nullptr;
    }
    // Activation may have moved the focus meanwhile: the window losing it now is told.
    HWND losing = nullptr;
    {
        UserGuard lk(UserLock());
        losing = q->focus;
        if (losing == window) {
            return old;
        }
        q->focus = window;
    }
    if (losing && IsWindow(losing)) {
        SendMessageA(losing, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    }
    if (window && GetFocus() == window) {
        SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(losing), 0);
    }
    return old;
}

HWND WINAPI GetFocus() {
    UserGuard lk(UserLock());
    ThreadQueue* q = CurrentQueue();
    return q ? q->focus : nullptr;
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
    bool wasDisabled = false;
    bool holdsFocus = false;
    bool otherThread = false;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        otherThread = w->queue.get() != CurrentQueue();
    }
    if (otherThread) {
        // The window's own thread changes its state (a dialog on a reader thread disables its
        // owner this way).
        return static_cast<BOOL>(SendMessageA(window, kEnableWindowMessage, enable ? TRUE : FALSE, 0));
    }
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (wasDisabled == !enable) {
            return wasDisabled;
        }
        std::shared_ptr<Window> focus = WindowOf(w->queue->focus, false);
        holdsFocus = focus && focus == w;  // a child keeps it (a dialog's owner is disabled around it)
    }
    if (!enable) {
        SendMessageA(window, WM_CANCELMODE, 0, 0);
        if (holdsFocus) {
            SetFocus(nullptr);
        }
        if (GetCapture() == window) {
            ReleaseCapture();
        }
    }
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return FALSE;
        }
        w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
    }
    SendMessageA(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    return w && !(w->style & WS_DISABLED);
}
