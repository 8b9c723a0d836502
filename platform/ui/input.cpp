// Input from the mouse and the keyboard: events queued for the thread of their window, made into
// messages when the thread takes them; the capture; key states; key translation.
#include "platform/ui/input.h"

#include <cstdlib>
#include <utility>

#include "platform/ui/geometry.h"
#include "platform/ui/hooks.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/window_class.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/threads.h"

namespace zeq::ui {
namespace {

constexpr int kHitTestRounds = 8;  // windows a point passes through with HTTRANSPARENT at most
constexpr UINT kNonClientShift = WM_MOUSEMOVE - WM_NCMOUSEMOVE;

bool IsButtonDown(UINT m) {
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN;
}

bool IsMouse(UINT m) {
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
           (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK);
}

// The key a button message is about (0 for moves and the wheel), and whether it goes down.
int ButtonKey(UINT m, bool& down) {
    const UINT client = (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK) ? m + kNonClientShift : m;
    down = client == WM_LBUTTONDOWN || client == WM_LBUTTONDBLCLK || client == WM_RBUTTONDOWN ||
           client == WM_RBUTTONDBLCLK || client == WM_MBUTTONDOWN || client == WM_MBUTTONDBLCLK;
    switch (client) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return VK_LBUTTON;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
            return VK_RBUTTON;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
            return VK_MBUTTON;
        default:
            return 0;
    }
}

void SetKey(std::array<uint8_t, 256>& keys, int key, bool down) {
    if (down && !(keys[static_cast<size_t>(key)] & 0x80)) {
        keys[static_cast<size_t>(key)] ^= 0x01;
    }
    keys[static_cast<size_t>(key)] =
        static_cast<uint8_t>((keys[static_cast<size_t>(key)] & 0x01) | (down ? 0x80 : 0));
}

WPARAM MouseKeys(const std::array<uint8_t, 256>& keys) {
    WPARAM mk = 0;
    const std::pair<int, WPARAM> flags[] = {{VK_LBUTTON, MK_LBUTTON},
                                            {VK_RBUTTON, MK_RBUTTON},
                                            {VK_MBUTTON, MK_MBUTTON},
                                            {VK_SHIFT, MK_SHIFT},
                                            {VK_CONTROL, MK_CONTROL}};
    for (const auto& [key, flag] : flags) {
        if (keys[static_cast<size_t>(key)] & 0x80) {
            mk |= flag;
        }
    }
    return mk;
}

// The thread's key state follows the message it takes.
void FollowKeys(ThreadQueue& q, const MSG& m) {
    bool down = false;
    if (const int key = ButtonKey(m.message, down)) {
        SetKey(q.keys, key, down);
    } else if (m.message >= WM_KEYDOWN && m.message <= WM_SYSKEYUP && m.message != WM_CHAR) {
        SetKey(q.keys, static_cast<int>(m.wParam & 0xFF),
               m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN);
    }
}

// Set-1 scan codes of the keys a US keyboard has, by virtual key.
BYTE ScanCode(BYTE vk, bool& extended) {
    static const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const BYTE firsts[] = {0x10, 0x1E, 0x2C};
    extended = vk == VK_LEFT || vk == VK_UP || vk == VK_RIGHT || vk == VK_DOWN || vk == VK_DELETE ||
               vk == VK_APPS || vk == VK_HOME || vk == VK_END || vk == VK_PRIOR || vk == VK_NEXT;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            if (rows[r][i] == vk) {
                return static_cast<BYTE>(firsts[r] + i);
            }
        }
    }
    if (vk >= '1' && vk <= '9') {
        return static_cast<BYTE>(0x02 + vk - '1');
    }
    if (vk >= VK_F1 && vk <= VK_F10) {
        return static_cast<BYTE>(0x3B + vk - VK_F1);
    }
    switch (vk) {
        case '0':
            return 0x0B;
        case VK_ESCAPE:
            return 0x01;
        case VK_BACK:
            return 0x0E;
        case VK_TAB:
            return 0x0F;
        case VK_RETURN:
            return 0x1C;
        case VK_CONTROL:
            return 0x1D;
        case VK_SHIFT:
            return 0x2A;
        case VK_MENU:
            return 0x38;
        case VK_SPACE:
            return 0x39;
        case VK_CAPITAL:
            return 0x3A;
        case VK_HOME:
            return 0x47;
        case VK_UP:
            return 0x48;
        case VK_PRIOR:
            return 0x49;
        case VK_END:
            return 0x4F;
        case VK_NEXT:
            return 0x51;
        case VK_LEFT:
            return 0x4B;
        case VK_RIGHT:
            return 0x4D;
        case VK_DOWN:
            return 0x50;
        case VK_DELETE:
            return 0x53;
        case VK_APPS:
            return 0x5D;
        default:
            return 0;
    }
}

// The character a key makes with the key state (US layout), 0 for none.
int CharOf(int vk, const std::array<uint8_t, 256>& keys) {
    const bool shift = keys[VK_SHIFT] & 0x80;
    const bool ctrl = keys[VK_CONTROL] & 0x80;
    const bool caps = keys[VK_CAPITAL] & 0x01;
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl) {
            return vk - 'A' + 1;
        }
        return (shift != caps) ? vk : vk - 'A' + 'a';
    }
    if (ctrl) {
        return 0;
    }
    if (vk >= '0' && vk <= '9') {
        return shift ? ")!@#$%^&*("[vk - '0'] : vk;
    }
    struct Oem {
        int vk;
        char plain;
        char shifted;
    };
    static const Oem oem[] = {{0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'},
                              {0xBD, '-', '_'}, {0xBE, '.', '>'}, {0xBF, '/', '?'},
                              {0xC0, '`', '~'}, {0xDB, '[', '{'}, {0xDC, '\\', '|'},
                              {0xDD, ']', '}'}, {0xDE, '\'', '"'}};
    for (const Oem& o : oem) {
        if (o.vk == vk) {
            return shift ? o.shifted : o.plain;
        }
    }
    switch (vk) {
        case VK_SPACE:
            return ' ';
        case VK_RETURN:
            return '\r';
        case VK_TAB:
            return '\t';
        case VK_BACK:
            return '\b';
        case VK_ESCAPE:
            return 0x1B;
        default:
            return 0;
    }
}

enum class Cooked { Deliver, Drop, Moved };

// Under the lock: hands the event to another thread's queue.
void MoveEvent(InputEvent e, HWND to, Window& target) {
    e.window = to;
    e.cooked.reset();
    target.queue->input.push_back(std::move(e));
    target.queue->Arrived(QS_MOUSEBUTTON);
}

// Without the lock. Hit-tests the event's window (passing HTTRANSPARENT on to the window below);
// Moved when the event now belongs to another thread.
Cooked HitTest(ThreadQueue& q, InputEvent& e, HWND& window, int& hit) {
    const Window* skip = nullptr;
    for (int round = 0; round < kHitTestRounds; ++round) {
        hit = static_cast<int>(SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(e.pt.x, e.pt.y)));
        if (hit != HTTRANSPARENT) {
            return Cooked::Deliver;
        }
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window, false);
        skip = w.get();
        Window* below = w ? WindowAt(e.pt, true, skip) : nullptr;
        if (!below) {
            return Cooked::Drop;
        }
        if (below->queue.get() != &q) {
            MoveEvent(e, below->handle, *below);
            return Cooked::Moved;
        }
        window = below->handle;
    }
    return Cooked::Deliver;
}

// The double click a button-down makes with the click before it, if it does.
UINT DoubleClick(ThreadQueue& q, HWND window, UINT message, const InputEvent& e, bool client) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window, false);
    const bool wanted = !client || (w && (w->windowClass->style & CS_DBLCLKS));
    const LastClick& last = q.lastClick;
    const bool pair = wanted && last.window == window && last.message == message &&
                      e.time - last.time <= GetDoubleClickTime() &&
                      std::abs(e.pt.x - last.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                      std::abs(e.pt.y - last.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    if (pair) {
        q.lastClick = LastClick{};
        return message + 2;  // ..BUTTONDOWN to ..BUTTONDBLCLK
    }
    q.lastClick = LastClick{window, message, e.time, e.pt};
    return message;
}

// On a click into a window whose top-level window is not the thread's active foreground window:
// WM_MOUSEACTIVATE, and activation when it asks for it. True when the click is eaten.
bool ActivateOnClick(ThreadQueue& q, HWND window, int hit, UINT rawMessage) {
    HWND top = nullptr;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window, false);
        if (!w) {
            return true;
        }
        top = TopLevelOf(*w).handle;
        if (q.active == top && ForegroundQueue().get() == &q) {
            return false;
        }
    }
    const LRESULT ma = SendMessageA(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                    MAKELPARAM(hit, rawMessage));
    if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) {
        Activate(q, top, WA_CLICKACTIVE);
    }
    return ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT;
}

Cooked CookMouse(ThreadQueue& q, InputEvent& e) {
    HWND window = e.window;
    bool captured = false;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> capture = WindowOf(Input().capture, false);
        if (capture && e.message != WM_MOUSEWHEEL) {
            captured = true;
            window = capture->handle;
            if (capture->queue.get() != &q) {
                MoveEvent(e, window, *capture);
                return Cooked::Moved;
            }
        }
        if (!WindowOf(window, false)) {
            return Cooked::Drop;
        }
    }
    if (e.message == WM_MOUSEWHEEL) {
        e.cooked = MSG{window, WM_MOUSEWHEEL, e.wParam, MAKELPARAM(e.pt.x, e.pt.y), e.time, e.pt};
        return Cooked::Deliver;
    }
    int hit = HTCLIENT;
    if (!captured) {
        const Cooked c = HitTest(q, e, window, hit);
        if (c != Cooked::Deliver) {
            return c;
        }
    }
    if (hit == HTERROR) {
        SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                     MAKELPARAM(static_cast<WORD>(HTERROR), e.message));
        return Cooked::Drop;
    }
    const bool client = hit == HTCLIENT;
    UINT message = client ? e.message : e.message - kNonClientShift;
    bool eat = false;
    if (IsButtonDown(e.message)) {
        message = DoubleClick(q, window, message, e, client);
        eat = ActivateOnClick(q, window, hit, e.message);
    }
    if (!captured) {
        SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                     MAKELPARAM(hit, e.message));
    }
    if (eat) {
        return Cooked::Drop;
    }
    LPARAM lParam = MAKELPARAM(e.pt.x, e.pt.y);
    WPARAM wParam = static_cast<WPARAM>(hit);
    if (client) {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window, false);
        const POINT c = w ? ClientScreenOrigin(*w) : POINT{};
        lParam = MAKELPARAM(e.pt.x - c.x, e.pt.y - c.y);
        wParam = e.wParam;
    }
    e.hitTest = hit;
    e.cooked = MSG{window, message, wParam, lParam, e.time, e.pt};
    return Cooked::Deliver;
}

// A key goes to the window that has the focus when the thread reads it, so that a key typed
// right after one that moves the focus reaches the new focus; without a focus, to the window it
// was typed into.
HWND KeyTarget(const ThreadQueue& q, HWND typedInto) {
    UserGuard lk(UserLock());
    return q.focus ? q.focus : typedInto;
}

Cooked Cook(ThreadQueue& q, InputEvent& e) {
    if (IsMouse(e.message)) {
        return CookMouse(q, e);
    }
    e.window = KeyTarget(q, e.window);
    if (!IsWindow(e.window)) {
        return Cooked::Drop;
    }
    e.cooked = MSG{e.window, e.message, e.wParam, e.lParam, e.time, e.pt};
    return Cooked::Deliver;
}

// Under the lock: the event with that serial in the queue's input, or end.
std::deque<InputEvent>::iterator FindEvent(ThreadQueue& q, uint64_t serial) {
    for (auto it = q.input.begin(); it != q.input.end(); ++it) {
        if (it->serial == serial) {
            return it;
        }
    }
    return q.input.end();
}

// Without the lock. False when a hook dropped the message.
bool PassHooks(const InputEvent& e, const MSG& m, bool remove) {
    const int code = remove ? HC_ACTION : HC_NOREMOVE;
    if (IsMouse(m.message)) {
        if (!HasHooks(WH_MOUSE)) {
            return true;
        }
        MOUSEHOOKSTRUCT info{e.pt, m.hwnd, static_cast<UINT>(e.hitTest), 0};
        return CallHooks(WH_MOUSE, code, m.message, reinterpret_cast<LPARAM>(&info)) == 0 ||
               !remove;
    }
    return !HasHooks(WH_KEYBOARD) || CallHooks(WH_KEYBOARD, code, m.wParam, m.lParam) == 0 ||
           !remove;
}

void Queue(InputEvent e, Window& target, DWORD kind) {
    ThreadQueue& q = *target.queue;
    e.serial = Input().nextSerial++;
    e.window = target.handle;
    if (e.message == WM_MOUSEMOVE && !q.input.empty()) {
        InputEvent& last = q.input.back();
        if (last.message == WM_MOUSEMOVE && !last.cooked && last.window == e.window &&
            last.wParam == e.wParam) {
            last.pt = e.pt;
            last.time = e.time;
            return;  // moves coalesce
        }
    }
    q.input.push_back(std::move(e));
    q.Arrived(kind);
}

void InjectMouse(UINT message, WPARAM wheel) {
    UserGuard lk(UserLock());
    SystemInput& in = Input();
    bool down = false;
    if (const int key = ButtonKey(message, down)) {
        SetKey(in.keys, key, down);
    }
    Window* target = nullptr;
    if (message == WM_MOUSEWHEEL) {
        std::shared_ptr<ThreadQueue> fg = ForegroundQueue();
        if (fg) {
            std::shared_ptr<Window> w = WindowOf(fg->focus ? fg->focus : fg->active, false);
            target = w.get();
        }
    } else if (std::shared_ptr<Window> capture = WindowOf(in.capture, false)) {
        target = capture.get();
    } else {
        target = WindowAt(in.cursor, true);
    }
    if (!target || (!target->parent && (target->style & WS_DISABLED))) {
        return;  // the desktop, or a disabled window: nobody takes it
    }
    InputEvent e{};
    e.message = message;
    e.wParam = MouseKeys(in.keys) | (wheel << 16);
    e.pt = in.cursor;
    e.time = GetTickCount();
    Queue(std::move(e), *target, message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON);
}

}  // namespace

SystemInput& Input() {
    static auto* input = new SystemInput;
    return *input;
}

std::shared_ptr<ThreadQueue> ForegroundQueue() {
    return Input().foreground.lock();
}

void ForgetWindow(Window& window) {
    SystemInput& in = Input();
    if (in.capture == window.handle) {
        in.capture = nullptr;
    }
    ThreadQueue& q = *window.queue;
    if (q.active == window.handle) {
        q.active = nullptr;
    }
    if (q.focus == window.handle) {
        q.focus = nullptr;
    }
    std::erase_if(q.input, [&](const InputEvent& e) { return e.window == window.handle; });
}

bool TakeInput(ThreadQueue& q, const MessageFilter& filter, bool remove, MSG& msg) {
    for (;;) {
        InputEvent e{};
        bool cook = false;
        bool found = false;
        {
            UserGuard lk(UserLock());
            for (const InputEvent& candidate : q.input) {
                if (!candidate.cooked) {
                    e = candidate;
                    cook = true;
                    break;
                }
                if (filter.Matches(candidate.cooked->hwnd, candidate.cooked->message)) {
                    e = candidate;
                    found = true;
                    break;
                }
            }
        }
        if (cook) {
            const Cooked c = Cook(q, e);
            UserGuard lk(UserLock());
            auto it = FindEvent(q, e.serial);
            if (it != q.input.end()) {
                if (c == Cooked::Deliver) {
                    *it = e;
                } else {
                    q.input.erase(it);
                }
            }
            continue;
        }
        if (!found) {
            return false;
        }
        const bool keep = PassHooks(e, *e.cooked, remove);
        UserGuard lk(UserLock());
        auto it = FindEvent(q, e.serial);
        if (it == q.input.end()) {
            continue;
        }
        if (!keep || remove) {
            q.input.erase(it);
        }
        if (!keep) {
            continue;
        }
        if (remove) {
            FollowKeys(q, *e.cooked);
        }
        msg = *e.cooked;
        return true;
    }
}

void InjectMouseMove(int x, int y) {
    {
        UserGuard lk(UserLock());
        Input().cursor = POINT{x, y};
    }
    InjectMouse(WM_MOUSEMOVE, 0);
}

void InjectMouseButton(int button, bool down) {
    UINT message = 0;
    switch (button) {
        case VK_LBUTTON:
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case VK_RBUTTON:
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case VK_MBUTTON:
            message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        default:
            return;
    }
    InjectMouse(message, 0);
}

void InjectMouseWheel(int delta) {
    InjectMouse(WM_MOUSEWHEEL, static_cast<WORD>(static_cast<int16_t>(delta)));
}

void InjectClick(int x, int y, int button) {
    InjectMouseMove(x, y);
    InjectMouseButton(button, true);
    InjectMouseButton(button, false);
}

void InjectKey(BYTE key, bool down) {
    UserGuard lk(UserLock());
    SystemInput& in = Input();
    const bool wasDown = (in.keys[key] & 0x80) != 0;
    SetKey(in.keys, key, down);
    std::shared_ptr<ThreadQueue> fg = ForegroundQueue();
    std::shared_ptr<Window> target =
        fg ? WindowOf(fg->focus ? fg->focus : fg->active, false) : nullptr;
    if (!target) {
        return;
    }
    const bool alt = (in.keys[VK_MENU] & 0x80) != 0;
    const bool ctrl = (in.keys[VK_CONTROL] & 0x80) != 0;
    // Alt combinations, F10 and keys without a focus window are system keys.
    const bool system = (alt && !ctrl) || key == VK_F10 || key == VK_MENU || !fg->focus;
    bool extended = false;
    const BYTE scan = ScanCode(key, extended);
    InputEvent e{};
    e.message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    e.wParam = key;
    e.lParam = static_cast<LPARAM>(1u | (static_cast<uint32_t>(scan) << 16) |
                                   (extended ? 1u << 24 : 0) | (alt ? 1u << 29 : 0) |
                                   (wasDown ? 1u << 30 : 0) | (down ? 0 : 1u << 31));
    e.pt = in.cursor;
    e.time = GetTickCount();
    Queue(std::move(e), *target, QS_KEY);
}

}  // namespace zeq::ui

using namespace zeq::ui;

SHORT WINAPI GetKeyState(int key) {
    UserGuard lk(UserLock());
    ThreadQueue* q = CurrentQueue();
    if (!q || key < 0 || key > 255) {
        return 0;
    }
    const uint8_t state = q->keys[static_cast<size_t>(key)];
    return static_cast<SHORT>(((state & 0x80) ? 0xFF80 : 0) | (state & 0x01));
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UserGuard lk(UserLock());
    *point = Input().cursor;
    return TRUE;
}

HWND WINAPI SetCapture(HWND window) {
    HWND previous = nullptr;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w || w->queue.get() != CurrentQueue()) {
            return nullptr;
        }
        previous = std::exchange(Input().capture, window);
    }
    if (previous && previous != window) {
        SendMessageA(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    }
    return previous;
}

BOOL WINAPI ReleaseCapture() {
    HWND previous = nullptr;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(Input().capture, false);
        if (w && w->queue.get() == CurrentQueue()) {
            previous = std::exchange(Input().capture, nullptr);
        }
    }
    if (previous) {
        SendMessageA(previous, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

HWND WINAPI GetCapture() {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(Input().capture, false);
    return w && w->queue.get() == CurrentQueue() ? w->handle : nullptr;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg || msg->message < WM_KEYDOWN || msg->message > WM_SYSKEYUP ||
        msg->message == WM_CHAR) {
        return FALSE;
    }
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) {
        return TRUE;
    }
    int ch = 0;
    {
        UserGuard lk(UserLock());
        if (ThreadQueue* q = CurrentQueue()) {
            ch = CharOf(static_cast<int>(msg->wParam & 0xFF), q->keys);
        }
    }
    if (ch) {
        PostMessageA(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                     static_cast<WPARAM>(ch), msg->lParam);
    }
    return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
    UserGuard lk(UserLock());
    ThreadQueue* q = CurrentQueue();
    return q ? std::exchange(q->cursor, cursor) : nullptr;
}

HCURSOR WINAPI GetCursor() {
    UserGuard lk(UserLock());
    ThreadQueue* q = CurrentQueue();
    return q ? q->cursor : nullptr;
}
