// The notification area: the taskbar the shell of the process draws, its icons and their
// callback messages.
#include "platform/ui/tray.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/trace.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/window_manager.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui {
namespace {

const TraceTag kTrayTag("ui.tray");

constexpr char kTaskbarClass[] = "Shell_TrayWnd";
constexpr char kNotifyClass[] = "TrayNotifyWnd";
constexpr int kTaskbarHeight = 30;
constexpr int kIconSize = 16;
constexpr int kIconPitch = 20;  // an icon and the gap after it
constexpr int kNotifyMargin = 4;
// Messages of the taskbar's own windows.
constexpr UINT kIconsChanged = WM_USER + 1;  // to the notify window: lay the icons out again
constexpr UINT kRestart = WM_USER + 2;       // to the taskbar: make itself anew

struct TrayIcon {
    HWND window = nullptr;
    UINT id = 0;
    UINT callback = 0;  // 0: no NIF_MESSAGE
    HICON icon = nullptr;  // the tray's own copy
    std::string tip;
};

struct Tray {
    std::mutex lock;  // guards the icons; never held across a window call
    std::vector<TrayIcon> icons;
    HWND bar = nullptr;     // the taskbar's windows, made on the shell's thread
    HWND notify = nullptr;
    HWND tips = nullptr;
};

Tray& TheTray() {
    static auto* tray = new Tray;
    return *tray;
}

HICON CopyOfIcon(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) {
        return nullptr;
    }
    HICON copy = CreateIconIndirect(&info);
    DeleteObject(info.hbmMask);
    if (info.hbmColor) {
        DeleteObject(info.hbmColor);
    }
    return copy;
}

RECT IconRectInNotify(size_t index) {
    const int x = kNotifyMargin + static_cast<int>(index) * kIconPitch;
    const int y = (kTaskbarHeight - 4 - kIconSize) / 2;
    return RECT{x, y, x + kIconSize, y + kIconSize};
}

int NotifyWidth(size_t icons) {
    return 2 * kNotifyMargin + static_cast<int>(std::max<size_t>(icons, 1)) * kIconPitch;
}

// The icons' tools of the tip window and the notify window's place at the right of the bar.
void LayOut(HWND notify) {
    Tray& t = TheTray();
    std::vector<TrayIcon> icons;
    {
        std::lock_guard lk(t.lock);
        for (const TrayIcon& i : t.icons) {
            icons.push_back(TrayIcon{i.window, i.id, i.callback, nullptr, i.tip});
        }
    }
    RECT bar{};
    GetClientRect(GetParent(notify), &bar);
    const int width = NotifyWidth(icons.size());
    MoveWindow(notify, bar.right - width - 2, 2, width, kTaskbarHeight - 4, TRUE);
    const LRESULT tools = SendMessageA(t.tips, TTM_GETTOOLCOUNT, 0, 0);
    for (LRESULT i = 0; i < tools; ++i) {
        TOOLINFOA tool{sizeof(TOOLINFOA), 0, notify, static_cast<UINT_PTR>(i), {}, nullptr, nullptr, 0, nullptr};
        SendMessageA(t.tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
    for (size_t i = 0; i < icons.size(); ++i) {
        TOOLINFOA tool{sizeof(TOOLINFOA), TTF_SUBCLASS, notify, i, IconRectInNotify(i), nullptr,
                       icons[i].tip.data(), 0, nullptr};
        SendMessageA(t.tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // Drawn before the caller goes on, so what it changed is on the screen.
    RedrawWindow(GetParent(notify), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void PaintIcons(HWND notify) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(notify, &ps);
    Tray& t = TheTray();
    {
        std::lock_guard lk(t.lock);
        for (size_t i = 0; i < t.icons.size(); ++i) {
            const RECT r = IconRectInNotify(i);
            if (t.icons[i].icon) {
                DrawIconEx(dc, r.left, r.top, t.icons[i].icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
            }
        }
    }
    EndPaint(notify, &ps);
}

bool IsMouseMessage(UINT message) {
    return message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK;
}

// A mouse message on an icon goes to the icon's window as its callback message.
void TellIcon(LPARAM at, UINT message) {
    const int x = static_cast<short>(LOWORD(at));
    const int y = static_cast<short>(HIWORD(at));
    Tray& t = TheTray();
    HWND window = nullptr;
    UINT id = 0;
    UINT callback = 0;
    {
        std::lock_guard lk(t.lock);
        for (size_t i = 0; i < t.icons.size(); ++i) {
            const RECT r = IconRectInNotify(i);
            if (x >= r.left - 2 && x < r.right + 2 && y >= 0 && y < kTaskbarHeight) {
                window = t.icons[i].window;
                id = t.icons[i].id;
                callback = t.icons[i].callback;
                break;
            }
        }
    }
    if (window && callback) {
        PostMessageA(window, callback, id, message);
    }
}

LRESULT CALLBACK NotifyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsMouseMessage(message)) {
        TellIcon(lParam, message);
        return 0;
    }
    switch (message) {
        case kIconsChanged:
            LayOut(window);
            return 0;
        case WM_PAINT:
            PaintIcons(window);
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

void MakeTaskbar();

LRESULT CALLBACK TaskbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kRestart:
            DestroyWindow(window);
            MakeTaskbar();
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_CLOSE:
            return 0;  // the shell's own window: nobody closes it
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// On the shell's thread: the taskbar along the bottom of the screen, shown without activation.
void MakeTaskbar() {
    Tray& t = TheTray();
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HWND bar = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kTaskbarClass, "", WS_POPUP | WS_CLIPCHILDREN,
                               0, height - kTaskbarHeight, width, kTaskbarHeight, nullptr, nullptr,
                               nullptr, nullptr);
    HWND notify = CreateWindowExA(0, kNotifyClass, "", WS_CHILD | WS_VISIBLE, 0, 2,
                                  NotifyWidth(0), kTaskbarHeight - 4, bar, nullptr, nullptr, nullptr);
    HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                0, 0, 0, 0, bar, nullptr, nullptr, nullptr);
    {
        std::lock_guard lk(t.lock);
        t.bar = bar;
        t.notify = notify;
        t.tips = tips;
    }
    SetWindowPos(bar, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    LayOut(notify);
    ZEQ_TRACE(kTrayTag, "taskbar %p", static_cast<void*>(bar));
}

void RegisterShellClasses() {
    WNDCLASSA bar{};
    bar.lpfnWndProc = TaskbarProc;
    bar.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    bar.lpszClassName = kTaskbarClass;
    RegisterClassA(&bar);
    WNDCLASSA notify{};
    notify.style = CS_DBLCLKS;
    notify.lpfnWndProc = NotifyProc;
    notify.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    notify.lpszClassName = kNotifyClass;
    RegisterClassA(&notify);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
}

// The shell's thread: makes the taskbar and runs its windows for as long as the process lives.
void ShellThread(std::promise<void>* ready) {
    RegisterShellClasses();
    MakeTaskbar();
    ready->set_value();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The taskbar's notify window, made with the shell's thread on first use.
HWND Notify() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::promise<void> ready;
        std::thread(ShellThread, &ready).detach();
        ready.get_future().wait();
    });
    std::lock_guard lk(TheTray().lock);
    return TheTray().notify;
}

// Under the tray's lock: the fields of `data` its flags name.
void Take(TrayIcon& icon, const NOTIFYICONDATAA& data) {
    if (data.uFlags & NIF_MESSAGE) {
        icon.callback = data.uCallbackMessage;
    }
    if (data.uFlags & NIF_ICON) {
        if (icon.icon) {
            DestroyIcon(icon.icon);
        }
        icon.icon = CopyOfIcon(data.hIcon);
    }
    if (data.uFlags & NIF_TIP) {
        icon.tip.assign(data.szTip, strnlen(data.szTip, sizeof data.szTip));
    }
}

// Under the tray's lock.
bool Change(Tray& t, DWORD message, const NOTIFYICONDATAA& data) {
    auto it = std::find_if(t.icons.begin(), t.icons.end(), [&](const TrayIcon& i) {
        return i.window == data.hWnd && i.id == data.uID;
    });
    switch (message) {
        case NIM_ADD:
            if (it != t.icons.end()) {
                return false;
            }
            t.icons.push_back(TrayIcon{data.hWnd, data.uID, 0, nullptr, {}});
            Take(t.icons.back(), data);
            return true;
        case NIM_MODIFY:
            if (it == t.icons.end()) {
                return false;
            }
            Take(*it, data);
            return true;
        case NIM_DELETE:
            if (it == t.icons.end()) {
                return false;
            }
            if (it->icon) {
                DestroyIcon(it->icon);
            }
            t.icons.erase(it);
            return true;
        default:
            return false;
    }
}

}  // namespace

void RestartTaskbar() {
    HWND notify = Notify();
    Tray& t = TheTray();
    HWND bar = nullptr;
    {
        std::lock_guard lk(t.lock);
        for (TrayIcon& i : t.icons) {
            if (i.icon) {
                DestroyIcon(i.icon);
            }
        }
        t.icons.clear();
        bar = t.bar;
    }
    if (notify) {
        SendMessageA(bar, kRestart, 0, 0);
    }
    const UINT created = RegisterWindowMessageA("TaskbarCreated");
    {
        std::lock_guard lk(t.lock);
        bar = t.bar;
    }
    // Every top-level window of the process but the taskbar.
    std::vector<HWND> windows;
    {
        UserGuard lk(UserLock());
        for (const auto& w : TopLevelWindows()) {
            if (w->handle != bar) {
                windows.push_back(w->handle);
            }
        }
    }
    for (HWND w : windows) {
        PostMessageA(w, created, 0, 0);
    }
    ZEQ_TRACE(kTrayTag, "taskbar restarted");
}

bool TrayIconRect(HWND window, UINT id, RECT* rect) {
    HWND notify = Notify();
    Tray& t = TheTray();
    std::lock_guard lk(t.lock);
    for (size_t i = 0; i < t.icons.size(); ++i) {
        if (t.icons[i].window == window && t.icons[i].id == id && rect) {
            *rect = IconRectInNotify(i);
            MapWindowPoints(notify, nullptr, reinterpret_cast<POINT*>(rect), 2);
            return true;
        }
    }
    return false;
}

bool TrayIconTip(HWND window, UINT id, std::string* tip) {
    Tray& t = TheTray();
    std::lock_guard lk(t.lock);
    for (const TrayIcon& icon : t.icons) {
        if (icon.window == window && icon.id == id) {
            *tip = icon.tip;
            return true;
        }
    }
    return false;
}

}  // namespace zeq::ui

using namespace zeq::ui;

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
    if (!data || (data->cbSize != NOTIFYICONDATAA_SIZE && data->cbSize != sizeof(NOTIFYICONDATAA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (message == NIM_ADD && !IsWindow(data->hWnd)) {
        return FALSE;
    }
    HWND notify = Notify();
    bool done = false;
    {
        Tray& t = TheTray();
        std::lock_guard lk(t.lock);
        done = Change(t, message, *data);
    }
    if (done && notify) {
        SendMessageA(notify, kIconsChanged, 0, 0);
    }
    return done;
}
