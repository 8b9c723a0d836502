/*
 * Answers the font and paint messages that controls treat alike, reports events to the parent,
 * draws the classic edges and glyphs, and works a scroll bar that is mere geometry inside a client
 * area. ControlProc fetches the Control from the window's extra bytes and offers a message to
 * HandleFont, then HandlePaint, before the derived Handle. Drawing, hit tests and dragging of the
 * scroll bar take the thumb from the same ThumbOf, so they agree on where it is. Press and Drag
 * change only the ScrollBar's own fields; the owner has to repaint afterwards and call Release
 * when the button goes up.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <utility>

#include "platform/ui/dc.h"
#include "platform/ui/non_client.h"
#include "platform/ui/window_class.h"

namespace zeq::ui {

HWND Control::Parent() const {
    return GetParent(m_window);
}

int Control::Id() const {
    return static_cast<int>(GetWindowLongPtrA(m_window, GWLP_ID));
}

DWORD Control::Style() const {
    return static_cast<DWORD>(GetWindowLongPtrA(m_window, GWL_STYLE));
}

bool Control::Enabled() const {
    return IsWindowEnabled(m_window) != FALSE;
}

bool Control::Focused() const {
    return GetFocus() == m_window;
}

std::string Control::Text() const {
    const int length = GetWindowTextLengthA(m_window);
    // The extra byte is for the terminator GetWindowTextA writes. The string is then cut to the
    // count that call returns, so an empty text or a failed read gives an empty string.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(m_window, text.data(), length + 1)));
    return text;
}

RECT Control::Client() const {
    RECT r{};
    GetClientRect(m_window, &r);
    return r;
}

HFONT Control::DefaultFont() const {
    return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

bool Control::HandleFont(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_SETFONT) {
        // The handle is only stored, neither copied nor deleted here, so whoever set the font must
        // keep it alive while the control uses it. FontChanged runs before the repaint is
        // requested, so a derived class can update its layout first.
        m_font = reinterpret_cast<HFONT>(wParam);
        FontChanged();
        if (LOWORD(lParam)) {
            Invalidate();
        }
        result = 0;
        return true;
    }
    if (message == WM_GETFONT) {
        result = reinterpret_cast<LRESULT>(m_font);
        return true;
    }
    return false;
}

bool Control::HandlePaint(UINT message, WPARAM wParam, LRESULT& result) {
    // The 1 for WM_ERASEBKGND claims the background is already erased. Nothing is filled at that
    // point, which avoids flicker but obliges Paint to cover the whole client area.
    result = message == WM_ERASEBKGND ? 1 : 0;
    switch (message) {
        case WM_ERASEBKGND:
            return true;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(m_window, &ps);
            Paint(dc);
            EndPaint(m_window, &ps);
            return true;
        }
        case WM_PRINTCLIENT:
            // The DC belongs to the sender of the message, so there is no BeginPaint or EndPaint
            // here.
            Paint(reinterpret_cast<HDC>(wParam));
            return true;
        default:
            return false;
    }
}

// The id goes in the low word and the code in the high word, so only the id's low 16 bits reach
// the parent. SendMessageA returns after the parent has handled the command; if the parent
// destroys the control meanwhile, ControlProc deletes this object.
void Control::Command(WORD code) const {
    SendMessageA(Parent(), WM_COMMAND, MAKEWPARAM(Id(), code), reinterpret_cast<LPARAM>(m_window));
}

// The header is passed by address, so it may be the first member of a larger notification
// structure, and fields the parent changes are visible to the caller on return.
LRESULT Control::Notify(NMHDR& header, UINT code, HWND to) const {
    header.hwndFrom = m_window;
    header.idFrom = static_cast<UINT_PTR>(Id());
    header.code = code;
    return SendMessageA(to ? to : Parent(), WM_NOTIFY, header.idFrom,
                        reinterpret_cast<LPARAM>(&header));
}

HBRUSH Control::ParentColours(HDC dc, UINT ctlColorMessage) const {
    const HWND parent = Parent();
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageA(parent ? parent : m_window, ctlColorMessage, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(m_window)));
    // A parent that does not handle the colour message may answer 0; the default procedure then
    // supplies the brush and sets the DC's colours. Without a parent, the control itself was asked
    // above.
    if (!brush) {
        brush = reinterpret_cast<HBRUSH>(DefWindowProcA(m_window, ctlColorMessage,
                                                        reinterpret_cast<WPARAM>(dc),
                                                        reinterpret_cast<LPARAM>(m_window)));
    }
    return brush;
}

void Control::DrawByParent(HDC dc, UINT ctlType, UINT state) const {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ctlType;
    dis.CtlID = static_cast<UINT>(Id());
    dis.itemAction = ODA_DRAWENTIRE;
    // The caller passes states such as pressed or focused; the disabled state is added here from
    // the window itself.
    dis.itemState = state | (Enabled() ? 0 : ODS_DISABLED);
    dis.hwndItem = m_window;
    dis.hDC = dc;
    dis.rcItem = Client();
    SendMessageA(Parent(), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

int Control::FontLineHeight() const {
    const HDC dc = GetDC(m_window);
    int h = 0;
    {
        // The inner block ends the FontScope, and so puts the old font back, before the DC is
        // released.
        FontScope font(dc, Font());
        h = LineHeight(dc);
    }
    ReleaseDC(m_window, dc);
    // At least 1 even when the metrics could not be read, so the result can serve as a divisor or
    // row height.
    return std::max(h, 1);
}

Control* ControlOf(HWND window) {
    return reinterpret_cast<Control*>(GetWindowLongPtrA(window, 0));
}

// Slot 0 exists only because RegisterControlClass reserves it through cbWndExtra. Window extra
// bytes start as zero, which is why ControlOf gives null until this has been called.
void AttachControl(HWND window, Control* control) {
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(control));
}

bool RegisterControlClass(LPCSTR name, WNDPROC proc, UINT style, LPCSTR cursor, HBRUSH background,
                          HINSTANCE module, ATOM atom) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(nullptr, cursor);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return RegisterClassWithAtom(wc, atom) != 0;
}

HFONT DerivedFont(HFONT font, LONG weight, bool underline) {
    LOGFONTA lf{};
    // If GetObjectA copies nothing, the default GUI font serves as the model. Height, face and the
    // remaining fields carry over; only weight and underline are replaced.
    if (!GetObjectA(font, sizeof lf, &lf)) {
        GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    }
    lf.lfWeight = weight;
    lf.lfUnderline = underline ? 1 : 0;
    return CreateFontIndirectA(&lf);
}

int LineHeight(HDC dc) {
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    return tm.tmHeight;
}

int TextWidth(HDC dc, std::string_view text) {
    SIZE size{};
    // The length is passed explicitly, so the view need not end in a null character.
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
}

void FillColour(HDC dc, const RECT& rect, COLORREF colour) {
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void FillSystem(HDC dc, const RECT& rect, int sysColour) {
    FillRect(dc, &rect, GetSysColorBrush(sysColour));
}

void FrameSystem(HDC dc, const RECT& r, int sysColour) {
    // Right and bottom are exclusive: for {0, 0, 10, 5} the bottom edge is row 4 and the right
    // edge column 9. Corners are painted twice, which does not show with a solid brush.
    for (const RECT& edge : {RECT{r.left, r.top, r.right, r.top + 1},
                             RECT{r.left, r.bottom - 1, r.right, r.bottom},
                             RECT{r.left, r.top, r.left + 1, r.bottom},
                             RECT{r.right - 1, r.top, r.right, r.bottom}}) {
        FillSystem(dc, edge, sysColour);
    }
}

void DrawEdgeOf(HDC dc, const RECT& rect, Edge edge) {
    // The lock is held through the drawing because the edge helpers work directly on the DcObject
    // rather than through GDI calls that lock for themselves.
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d) {
        return;
    }
    const RECT inner{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};
    switch (edge) {
        case Edge::Raised:
        case Edge::Sunken:
            DrawEdge3d(*d, rect, edge == Edge::Raised, false);
            break;
        case Edge::Button:
            DrawEdge3d(*d, rect, true, true);
            break;
        case Edge::ButtonPushed:
            DrawThinEdge(*d, rect, false);
            DrawThinEdge(*d, inner, false);
            break;
        case Edge::ThinRaised:
        case Edge::ThinSunken:
            DrawThinEdge(*d, rect, edge == Edge::ThinRaised);
            break;
        case Edge::Etched:
            // A sunken ring with a raised ring one pixel inside it reads as a groove; ButtonPushed
            // uses two sunken rings instead.
            DrawThinEdge(*d, rect, false);
            DrawThinEdge(*d, inner, true);
            break;
    }
}

void DrawCheckGlyph(HDC dc, const RECT& box, COLORREF colour) {
    // The classic 7 x 7 check: a 3-pixel column per x, its top at these rows.
    static constexpr int kTop[7] = {2, 3, 4, 3, 2, 1, 0};
    // Centres the glyph. A 13-pixel check box leaves 9 pixels inside its edge, so the check starts
    // (9 - 7) / 2 = 1 pixel in.
    const int x0 = box.left + (box.right - box.left - 7) / 2;
    const int y0 = box.top + (box.bottom - box.top - 7) / 2;
    for (int x = 0; x < 7; ++x) {
        const RECT column{x0 + x, y0 + kTop[x], x0 + x + 1, y0 + kTop[x] + 3};
        FillColour(dc, column, colour);
    }
}

void DrawArrowGlyph(HDC dc, const RECT& box, Arrow arrow, COLORREF colour) {
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    const int size = std::max(1, std::min(width, height) / 4);  // rows of the triangle
    const int cx = box.left + width / 2;
    const int cy = box.top + height / 2;
    // Builds the triangle from one-pixel lines, rows for Up and Down and columns for Left and
    // Right. In a 16 x 16 box size is 4, so Down draws rows 7, 5, 3 and 1 pixels wide from y 6 to
    // 9; Up draws the same widths in reverse.
    for (int i = 0; i < size; ++i) {
        RECT line{};
        switch (arrow) {
            case Arrow::Down:
                line = RECT{cx - (size - 1 - i), cy - size / 2 + i, cx + (size - i), cy - size / 2 + i + 1};
                break;
            case Arrow::Up:
                line = RECT{cx - i, cy - size / 2 + i, cx + i + 1, cy - size / 2 + i + 1};
                break;
            case Arrow::Right:
                line = RECT{cx - size / 2 + i, cy - (size - 1 - i), cx - size / 2 + i + 1, cy + (size - i)};
                break;
            case Arrow::Left:
                line = RECT{cx - size / 2 + i, cy - i, cx - size / 2 + i + 1, cy + i + 1};
                break;
        }
        FillColour(dc, line, colour);
    }
}

void DrawCheckBox(HDC dc, const RECT& box, UINT checkState, bool pushed, bool enabled) {
    DrawEdgeOf(dc, box, Edge::Sunken);
    const RECT inside{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
    FillSystem(dc, inside, (pushed || !enabled) ? COLOR_3DFACE : COLOR_WINDOW);
    // The indeterminate state shows the same check as the checked one, but grey even when the
    // control is enabled.
    if (checkState == BST_CHECKED || checkState == BST_INDETERMINATE) {
        const bool grey = checkState == BST_INDETERMINATE || !enabled;
        DrawCheckGlyph(dc, inside, GetSysColor(grey ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
    }
}

void DrawRadioBox(HDC dc, const RECT& box, bool checked, bool pushed, bool enabled) {
    // Corner ellipses as wide and high as the box turn the rounded rectangle into a circle.
    // FillRgn and FrameRgn do not take the region over, so it is deleted after both.
    const HRGN outer = CreateRoundRectRgn(box.left, box.top, box.right + 1, box.bottom + 1,
                                          box.right - box.left, box.bottom - box.top);
    FillRgn(dc, outer, GetSysColorBrush((pushed || !enabled) ? COLOR_3DFACE : COLOR_WINDOW));
    FrameRgn(dc, outer, GetSysColorBrush(COLOR_3DSHADOW), 1, 1);
    DeleteObject(outer);
    if (checked) {
        const int cx = (box.left + box.right) / 2;
        const int cy = (box.top + box.bottom) / 2;
        const HRGN dot = CreateRoundRectRgn(cx - 2, cy - 2, cx + 3, cy + 3, 4, 4);
        FillRgn(dc, dot, GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        DeleteObject(dot);
    }
}

void DrawDisabledText(HDC dc, LPCSTR text, RECT rect, UINT format) {
    const int mode = SetBkMode(dc, TRANSPARENT);
    // The highlight copy is drawn first, one pixel down and right, so the grey text lands on top
    // of it. The transparent mode keeps the second pass from wiping out the first with its
    // background.
    const COLORREF old = SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
    RECT shadow{rect.left + 1, rect.top + 1, rect.right + 1, rect.bottom + 1};
    DrawTextA(dc, text, -1, &shadow, format);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextA(dc, text, -1, &rect, format);
    SetTextColor(dc, old);
    SetBkMode(dc, mode);
}

// MaxPos is never below 0, so the bounds are valid even for an empty list, where pos becomes 0.
// Call it after total or page changes, since a shorter content can leave pos past the end.
bool ScrollBar::Clamp() {
    const int clamped = std::clamp(pos, 0, MaxPos());
    const bool moved = clamped != pos;
    pos = clamped;
    return moved;
}

RECT ScrollBar::BarOf(const RECT& client) {
    return RECT{client.right - GetSystemMetrics(SM_CXVSCROLL), client.top, client.right,
                client.bottom};
}

RECT ScrollBar::Left(const RECT& client) const {
    RECT r = client;
    // While everything fits, the bar takes no space and the whole client area is returned.
    if (Needed()) {
        r.right = BarOf(client).left;
    }
    return r;
}

namespace {

// The thumb's rectangle in the bar (between the two arrow buttons).
RECT ThumbOf(const ScrollBar& s, const RECT& bar) {
    // The arrow buttons are square, as high as the bar is wide, and the thumb moves in the track
    // between them.
    const int button = bar.right - bar.left;
    const int track = std::max(0, (bar.bottom - bar.top) - 2 * button);
    // The length is the visible share of the track, but at least 8 pixels so it can still be
    // grabbed. With a bar at y 0, 16 wide and 132 high, total 50, page 10 and pos 20, the track is
    // 100, the length 20 and the room 80, so the thumb spans y 56 to 76.
    const int length = std::max(8, s.total > 0 ? track * s.page / s.total : track);
    const int room = std::max(0, track - length);
    const int top = bar.top + button + (s.MaxPos() > 0 ? room * s.pos / s.MaxPos() : 0);
    // In a bar too short for the 8-pixel minimum, the thumb is cut off at the lower button.
    return RECT{bar.left, top, bar.right, std::min(top + length, bar.bottom - button)};
}

}  // namespace

void ScrollBar::Draw(HDC dc, const RECT& bar) const {
    FillSystem(dc, bar, COLOR_SCROLLBAR);
    const int button = bar.right - bar.left;
    const RECT up{bar.left, bar.top, bar.right, bar.top + button};
    const RECT down{bar.left, bar.bottom - button, bar.right, bar.bottom};
    for (const RECT& b : {up, down}) {
        FillSystem(dc, b, COLOR_3DFACE);
        DrawEdgeOf(dc, b, Edge::Button);
    }
    DrawArrowGlyph(dc, up, Arrow::Up, GetSysColor(COLOR_BTNTEXT));
    DrawArrowGlyph(dc, down, Arrow::Down, GetSysColor(COLOR_BTNTEXT));
    // Drawn after the trough so that it lies on top of it.
    const RECT thumb = ThumbOf(*this, bar);
    FillSystem(dc, thumb, COLOR_3DFACE);
    DrawEdgeOf(dc, thumb, Edge::Button);
}

ScrollBar::Part ScrollBar::HitTest(const RECT& bar, POINT p) const {
    // A bar that is not needed is not drawn by the lists, so its area must not react to presses
    // either.
    if (!Needed() || p.x < bar.left || p.x >= bar.right || p.y < bar.top || p.y >= bar.bottom) {
        return Part::None;
    }
    const int button = bar.right - bar.left;
    if (p.y < bar.top + button) {
        return Part::LineUp;
    }
    if (p.y >= bar.bottom - button) {
        return Part::LineDown;
    }
    const RECT thumb = ThumbOf(*this, bar);
    if (p.y < thumb.top) {
        return Part::PageUp;
    }
    return p.y >= thumb.bottom ? Part::PageDown : Part::Thumb;
}

// Inverse of ThumbOf, with y as the wanted middle of the thumb. In the example there, y 66 gives
// the offset 66 - 16 - 10 = 40 and the position 40 * 40 / 80 = 20. Without room to move, pos is
// kept, which also avoids dividing by zero.
int ScrollBar::PosAt(const RECT& bar, int y) const {
    const RECT thumb = ThumbOf(*this, bar);
    const int button = bar.right - bar.left;
    const int room = (bar.bottom - bar.top) - 2 * button - (thumb.bottom - thumb.top);
    if (room <= 0) {
        return pos;
    }
    const int offset = y - (bar.top + button) - (thumb.bottom - thumb.top) / 2;
    return std::clamp(offset * MaxPos() / room, 0, MaxPos());
}

bool ScrollBar::Press(const RECT& bar, POINT p) {
    switch (HitTest(bar, p)) {
        case Part::None:
            return false;
        case Part::LineUp:
        case Part::LineDown:
            pos += HitTest(bar, p) == Part::LineUp ? -1 : 1;
            break;
        case Part::PageUp:
        case Part::PageDown:
            pos += (HitTest(bar, p) == Part::PageUp ? -1 : 1) * std::max(page, 1);
            break;
        case Part::Thumb: {
            const RECT thumb = ThumbOf(*this, bar);
            held = true;
            // Remembers the distance from the thumb's middle so that it does not jump to the
            // pointer. Taking a thumb at y 56 to 76 by y 60 gives -6, and Drag at the same y then
            // asks PosAt for 66, its present middle.
            grab = p.y - (thumb.top + (thumb.bottom - thumb.top) / 2);
            break;
        }
    }
    // The steps above may run past either end; this brings pos back. The result is true even if
    // nothing moved, because the press did hit the bar.
    Clamp();
    return true;
}

bool ScrollBar::Drag(const RECT& bar, int y) {
    if (!held) {
        return false;
    }
    const int to = PosAt(bar, y - grab);
    // Stores the new position and compares the old one with it, so the owner can skip repainting
    // when the pointer moved too little to change the line.
    return std::exchange(pos, to) != to;
}

}  // namespace zeq::ui
