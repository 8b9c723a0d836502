// The default window procedure: what a window does with a message its own procedure leaves.
#include <algorithm>
#include <cstring>

#include "platform/ui/dc.h"
#include "platform/ui/input.h"
#include "platform/ui/menu_bar.h"
#include "platform/ui/non_client.h"
#include "platform/ui/system_command.h"
#include "platform/ui/window_class.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui {
namespace {

// Null or an integer resource value in place of a string stores an empty title rather than being
// read as text. False means the handle has no window. Nothing is repainted here: WM_SETTEXT does
// that afterwards, when the lock is free again.
bool SetTitle(HWND window, LPCSTR text) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return false;
    }
    w->title = (text && !IS_INTRESOURCE(text)) ? text : "";
    return true;
}

// Answers a copy made under the lock, so callers can use it after the lock is gone. A missing
// window reads as an empty title.
std::string Title(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    return w ? w->title : std::string();
}

// Copies as much of the title as fits with its terminator; answers the characters copied.
LRESULT CopyTitle(HWND window, WPARAM size, LPSTR buffer) {
    // With size 0 there is no room even for the terminator, so the buffer stays untouched.
    if (size == 0 || !buffer) {
        return 0;
    }
    const std::string title = Title(window);
    // One place is kept for the terminator: "Hello" into a size of 4 gives n = min(5, 3) = 3, so
    // the buffer gets "Hel" and a zero and the answer is 3.
    const size_t n = std::min<size_t>(title.size(), size - 1);
    std::memcpy(buffer, title.data(), n);
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

HWND ParentOf(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window, false);
    return w && w->parent ? w->parent->handle : nullptr;
}

// WS_CAPTION is two style bits together, so the whole mask is compared; a window with just a
// border has one of them and no caption.
bool HasCaption(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window, false);
    return w && (w->style & WS_CAPTION) == WS_CAPTION && VisibleChain(*w);
}

// Answers 0 when the class has no brush, which tells the sender that the background is still to be
// erased.
LRESULT EraseBackground(HWND window, HDC dc) {
    const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(window, GCLP_HBRBACKGROUND));
    RECT client{};
    if (!brush || !GetClientRect(window, &client)) {
        return 0;
    }
    FillRect(dc, &client, brush);
    return 1;
}

bool IsButtonDown(UINT m) {
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN;
}

LRESULT SetCursorFor(HWND window, WPARAM wParam, LPARAM lParam) {
    if (HWND parent = ParentOf(window);
        parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) {
        return TRUE;
    }
    // The hit code is signed: HTERROR is -2 and arrives as 0xFFFE in the low word, so without the
    // cast to short it would never match.
    const int hit = static_cast<short>(LOWORD(lParam));
    if (hit == HTERROR) {
        // The high word is the mouse message behind the request. The beep is for presses; mere
        // movement stays silent.
        if (IsButtonDown(HIWORD(lParam))) {
            MessageBeep(MB_OK);
        }
        return FALSE;
    }
    if (hit == HTCLIENT) {
        const auto cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(window, GCLP_HCURSOR));
        if (!cursor) {
            return FALSE;
        }
        SetCursor(cursor);
        return TRUE;
    }
    // Opposite edges and opposite corners share a shape, since they size along the same line.
    // Other hits, such as the caption, keep the arrow.
    LPCSTR shape = IDC_ARROW;
    switch (hit) {
        case HTLEFT:
        case HTRIGHT:
            shape = IDC_SIZEWE;
            break;
        case HTTOP:
        case HTBOTTOM:
            shape = IDC_SIZENS;
            break;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            shape = IDC_SIZENWSE;
            break;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            shape = IDC_SIZENESW;
            break;
        default:
            break;
    }
    SetCursor(LoadCursorA(nullptr, shape));
    return TRUE;
}

// WM_SETREDRAW: drawing off takes WS_VISIBLE away without hiding the window (its pixels stay on
// the screen); drawing on gives it back without repainting.
void SetRedraw(HWND window, bool on) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return;
    }
    // redrawOff records that the visible bit was taken here, so turning drawing on cannot reveal a
    // window that was hidden anyway. A second "off" finds the bit gone and changes nothing, so a
    // single "on" undoes both.
    if (!on && (w->style & WS_VISIBLE)) {
        w->style &= ~WS_VISIBLE;
        w->redrawOff = true;
    } else if (on && w->redrawOff) {
        w->style |= WS_VISIBLE;
        w->redrawOff = false;
    }
}

// Moves a DC's origin for a part of WM_PRINT; answers the shift made.
POINT ShiftDc(HDC dc, POINT by) {
    GdiGuard lk(GdiLock());
    if (std::shared_ptr<DcObject> d = DcOf(dc)) {
        d->origin.x += by.x;
        d->origin.y += by.y;
        d->ClipChanged();
        // The clip region is in device coordinates and would move with the origin, so it is moved
        // back by the same amount. With origin 10 and a clip edge at 5 the edge lies at 15 on the
        // target; after a shift of 3 it is 13 + 2, still 15.
        if (d->state.clip) {
            d->state.clip->Offset(-by.x, -by.y);
        }
        return by;
    }
    // A zero shift for an unknown handle means that a caller undoing the answer undoes nothing.
    return POINT{};
}

// WM_PRINT: the parts the flags ask for, drawn into the DC with the window's top left at its
// origin.
void Print(HWND window, HDC dc, LPARAM flags) {
    if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(window)) {
        return;
    }
    POINT client{};
    std::vector<std::pair<HWND, POINT>> children;
    {
        // Positions and handles are copied under the lock, which ends before the messages below
        // run window procedures.
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return;
        }
        client = POINT{w->client.left, w->client.top};
        for (const auto& c : w->children) {
            if (c->style & WS_VISIBLE) {
                // The child's rectangle is relative to the parent's client area, so both offsets
                // add up: a client area at (4, 23) and a child at (10, 10) give a shift of (14,
                // 33) from the window's top left.
                children.emplace_back(
                    c->handle, POINT{w->client.left + c->rect.left, w->client.top + c->rect.top});
            }
        }
    }
    // The frame is drawn before the shift because its origin is the window's corner; background
    // and contents need the client area's corner, the background first so that it does not cover
    // the contents.
    if (flags & PRF_NONCLIENT) {
        NcPaint(window, dc);
    }
    const POINT shifted = ShiftDc(dc, client);
    if (flags & PRF_ERASEBKGND) {
        SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    }
    if (flags & PRF_CLIENT) {
        SendMessageA(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), flags);
    }
    ShiftDc(dc, POINT{-shifted.x, -shifted.y});
    if (!(flags & PRF_CHILDREN)) {
        return;
    }
    // Children bottom first, so those above paint over those below.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const POINT at = ShiftDc(dc, it->second);
        // The flags go along unchanged, so a child that leaves WM_PRINT to this code prints its
        // own children in the same way.
        SendMessageA(it->first, WM_PRINT, reinterpret_cast<WPARAM>(dc), flags);
        ShiftDc(dc, POINT{-at.x, -at.y});
    }
}

// Turns one WM_WINDOWPOSCHANGED into WM_MOVE and WM_SIZE. Both use the geometry copied at the
// start, even if the WM_MOVE handler moves the window again.
void PositionChanged(HWND window, const WINDOWPOS* wp) {
    if (!wp) {
        return;
    }
    RECT rect{};
    RECT client{};
    DWORD style = 0;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return;
        }
        rect = w->rect;
        client = w->client;
        style = w->style;
        // The flag stays set only when both bits are present, that is when neither message
        // follows. It is cleared before the sends, so their handlers already see it cleared.
        if ((wp->flags & (SWP_NOCLIENTMOVE | SWP_NOCLIENTSIZE)) !=
            (SWP_NOCLIENTMOVE | SWP_NOCLIENTSIZE)) {
            w->sizeMoveOwed = false;
        }
    }
    if (!(wp->flags & SWP_NOCLIENTMOVE)) {
        // WM_MOVE carries the client area's corner, not the window's: rect.left 100 and
        // client.left 4 give 104.
        SendMessageA(window, WM_MOVE, 0,
                     MAKELPARAM(rect.left + client.left, rect.top + client.top));
    }
    if (!(wp->flags & SWP_NOCLIENTSIZE)) {
        // Minimized is tested first, so a window with both style bits reports SIZE_MINIMIZED.
        const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                            : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                    : SIZE_RESTORED;
        SendMessageA(window, WM_SIZE, kind,
                     MAKELPARAM(client.right - client.left, client.bottom - client.top));
    }
}

// The buttons act through WM_SYSCOMMAND sent to the window itself, so its own procedure can refuse
// or replace the command before the default runs it.
LRESULT NcButtonUp(HWND window, WPARAM hit) {
    switch (hit) {
        case HTCLOSE:
            return SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        case HTMINBUTTON:
            return SendMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        case HTMAXBUTTON:
            return SendMessageA(window, WM_SYSCOMMAND, IsZoomed(window) ? SC_RESTORE : SC_MAXIMIZE,
                                0);
        default:
            return 0;
    }
}

// `screen` is a packed screen position, or -1 when the keyboard asked. If the window leaves the
// message to the default, it climbs to the parent with wParam still naming the window where it
// began.
LRESULT ContextMenu(HWND window, LPARAM screen) {
    SendMessageA(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), screen);
    return 0;
}

// F1: WM_HELP about the window (the one with the focus), which goes up to the window that takes
// it.
LRESULT Help(HWND window) {
    // The structure lives on this stack frame, which is enough because SendMessageA returns after
    // the handlers are done. A handler that wants it later must copy it.
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = GetDlgCtrlID(window);
    info.hItemHandle = window;
    GetCursorPos(&info.MousePos);
    SendMessageA(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    return 0;
}

// The colours a control gets when its parent gives none: window colours for edits and lists,
// the face colour for the others.
LRESULT ControlColours(UINT message, HDC dc) {
    const int background =
        (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) ? COLOR_WINDOW : COLOR_3DFACE;
    // The text background matches the returned brush, so text blends into the control. The brush
    // belongs to the system and must not be deleted by the receiver.
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(background));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

LRESULT KeyDown(HWND window, UINT message, WPARAM key, LPARAM lParam) {
    // GetKeyState is negative while a key is down, so F1 asks for help only with Shift and Ctrl
    // both up.
    if (message == WM_KEYDOWN && key == VK_F1 && GetKeyState(VK_SHIFT) >= 0 &&
        GetKeyState(VK_CONTROL) >= 0) {
        return Help(window);
    }
    if (key == VK_APPS || (key == VK_F10 && GetKeyState(VK_SHIFT) < 0)) {
        return ContextMenu(window, -1);
    }
    // Bit 29 is set while Alt is held; WM_SYSKEYDOWN can also come without Alt, when no window has
    // the focus. The command goes to the outermost parent, so Alt+F4 in a control closes the whole
    // window and not the control.
    if (message == WM_SYSKEYDOWN && key == VK_F4 && (lParam & (1 << 29))) {
        HWND top = window;
        for (HWND p = ParentOf(top); p; p = ParentOf(top)) {
            top = p;
        }
        return SendMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    return 0;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

// Several cases answer by sending the same window a further message, for example
// WM_WINDOWPOSCHANGED leads to WM_SIZE and a caption press to WM_SYSCOMMAND. A procedure that
// keeps the first message to itself therefore does not get the later ones from here.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            if (cs && cs->lpszName) {
                SetTitle(window, cs->lpszName);
            }
            return TRUE;
        }
        case WM_NCCALCSIZE:
            // wParam tells which structure lParam points to: NCCALCSIZE_PARAMS, whose first
            // rectangle is the one used, or a bare RECT.
            if (lParam) {
                NcCalcSize(window, wParam ? reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                                          : *reinterpret_cast<RECT*>(lParam));
            }
            return 0;
        case WM_NCHITTEST:
            return NcHitTest(window, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        case WM_NCPAINT:
            NcPaint(window);
            return 0;
        case WM_NCACTIVATE: {
            {
                // The state is stored before the repaint so that the caption is drawn with it, and
                // the inner scope frees the lock before HasCaption takes it again.
                UserGuard lk(UserLock());
                if (std::shared_ptr<Window> w = WindowOf(window)) {
                    w->activeCaption = wParam != 0;
                }
            }
            if (HasCaption(window)) {
                NcPaint(window);
            }
            return TRUE;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // Nothing is drawn, but the pair marks the update region as painted; without it
            // WM_PAINT would keep coming.
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return EraseBackground(window, reinterpret_cast<HDC>(wParam));
        case WM_PRINT:
            Print(window, reinterpret_cast<HDC>(wParam), lParam);
            return 0;
        case WM_SETREDRAW:
            SetRedraw(window, wParam != 0);
            return 0;
        case WM_WINDOWPOSCHANGED:
            PositionChanged(window, reinterpret_cast<const WINDOWPOS*>(lParam));
            return 0;
        case WM_MOUSEACTIVATE:
            if (HWND parent = ParentOf(window)) {
                if (LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam)) {
                    return r;
                }
            }
            return MA_ACTIVATE;
        case WM_SETCURSOR:
            return SetCursorFor(window, wParam, lParam);
        case WM_NCLBUTTONDOWN:
            if (wParam == HTCAPTION || wParam == HTMENU) {
                // The low four bits of a system command carry the hit code: SC_MOVE 0xF010 with
                // HTCAPTION 2 gives 0xF012.
                SendMessageA(window, WM_SYSCOMMAND,
                             wParam == HTMENU ? SC_MOUSEMENU | HTMENU : SC_MOVE | HTCAPTION, lParam);
            }
            return 0;
        case WM_NCLBUTTONUP:
            return NcButtonUp(window, wParam);
        case WM_NCLBUTTONDBLCLK:
            if (wParam == HTCAPTION && (GetWindowLongPtrA(window, GWL_STYLE) & WS_MAXIMIZEBOX)) {
                SendMessageA(window, WM_SYSCOMMAND, IsZoomed(window) ? SC_RESTORE : SC_MAXIMIZE,
                             lParam);
            }
            return 0;
        case WM_SYSCOMMAND:
            return SystemCommand(window, wParam, lParam);
        case WM_RBUTTONUP: {
            // WM_RBUTTONUP has client coordinates and WM_CONTEXTMENU wants screen ones;
            // WM_NCRBUTTONUP below already has them. The signed macros keep negative positions
            // intact.
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(window, &p);
            return ContextMenu(window, MAKELPARAM(p.x, p.y));
        }
        case WM_NCRBUTTONUP:
            return ContextMenu(window, lParam);
        case WM_CONTEXTMENU:
            if (HWND parent = ParentOf(window)) {
                SendMessageA(parent, WM_CONTEXTMENU, wParam, lParam);
            }
            return 0;
        case WM_HELP:
            if (HWND up = GetParent(window)) {
                SendMessageA(up, WM_HELP, wParam, lParam);
            }
            return 0;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return ControlColours(message, reinterpret_cast<HDC>(wParam));
        case WM_NOTIFYFORMAT:
            return lParam == NF_QUERY || lParam == NF_REQUERY ? NFR_ANSI : 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // The menu bar sees the key first, but its answer does not stop KeyDown from running.
            MenuBarKey(window, message, wParam, lParam);
            return KeyDown(window, message, wParam, lParam);
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
            MenuBarKey(window, message, wParam, lParam);
            return 0;
        case WM_ACTIVATE:
            // A non-zero high word means the window is minimized, and then it does not take the
            // focus.
            if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) {
                SetFocus(window);
            }
            return 0;
        case WM_CANCELMODE:
            if (GetCapture() == window) {
                ReleaseCapture();
            }
            return 0;
        case WM_CLOSE:
            // Closing destroys by default; a window that wants to ask first has to handle WM_CLOSE
            // itself.
            DestroyWindow(window);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;  // a window that says nothing lets the session end
        case WM_SETTEXT: {
            const bool set = SetTitle(window, reinterpret_cast<LPCSTR>(lParam));
            if (set && HasCaption(window)) {
                NcPaint(window);
            }
            return set;
        }
        case WM_GETTEXT:
            return CopyTitle(window, wParam, reinterpret_cast<LPSTR>(lParam));
        case WM_GETTEXTLENGTH:
            // The terminator is not counted: a caller fetching a title of length 5 must pass
            // WM_GETTEXT a size of 6.
            return static_cast<LRESULT>(Title(window).size());
        default:
            return 0;
    }
}
