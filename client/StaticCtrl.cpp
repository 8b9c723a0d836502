// CStaticCtrl and CStaticCursorCtrl: static dialog items drawn bold, coloured or as links.
#include "client/StaticCtrl.h"

#include "client/RectMath.h"
#include "platform/ui/wingdi.h"

namespace {

constexpr int kTextInsetX = 10;  // the text rectangle inside the client area
constexpr int kTextInsetY = 2;
constexpr int kMaxText = 255;
constexpr COLORREF kLinkColour = RGB(0, 0, 200);

// A copy of `window`'s font (the GUI font when it has none) with a change made to its LOGFONT.
template <typename Change>
HFONT DerivedFont(HWND window, Change change) {
    // WM_GETFONT gives 0 for a window that was never given a font; that case and a null window
    // both fall back to the stock GUI font below. The caller owns the font returned at the end and
    // frees it with DeleteFont.
    auto font = reinterpret_cast<HFONT>(window != nullptr ? SendMessageA(window, WM_GETFONT, 0, 0) : 0);
    LOGFONTA logFont{};
    GetObjectA(font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT), sizeof logFont, &logFont);
    change(logFont);
    return CreateFontIndirectA(&logFont);
}

// Clears the handle as well, so a second call does nothing and a cached font would be made anew on
// its next use.
void DeleteFont(HFONT* font) {
    if (*font != nullptr) {
        DeleteObject(*font);
        *font = nullptr;
    }
}

}  // namespace

// Finds the object through the window's user data, which Create sets and Detach clears. Messages
// go on to the item's own procedure, except a WM_PAINT that OnPaint reports as done with a nonzero
// result.
LRESULT CALLBACK StaticCtrlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* control = reinterpret_cast<CStaticCtrl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (control == nullptr || control->m_savedProc == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    // Detach clears the member, so the local copy keeps the old procedure callable for the rest of
    // this message.
    const WNDPROC saved = control->m_savedProc;
    switch (message) {
        case WM_DESTROY: {
            // The old procedure handles WM_DESTROY first; then Detach unhooks the object, and the
            // window's last messages no longer reach it.
            const LRESULT result = CallWindowProcA(saved, window, message, wParam, lParam);
            control->Detach();
            return result;
        }
        case WM_PAINT:
            if (control->OnPaint() != 0) {
                return 0;
            }
            break;
        case WM_MOUSEMOVE:
            control->OnMouseMove(lParam);
            break;
        default:
            break;
    }
    return CallWindowProcA(saved, window, message, wParam, lParam);
}

CStaticCtrl::CStaticCtrl() {
    DWORD error = 0;
    DWORD detail = 0;
    m_log = OpenObjectLog(&error, &detail);
}

CStaticCtrl::~CStaticCtrl() {
    m_log->PrintLine("~CStaticCtrl");
    Detach();  // the item must not call a procedure whose object is gone
    DeleteFont(&m_bold);
    DeleteFont(&m_boldEnabled);
    DeleteFont(&m_boldDisabled);
    DeleteBackground();
}

BOOL CStaticCtrl::Create(HWND parent, int controlId, BOOL ownerPaint) {
    m_log->PrintLine("CStaticCtrl::Create ID:%i", controlId);
    if (parent == nullptr || controlId == 0) {
        return FALSE;
    }
    // Releases an item taken by an earlier Create while m_window still names it; afterwards its
    // procedure could not be put back.
    Detach();
    m_parent = parent;
    m_controlId = controlId;
    m_ownerPaint = ownerPaint;
    m_window = GetDlgItem(parent, controlId);
    if (m_window == nullptr) {
        return TRUE;
    }
    // The object pointer goes in before the procedure is exchanged, so the first message to reach
    // StaticCtrlProc already finds its object.
    SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_savedProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StaticCtrlProc)));
    RECT client{};
    GetClientRect(m_window, &client);
    // Computed once from the size at this moment: a client area of 200 x 40 gives (10, 2, 190,
    // 38). A later resize of the item does not change it.
    m_textRect = RECT{client.left + kTextInsetX, client.top + kTextInsetY,
                      client.right - kTextInsetX, client.bottom - kTextInsetY};
    return TRUE;
}

LRESULT CStaticCtrl::OnPaint() {
    if (!m_ownerPaint) {
        return 0;
    }
    // BeginPaint and EndPaint also validate the update region; without them Windows would keep
    // sending WM_PAINT, as the old procedure is not called after a result of 1.
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_window, &paint);
    // Sent before any drawing because the parent's handler may also set up this DC:
    // ColorStaticWith, for one, selects the font and the text colour that DrawTextA uses below.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageA(
        m_parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(m_window)));
    if (brush != nullptr) {
        RECT client{};
        GetClientRect(m_window, &client);
        FillRect(dc, &client, brush);
    }
    char text[kMaxText + 1] = {};
    GetWindowTextA(m_window, text, sizeof text);
    RECT rect = m_textRect;
    DrawTextA(dc, text, -1, &rect, DT_NOPREFIX | DT_NOCLIP | DT_WORDBREAK);
    EndPaint(m_window, &paint);
    return 1;
}

LRESULT CStaticCtrl::OnMouseMove(LPARAM) { return 0; }

// Can be called repeatedly: both handles are null afterwards, and the test then fails. IsWindow
// keeps it from writing to an item that was destroyed in the meantime.
BOOL CStaticCtrl::Detach() {
    if (m_window != nullptr && m_savedProc != nullptr && IsWindow(m_window)) {
        SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_savedProc));
        SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
    }
    m_savedProc = nullptr;
    m_window = nullptr;
    return TRUE;
}

// The font is derived once per cache slot, from the window of the first call. Later calls with the
// same slot get that font even for another window or after the window's font changed.
void CStaticCtrl::SelectBold(HDC dc, HWND window, HFONT* font) {
    if (*font == nullptr) {
        *font = DerivedFont(window, [](LOGFONTA& f) { f.lfWeight = FW_BOLD; });
    }
    SelectObject(dc, *font);
}

HBRUSH CStaticCtrl::ColorStatic(HDC dc, HWND window) {
    return ColorStaticWith(dc, window, COLOR_BTNFACE, RGB(0, 0, 0));
}

HBRUSH CStaticCtrl::ColorStaticWith(HDC dc, HWND window, int systemColour, COLORREF textColour) {
    SetBkMode(dc, TRANSPARENT);
    SelectBold(dc, window, &m_bold);
    SetTextColor(dc, textColour);
    // The object keeps ownership of m_background and the system owns the other brush, so the
    // caller must delete neither.
    return m_background != nullptr ? m_background : GetSysColorBrush(systemColour);
}

HBRUSH CStaticCtrl::ColorStaticTransparent(HDC dc, HWND window) {
    SetBkMode(dc, TRANSPARENT);
    // No text colour is set here, so the text keeps the colour the DC already has.
    SelectBold(dc, window, &m_bold);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

HBRUSH CStaticCtrl::ColorStaticEnabled(HDC dc, HWND window, BOOL enabled) {
    SetBkMode(dc, TRANSPARENT);
    SelectBold(dc, window, enabled ? &m_boldEnabled : &m_boldDisabled);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_3DDKSHADOW : COLOR_GRAYTEXT));
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

BOOL CStaticCtrl::SetBackground(COLORREF colour) {
    // The old brush is freed first, so a handle that ColorStaticWith returned earlier is no longer
    // valid after this call.
    DeleteBackground();
    m_background = CreateSolidBrush(colour);
    return m_background != nullptr;
}

BOOL CStaticCtrl::DeleteBackground() {
    if (m_background != nullptr) {
        DeleteObject(m_background);
        m_background = nullptr;
    }
    return TRUE;
}

CStaticCursorCtrl::CStaticCursorCtrl(HWND parent, int cursorId, int controlId) {
    m_log->PrintLine("CStaticCursorCtrl Konstruktor");
    // The result is dropped here. If the cursor or the item is missing, GetHwnd stays null, which
    // is how a caller can tell.
    CStaticCursorCtrl::Create(parent, cursorId, controlId);
}

CStaticCursorCtrl::~CStaticCursorCtrl() {
    // Destroyed while the mouse is still over the item: the previous cursor is put back and the
    // capture given up before the own cursor is destroyed below.
    if (m_tracking) {
        SetCursor(m_previous);
        ReleaseCapture();
    }
    Detach();
    if (m_cursor != nullptr) {
        DestroyIcon(m_cursor);  // a cursor is an icon to the window manager
    }
    DeleteFont(&m_underlined);
}

BOOL CStaticCursorCtrl::Create(HWND parent, int cursorId, int controlId) {
    m_log->PrintLine("CStaticCursorCtrl::Create CtrlID:%i CursorID:%i", controlId, cursorId);
    m_cursorId = cursorId;
    if (m_cursor != nullptr) {
        DestroyIcon(m_cursor);  // a cursor is an icon to the window manager
    }
    // Loaded without LR_SHARED, so this object has to destroy the cursor itself, here on a
    // repeated Create and in the destructor.
    m_cursor = static_cast<HCURSOR>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(cursorId), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
    if (m_cursor == nullptr) {
        return FALSE;
    }
    return CStaticCtrl::Create(parent, controlId, FALSE);
}

// The capture makes moves outside the item arrive here too, which is how leaving is noticed. In an
// item 100 pixels wide, a first move at (5, 5) stores the old cursor and starts tracking; a later
// one at (-3, 5) restores it and ends tracking. The coordinates must therefore be read as signed
// values.
LRESULT CStaticCursorCtrl::OnMouseMove(LPARAM point) {
    RECT client{};
    GetClientRect(m_window, &client);
    const bool inside = RectContains(client, POINT{GET_X_LPARAM(point), GET_Y_LPARAM(point)});
    if (!m_tracking || inside) {
        SetCapture(m_window);
        const HCURSOR previous = SetCursor(m_cursor);
        if (!m_tracking) {
            m_previous = previous;  // later moves inside would give back the own cursor
        }
        m_tracking = TRUE;
    } else {
        SetCursor(m_previous);
        ReleaseCapture();
        m_tracking = FALSE;
    }
    return 0;
}

HBRUSH CStaticCursorCtrl::ColorStaticLink(HDC dc) {
    if (m_underlined == nullptr) {
        // Only the underline is added, so the link keeps the weight of the item's font. Made once
        // and kept until the destructor; without an item the GUI font is the base.
        m_underlined = DerivedFont(m_window, [](LOGFONTA& f) { f.lfUnderline = 1; });
    }
    SelectObject(dc, m_underlined);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kLinkColour);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}
