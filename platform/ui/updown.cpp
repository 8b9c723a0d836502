// The up-down control ("msctls_updown32"): two arrows that step a position through a range,
// faster the longer one is held, with a buddy window that can show the position.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/win32/sysinfo.h"

namespace zeq::ui {
namespace {

// WM_TIMER checks for this id, and rearming with the same id replaces the running timer, so the
// first wait of 500 ms turns into repeats of 100 ms.
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatMs = 500;
constexpr UINT kRepeatMs = 100;

class UpDown;

// With UDS_ARROWKEYS the buddy is subclassed: its up and down keys step the control. Each
// subclassed buddy maps to its control and the procedure it had before.
struct ArrowKeyBuddy {
    // Kept as a handle, not a pointer: BuddyProc looks the object up through ControlOf for each
    // arrow key and passes the key on if there is none.
    HWND updown;
    WNDPROC previous;
};
// Guards g_buddies. It is not recursive, so BuddyProc copies its entry and lets go before it steps
// the control or calls the previous procedure, as either can send the buddy further messages.
std::mutex g_buddiesLock;
std::map<HWND, ArrowKeyBuddy> g_buddies;

LRESULT CALLBACK BuddyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Mouse presses, timer ticks and buddy keys all end in Step, which reads m_held for the direction
// and m_pressedAt for the speed, so both must be set before it is called.
class UpDown : public Control {
public:
    UpDown(HWND window, const CREATESTRUCTA&) : Control(window) {}
    ~UpDown() override { Unhook(); }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;
    // An up or down key in the buddy: one step, accelerated while the key repeats.
    void Key(WPARAM key, LPARAM flags);

private:
    bool Horizontal() const { return (Style() & UDS_HORZ) != 0; }
    // Which arrow a point is on: +1 the one towards the upper end, -1 the other.
    int ArrowAt(POINT p) const;
    // One step of the held arrow: UDN_DELTAPOS (which may refuse it), the new position, the
    // parent's scroll message and the buddy's text.
    void Step();
    void SetPos(int pos);
    LRESULT GetPos();
    void ShowInBuddy();
    void Attach(HWND buddy);
    void Hook();
    void Unhook();
    void Paint(HDC dc) override;

    // Either end may be the larger, so code that limits a position sorts the two first; std::clamp
    // needs its low bound not above its high one.
    int m_lower = 100;  // the classic default range runs from 100 down to 0
    int m_upper = 0;
    int m_pos = 0;
    HWND m_buddy = nullptr;
    std::vector<UDACCEL> m_accel{{0, 1}, {2, 5}, {5, 20}};
    int m_held = 0;  // the arrow pressed, 0: none
    DWORD m_pressedAt = 0;
};

int UpDown::ArrowAt(POINT p) const {
    const RECT c = Client();
    // Halves meet at the midpoint, as in Paint: in a vertical control 20 high, y = 9 gives +1 and
    // y = 10 gives -1.
    return Horizontal() ? (p.x >= (c.left + c.right) / 2 ? 1 : -1)
                        : (p.y < (c.top + c.bottom) / 2 ? 1 : -1);
}

void UpDown::Step() {
    // Unsigned subtraction stays right when the tick count wraps to zero during a hold.
    const DWORD heldSeconds = (GetTickCount() - m_pressedAt) / 1000;
    UINT increment = 1;
    // The last entry whose time has been reached wins, so entries need ascending nSec. With the
    // default table, 3 seconds held passes 0 and 2 but not 5, giving an increment of 5.
    for (const UDACCEL& a : m_accel) {
        if (heldSeconds >= a.nSec) {
            increment = a.nInc;
        }
    }
    // The arrow towards the upper end moves towards it, whichever way the range runs.
    const int direction = m_upper >= m_lower ? m_held : -m_held;
    // In the default range, 100 down to 0, the +1 arrow gives a delta of -1, which moves the
    // position towards 0.
    NMUPDOWN info{{}, m_pos, direction * static_cast<int>(increment)};
    if (Notify(info.hdr, UDN_DELTAPOS)) {
        return;  // refused
    }
    const int low = std::min(m_lower, m_upper);
    const int high = std::max(m_lower, m_upper);
    // Reads the delta back from info, so a change made to it during the notification takes effect.
    int pos = m_pos + info.iDelta;
    // Wrapping lands on the opposite end and drops the excess: in 0 to 10, 9 plus 5 becomes 0.
    // Without UDS_WRAP the clamp below stops it at 10.
    if (Style() & UDS_WRAP) {
        pos = pos > high ? low : pos < low ? high : pos;
    }
    SetPos(std::clamp(pos, low, high));
    // Sent after SetPos, so the buddy's text is already updated when the parent hears of the step.
    // Only the low 16 bits of the position fit in the message.
    SendMessageA(Parent(), Horizontal() ? WM_HSCROLL : WM_VSCROLL,
                 MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(m_pos)),
                 reinterpret_cast<LPARAM>(Window()));
}

void UpDown::SetPos(int pos) {
    m_pos = pos;
    ShowInBuddy();
}

void UpDown::ShowInBuddy() {
    if (!m_buddy || !(Style() & UDS_SETBUDDYINT)) {
        return;
    }
    // Widened before std::abs because the lowest int has no positive counterpart in int. The sign
    // is added apart, so grouping counts digits only.
    const std::string digits = std::to_string(std::abs(static_cast<long long>(m_pos)));
    const bool grouped = !(Style() & UDS_NOTHOUSANDS);
    std::string text = m_pos < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: 1234567 gets one at i = 4
        // with 3 left and at i = 1 with 6 left, giving 1,234,567.
        if (grouped && i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    SetWindowTextA(m_buddy, text.c_str());
}

// With a buddy showing the position, its text is the position (high word set when it is none).
LRESULT UpDown::GetPos() {
    if (m_buddy && (Style() & UDS_SETBUDDYINT)) {
        char text[32]{};
        GetWindowTextA(m_buddy, text, sizeof text);
        std::string digits;
        for (const char* p = text; *p; ++p) {
            if (*p != ',') {
                digits += *p;
            }
        }
        char* end = nullptr;
        const long value = std::strtol(digits.c_str(), &end, 10);
        // Text that is empty or has anything left after the number is no position; m_pos then
        // keeps its old value.
        if (digits.empty() || *end) {
            return MAKELONG(static_cast<WORD>(m_pos), 1);
        }
        // Reading also stores: a typed 250 in a range of 0 to 100 makes m_pos 100, while the
        // buddy's text stays as typed.
        m_pos = std::clamp(static_cast<int>(value), std::min(m_lower, m_upper),
                           std::max(m_lower, m_upper));
    }
    return MAKELONG(static_cast<WORD>(m_pos), 0);
}

void UpDown::Key(WPARAM key, LPARAM flags) {
    constexpr LPARAM kRepeated = 1 << 30;
    // Bit 30 is set when the key was already down, so only the first press restarts the clock and
    // auto-repeat builds up the held time.
    if (!(flags & kRepeated)) {
        m_pressedAt = GetTickCount();
    }
    m_held = key == VK_UP ? 1 : -1;
    Step();
    m_held = 0;
}

void UpDown::Hook() {
    if (!m_buddy || !(Style() & UDS_ARROWKEYS)) {
        return;
    }
    // Held over both the swap and the map entry, so a message reaching BuddyProc in between waits
    // until the previous procedure is recorded.
    std::lock_guard lk(g_buddiesLock);
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(m_buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BuddyProc)));
    g_buddies[m_buddy] = ArrowKeyBuddy{Window(), previous};
}

void UpDown::Unhook() {
    std::lock_guard lk(g_buddiesLock);
    const auto it = g_buddies.find(m_buddy);
    // The entry may belong to another control, or be gone because the buddy was destroyed first;
    // in both cases there is nothing of ours to restore.
    if (it == g_buddies.end() || it->second.updown != Window()) {
        return;
    }
    SetWindowLongPtrA(m_buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second.previous));
    g_buddies.erase(it);
}

LRESULT CALLBACK BuddyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ArrowKeyBuddy buddy{};
    {
        std::lock_guard lk(g_buddiesLock);
        const auto it = g_buddies.find(window);
        if (it == g_buddies.end()) {
            return DefWindowProcA(window, message, wParam, lParam);
        }
        buddy = it->second;
        // This is the last message a window gets. The entry goes so that a reused handle can't
        // match it, and the copy still forwards the message below.
        if (message == WM_NCDESTROY) {
            g_buddies.erase(it);
        }
    }
    if (message == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN)) {
        if (auto* updown = static_cast<UpDown*>(ControlOf(buddy.updown))) {
            updown->Key(wParam, lParam);
            return 0;
        }
    }
    return CallWindowProcA(buddy.previous, window, message, wParam, lParam);
}

// A buddy on the side the style names: the control sits at its edge, the buddy narrower.
void UpDown::Attach(HWND buddy) {
    // Has to come before m_buddy changes, since Unhook finds the old entry by it.
    Unhook();
    m_buddy = buddy;
    Hook();
    if (!buddy || !(Style() & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) {
        ShowInBuddy();
        return;
    }
    RECT b{};
    GetWindowRect(buddy, &b);
    // GetWindowRect gives screen coordinates, but MoveWindow takes a child's position relative to
    // its parent.
    MapWindowPoints(nullptr, GetParent(buddy), reinterpret_cast<POINT*>(&b), 2);
    RECT self{};
    GetWindowRect(Window(), &self);
    const int width = self.right - self.left;
    const bool right = (Style() & UDS_ALIGNRIGHT) != 0;
    // For a buddy spanning 10 to 110 and a control 20 wide, right alignment leaves the buddy 10 to
    // 90 and the control 90 to 110; left alignment gives 30 to 110 and 10 to 30.
    MoveWindow(buddy, right ? b.left : b.left + width, b.top, b.right - b.left - width,
               b.bottom - b.top, TRUE);
    MoveWindow(Window(), right ? b.right - width : b.left, b.top, width, b.bottom - b.top, TRUE);
    ShowInBuddy();
}

void UpDown::Paint(HDC dc) {
    const RECT c = Client();
    const bool horizontal = Horizontal();
    const RECT first = horizontal ? RECT{c.left, c.top, (c.left + c.right) / 2, c.bottom}
                                  : RECT{c.left, c.top, c.right, (c.top + c.bottom) / 2};
    const RECT second = horizontal ? RECT{first.right, c.top, c.right, c.bottom}
                                   : RECT{c.left, first.bottom, c.right, c.bottom};
    // The first half is the arrow towards the upper end (up, or right when horizontal).
    const std::pair<RECT, int> halves[] = {{first, horizontal ? -1 : 1},
                                           {second, horizontal ? 1 : -1}};
    for (const auto& [r, arrow] : halves) {
        FillSystem(dc, r, COLOR_3DFACE);
        DrawEdgeOf(dc, r, m_held == arrow ? Edge::ButtonPushed : Edge::Button);
        const Arrow glyph = horizontal ? (arrow > 0 ? Arrow::Right : Arrow::Left)
                                       : (arrow > 0 ? Arrow::Up : Arrow::Down);
        DrawArrowGlyph(dc, r, glyph, GetSysColor(Enabled() ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
}

LRESULT UpDown::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            if (Style() & UDS_AUTOBUDDY) {
                Attach(GetWindow(Window(), GW_HWNDPREV));
            }
            return 0;
        case WM_LBUTTONDOWN:
        // In a window class that reports double clicks, the second of two quick presses arrives as
        // this message and has to step too.
        case WM_LBUTTONDBLCLK:
            // Capture brings the button's release here even when the pointer has left the control.
            SetCapture(Window());
            m_held = ArrowAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            m_pressedAt = GetTickCount();
            Step();
            SetTimer(Window(), kRepeatTimer, kFirstRepeatMs, nullptr);
            Invalidate();
            return 0;
        case WM_TIMER:
            // A tick already queued can still arrive after KillTimer, so m_held is checked as
            // well.
            if (wParam == kRepeatTimer && m_held) {
                Step();
                SetTimer(Window(), kRepeatTimer, kRepeatMs, nullptr);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (m_held) {
                // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight back here;
                // that nested call then does nothing, and the parent gets a single SB_ENDSCROLL.
                m_held = 0;
                KillTimer(Window(), kRepeatTimer);
                if (message == WM_LBUTTONUP) {
                    ReleaseCapture();
                }
                SendMessageA(Parent(), Horizontal() ? WM_HSCROLL : WM_VSCROLL,
                             MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(m_pos)),
                             reinterpret_cast<LPARAM>(Window()));
                Invalidate();
            }
            return 0;
        case UDM_SETRANGE:
            // The cast through short keeps the sign: a word of 0xFFFF becomes -1, not 65535.
            m_upper = static_cast<short>(LOWORD(lParam));
            m_lower = static_cast<short>(HIWORD(lParam));
            return 0;
        case UDM_GETRANGE:
            return MAKELONG(static_cast<WORD>(m_upper), static_cast<WORD>(m_lower));
        case UDM_SETRANGE32:
            m_lower = static_cast<int>(wParam);
            m_upper = static_cast<int>(lParam);
            return 0;
        case UDM_GETRANGE32:
            if (auto* low = reinterpret_cast<int*>(wParam)) {
                *low = m_lower;
            }
            if (auto* high = reinterpret_cast<int*>(lParam)) {
                *high = m_upper;
            }
            return 0;
        case UDM_SETPOS:
        case UDM_SETPOS32: {
            const int old = m_pos;
            const int pos = message == UDM_SETPOS ? static_cast<short>(LOWORD(lParam))
                                                  : static_cast<int>(lParam);
            SetPos(std::clamp(pos, std::min(m_lower, m_upper), std::max(m_lower, m_upper)));
            return old;
        }
        case UDM_GETPOS:
            return GetPos();
        case UDM_GETPOS32:
            // Called for its effect on m_pos, which it refreshes from the buddy; its own result
            // holds only 16 bits of the position.
            GetPos();
            return m_pos;
        case UDM_SETBUDDY: {
            const HWND old = m_buddy;
            Attach(reinterpret_cast<HWND>(wParam));
            return reinterpret_cast<LRESULT>(old);
        }
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(m_buddy);
        case UDM_SETACCEL: {
            const auto* accel = reinterpret_cast<const UDACCEL*>(lParam);
            // An empty table is refused and the current one stays in force.
            if (!accel || wParam == 0) {
                return FALSE;
            }
            m_accel.assign(accel, accel + wParam);
            return TRUE;
        }
        case UDM_GETACCEL: {
            auto* out = reinterpret_cast<UDACCEL*>(lParam);
            const size_t n = std::min<size_t>(wParam, m_accel.size());
            if (out) {
                std::copy_n(m_accel.begin(), n, out);
            }
            // Returns the full count even when fewer entries were copied, so a caller can learn
            // the size needed by passing no buffer.
            return static_cast<LRESULT>(m_accel.size());
        }
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK UpDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<UpDown>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
