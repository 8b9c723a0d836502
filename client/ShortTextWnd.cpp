// CShortTextWnd: the popup that shows a shortened skin text in full after a delay.
#include "client/ShortTextWnd.h"

#include "client/RectMath.h"
#include "platform/ui/wingdi.h"

namespace {

constexpr int kBorder = 3;     // the popup reaches 3 pixels beyond the item to the left and top

LRESULT CALLBACK ShortTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // Attach passes `this` as the creation parameter. Messages that arrive before WM_CREATE
        // find no pointer yet and go to the default procedure.
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* popup = reinterpret_cast<CShortTextWnd*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    const LRESULT result =
        popup != nullptr ? popup->WindowProc(window, message, wParam, lParam) : 0;
    // A result of 0 means not handled, which is why the handlers return 1 to keep a message from
    // the default procedure.
    return result != 0 ? result : DefWindowProcA(window, message, wParam, lParam);
}

POINT CursorPos() {
    POINT point{};
    GetCursorPos(&point);
    return point;
}

}  // namespace

int DrawSkinText(HDC dc, LPCSTR text, RECT* rect, UINT format) {
    constexpr int kTabLength = 4;  // average character widths per tab stop
    DRAWTEXTPARAMS params{};
    params.cbSize = sizeof params;
    params.iTabLength = kTabLength;
    if ((format & DT_EXPANDTABS) != 0) {
        // DrawTextExA heeds iTabLength only with DT_TABSTOP; DT_EXPANDTABS alone would use the
        // default tab width.
        format |= DT_TABSTOP;
    }
    return DrawTextExA(dc, const_cast<LPSTR>(text), -1, rect, format, &params);
}

CShortTextWnd::CShortTextWnd() : m_text(nullptr, 255) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ShortTextProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_INFOBK);
    wc.lpszClassName = kShortTextClass;
    RegisterClassA(&wc);  // a second popup finds the class registered
}

CShortTextWnd::~CShortTextWnd() {
    // The timer goes first because KillTimer needs the popup, and the popup goes before the class,
    // which cannot be unregistered while a window of it exists.
    StopTimer();
    if (m_font != nullptr && m_font != GetStockObject(DEFAULT_GUI_FONT)) {
        DeleteObject(m_font);
    }
    if (m_background != nullptr) {
        DeleteObject(m_background);
    }
    if (m_popup != nullptr) {
        DestroyWindow(m_popup);
    }
    UnregisterClassA(kShortTextClass, GetModuleHandleA(nullptr));  // refused while in use
}

LRESULT CShortTextWnd::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_PAINT:
            return OnPaint();
        case WM_ERASEBKGND:
            return OnEraseBackground(reinterpret_cast<HDC>(wParam));
        case WM_TIMER:
            return OnTimer(wParam);
        case WM_MOUSEMOVE:
            return OnMouseMove();
        case WM_LBUTTONDOWN:
            return OnLButtonDown();
        case WM_LBUTTONUP:
            return OnLButtonUp();
        default:
            return 0;
    }
}

BOOL CShortTextWnd::Attach(HWND window) {
    // A later call with another window does not move the popup; the first window stays attached.
    if (m_popup != nullptr) {
        return TRUE;
    }
    m_attached = window;
    m_parent = GetParent(window);
    m_popup = CreateWindowExA(0, kShortTextClass, kShortTextClass, WS_POPUP | WS_BORDER, 0, 0, 10,
                              10, window, nullptr, GetModuleHandleA(nullptr), this);
    if (m_popup == nullptr) {
        return FALSE;
    }
    ShowWindow(m_popup, SW_HIDE);
    return TRUE;
}

BOOL CShortTextWnd::Show(LPCSTR text, const RECT* item, HFONT font, UINT format) {
    if (item == nullptr || text == nullptr) {
        return FALSE;
    }
    // A disabled or unattached popup counts as success, so the caller sees no error.
    if (m_disabled || m_popup == nullptr) {
        return TRUE;
    }
    if (IsWindowVisible(m_popup)) {
        return FALSE;
    }
    m_itemRect = *item;
    m_text = text;
    if (m_font != nullptr && m_font != GetStockObject(DEFAULT_GUI_FONT)) {
        DeleteObject(m_font);
    }
    LOGFONTA logFont{};
    // The popup works with its own copy of the font, so the caller may delete the one it passed.
    // The stock font is shared and is therefore kept out of the deletions.
    m_font = font != nullptr && GetObjectA(font, sizeof logFont, &logFont) != 0
                 ? CreateFontIndirectA(&logFont)
                 : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // The popup is sized to the text from its top left corner, so the item's centring is dropped.
    m_format = format & ~(DT_CENTER | DT_VCENTER);
    return Layout();
}

BOOL CShortTextWnd::Layout() {
    HDC dc = GetDC(m_popup);
    HGDIOBJ old = SelectObject(dc, m_font);
    RECT measured{0, 0, m_itemRect.right - m_itemRect.left, m_itemRect.bottom - m_itemRect.top};
    // DT_CALCRECT draws nothing and replaces `measured`, which starts with the item's size, by the
    // size the text needs.
    DrawSkinText(dc, m_text.GetBuffer(), &measured, m_format | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(m_popup, dc);
    m_textRect = RectMoved(measured, 1, 1);

    RECT window{};
    GetWindowRect(m_attached, &window);
    // With the window at 200 and the item at 10, the popup starts at 200 + 10 - 3 = 207.
    const int x = window.left + m_itemRect.left - kBorder;
    const int y = window.top + m_itemRect.top - kBorder;
    // A text measured at 120 by 14 gives a text rectangle from (1, 1) to (121, 15) and a popup of
    // 124 by 18.
    const int width = m_textRect.right + kBorder;
    const int height = m_textRect.bottom + kBorder;
    SetWindowPos(m_popup, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    m_popupRect = RECT{x, y, x + width, y + height};
    // Restarting the timer makes the delay count from the latest Show.
    StopTimer();
    m_timer = SetTimer(m_popup, kShortTextTimer, m_delay, nullptr);
    return TRUE;
}

bool CShortTextWnd::CursorOverItemOrPopup() const {
    const POINT cursor = CursorPos();
    // The popup's left already lies 3 pixels before the item, so adding the width and 3 ends at
    // the item's right edge: 207 + 80 + 3 = 290, which is 200 + 10 + 80.
    const RECT item{m_popupRect.left, m_popupRect.top,
                    m_popupRect.left + (m_itemRect.right - m_itemRect.left) + kBorder,
                    m_popupRect.top + (m_itemRect.bottom - m_itemRect.top) + kBorder};
    return RectContains(m_popupRect, cursor) || RectContains(item, cursor);
}

void CShortTextWnd::Hide() { ShowWindow(m_popup, SW_HIDE); }

LRESULT CShortTextWnd::OnTimer(UINT_PTR id) {
    if (id != kShortTextTimer) {
        return 0;
    }
    // A window timer repeats until killed, and one shot is wanted. If the mouse has left by now,
    // nothing is shown.
    StopTimer();
    if (CursorOverItemOrPopup()) {
        // With the capture the popup also gets mouse moves outside itself, which is how
        // OnMouseMove notices that the cursor has left.
        SetCapture(m_popup);
        ShowWindow(m_popup, SW_SHOWNORMAL);
    }
    return 1;
}

LRESULT CShortTextWnd::OnLButtonDown() { return 1; }

LRESULT CShortTextWnd::OnLButtonUp() {
    ReleaseCapture();
    StopTimer();
    Hide();
    // The capture goes back to the attached window, so it receives the mouse input that follows.
    SetCapture(m_attached);
    return 1;
}

LRESULT CShortTextWnd::OnMouseMove() {
    if (!CursorOverItemOrPopup()) {
        StopTimer();
        ReleaseCapture();
        Hide();
    }
    // The attached window keeps tracking the hover.
    const POINT cursor = CursorPos();
    RECT window{};
    GetWindowRect(m_attached, &window);
    // The move is passed on even when the popup has just been hidden. Coordinates are taken from
    // the window's corner: a cursor at (260, 120) over a window at (200, 100) gives (60, 20).
    PostMessageA(m_attached, WM_MOUSEMOVE, 0, MAKELPARAM(cursor.x - window.left, cursor.y - window.top));
    return 1;
}

LRESULT CShortTextWnd::OnPaint() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_popup, &paint);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, m_font != nullptr ? m_font : GetStockObject(DEFAULT_GUI_FONT));
    // DrawSkinText takes a writable rectangle, so a copy protects the measured one for the next
    // paint.
    RECT rect = m_textRect;
    DrawSkinText(dc, m_text.GetBuffer(), &rect, m_format);
    SelectObject(dc, old);
    EndPaint(m_popup, &paint);
    return 1;
}

LRESULT CShortTextWnd::OnEraseBackground(HDC dc) {
    // Until a colour is set, returning 0 lets the default procedure erase with the class's
    // tooltip-coloured brush.
    if (m_background == nullptr) {
        return 0;
    }
    RECT client{};
    GetClientRect(m_popup, &client);
    FillRect(dc, &client, m_background);
    return 1;
}

BOOL CShortTextWnd::SetBackgroundColour(COLORREF colour) {
    if (m_background != nullptr) {
        DeleteObject(m_background);
    }
    // If this fails, the member is null and erasing falls back to the class brush. No repaint is
    // requested here.
    m_background = CreateSolidBrush(colour);
    return m_background != nullptr;
}

BOOL CShortTextWnd::StopTimer() {
    if (m_timer != 0) {
        KillTimer(m_popup, m_timer);
        // Zero marks that no timer runs, so a repeated call does nothing.
        m_timer = 0;
    }
    return TRUE;
}

// A timer already running keeps its old delay; the new one counts from the next Layout.
void CShortTextWnd::SetDelay(UINT milliseconds) { m_delay = milliseconds; }

// Only Show looks at this flag; a popup already waiting or visible is not affected.
void CShortTextWnd::SetDisabled(BOOL disabled) { m_disabled = disabled; }
