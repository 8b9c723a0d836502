#pragma once
// What the controls share: a C++ object per control window behind its window procedure, its
// font, the messages it sends its parent, the colours it asks for, the drawing of its frames and
// glyphs, and the scroll bar it draws inside its client area.
//
// A control's object lives in the first window extra bytes of its window (never in
// GWLP_USERDATA, which belongs to the program) from WM_NCCREATE to WM_NCDESTROY, and is used on
// the control's thread only.
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {

class Control {
public:
    explicit Control(HWND window) : m_window(window) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // The control's own handling of a message; what it leaves goes to DefWindowProcA.
    virtual LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    HWND Window() const { return m_window; }
    HWND Parent() const;
    int Id() const;
    DWORD Style() const;
    bool Enabled() const;
    bool Focused() const;
    std::string Text() const;
    RECT Client() const;

    // The font WM_SETFONT gave the control (the default font until then).
    HFONT Font() const { return m_font ? m_font : DefaultFont(); }
    // WM_SETFONT and WM_GETFONT; false for any other message.
    bool HandleFont(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // WM_PAINT and WM_PRINTCLIENT through Paint, and WM_ERASEBKGND (Paint fills all of the
    // control); false for any other message.
    bool HandlePaint(UINT message, WPARAM wParam, LRESULT& result);

    // WM_COMMAND to the parent with the control's id and the code.
    void Command(WORD code) const;
    // WM_NOTIFY to the parent (or `to`) with the header filled in; the parent's answer.
    LRESULT Notify(NMHDR& header, UINT code, HWND to = nullptr) const;
    // The brush (and the DC's colours) the parent gives for WM_CTLCOLOR...
    HBRUSH ParentColours(HDC dc, UINT ctlColorMessage) const;
    // An owner-drawn control: WM_DRAWITEM to the parent for the whole control.
    void DrawByParent(HDC dc, UINT ctlType, UINT state) const;
    // The height of a line of the control's font.
    int FontLineHeight() const;

protected:
    virtual HFONT DefaultFont() const;
    // After WM_SETFONT gave the control a font (a control made of others passes it on).
    virtual void FontChanged() {}
    // Draws the whole control.
    virtual void Paint(HDC dc) = 0;
    // Repaints the whole control soon (with erasing).
    void Invalidate() const { InvalidateRect(m_window, nullptr, TRUE); }

private:
    HWND m_window;
    HFONT m_font = nullptr;
};

// The control behind a window of its class, or null.
Control* ControlOf(HWND window);
void AttachControl(HWND window, Control* control);

// The window procedure of a control class T (constructed as T(window, createStruct) at
// WM_NCCREATE, deleted at WM_NCDESTROY).
template <class T>
LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Control* self = ControlOf(window);
    if (!self) {
        if (message != WM_NCCREATE || !lParam) {
            return DefWindowProcA(window, message, wParam, lParam);
        }
        self = new T(window, *reinterpret_cast<const CREATESTRUCTA*>(lParam));
        AttachControl(window, self);
    }
    if (message == WM_NCDESTROY) {
        AttachControl(window, nullptr);
        delete self;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    if (self->HandleFont(message, wParam, lParam, result) ||
        self->HandlePaint(message, wParam, result)) {
        return result;
    }
    return self->Handle(message, wParam, lParam);
}

// A class every module finds (CS_GLOBALCLASS), with room for the control's object; `cursor` a
// system cursor id. False when it exists already.
bool RegisterControlClass(LPCSTR name, WNDPROC proc, UINT style, LPCSTR cursor, HBRUSH background,
                          HINSTANCE module = nullptr, ATOM atom = 0);

// Selects a font into a DC for a scope.
class FontScope {
public:
    FontScope(HDC dc, HFONT font) : m_dc(dc), m_old(SelectObject(dc, font)) {}
    ~FontScope() { SelectObject(m_dc, m_old); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// A font like `font` with another weight (bold for default menu items, tree labels); the caller
// deletes it.
HFONT DerivedFont(HFONT font, LONG weight, bool underline = false);
// The height of a line of the DC's font, and the width of a text in it.
int LineHeight(HDC dc);
int TextWidth(HDC dc, std::string_view text);

// Frames and glyphs in the classic look.
enum class Edge { Raised, Sunken, Button, ButtonPushed, ThinRaised, ThinSunken, Etched };
void DrawEdgeOf(HDC dc, const RECT& rect, Edge edge);
void FillColour(HDC dc, const RECT& rect, COLORREF colour);
void FillSystem(HDC dc, const RECT& rect, int sysColour);
// A one-pixel frame just inside the rectangle.
void FrameSystem(HDC dc, const RECT& rect, int sysColour);
void DrawCheckGlyph(HDC dc, const RECT& box, COLORREF colour);
enum class Arrow { Up, Down, Left, Right };
void DrawArrowGlyph(HDC dc, const RECT& box, Arrow arrow, COLORREF colour);
// A check box (13 x 13, sunken, white) or a radio button (12 x 12, round) with its mark.
void DrawCheckBox(HDC dc, const RECT& box, UINT checkState, bool pushed, bool enabled);
void DrawRadioBox(HDC dc, const RECT& box, bool checked, bool pushed, bool enabled);
// Text in the grey of a disabled control (with its white shadow).
void DrawDisabledText(HDC dc, LPCSTR text, RECT rect, UINT format);

// A vertical scroll bar the lists draw along the right edge of their client area while their
// content does not fit: `total` lines of which `page` show, the first shown at `pos`.
struct ScrollBar {
    int total = 0;
    int page = 0;
    int pos = 0;

    bool Needed() const { return total > page && page > 0; }
    int MaxPos() const { return total > page ? total - page : 0; }
    // Keeps pos within 0..MaxPos(); true when it moved.
    bool Clamp();
    // The bar's rectangle in a client area, and the client area it leaves.
    static RECT BarOf(const RECT& client);
    RECT Left(const RECT& client) const;
    void Draw(HDC dc, const RECT& bar) const;
    // What a press on the bar does: lines or pages to move (0 for the thumb).
    enum class Part { None, LineUp, LineDown, PageUp, PageDown, Thumb };
    Part HitTest(const RECT& bar, POINT p) const;
    // The position a thumb dragged to y would give.
    int PosAt(const RECT& bar, int y) const;
    // A press of the left button: moves by a line or a page, or takes hold of the thumb, which
    // then follows Drag until Release. False when the point is not on the bar.
    bool Press(const RECT& bar, POINT p);
    // The held thumb to the pointer at y; true when the position changed.
    bool Drag(const RECT& bar, int y);
    bool Holding() const { return held; }
    void Release() { held = false; }

    bool held = false;
    int grab = 0;  // where the thumb was taken, from its middle
};

}  // namespace zeq::ui
