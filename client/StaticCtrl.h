#pragma once
// CStaticCtrl: a static dialog item with bold, coloured drawing, painted by its object when
// asked; the dialogs' WM_CTLCOLORSTATIC handling asks it for the brush. CStaticCursorCtrl adds
// a cursor of its own over the item and link-style drawing.
#include <memory>
#include "lib/classlib/DebugFile.h"
#include "platform/ui/winuser.h"

class CStaticCtrl : public CBaseObject {
public:
    CStaticCtrl();
    ~CStaticCtrl() override;
    CStaticCtrl(const CStaticCtrl&) = delete;
    CStaticCtrl& operator=(const CStaticCtrl&) = delete;

    // Subclasses dialog item `controlId` of `parent`; 0 without parent or id, 1 otherwise (also
    // when the dialog has no such item).
    virtual BOOL Create(HWND parent, int controlId, BOOL ownerPaint);
    // With owner paint: the parent's WM_CTLCOLORSTATIC brush and the item's text; else 0.
    virtual LRESULT OnPaint();
    virtual LRESULT OnMouseMove(LPARAM point);
    // Gives the item its own procedure back.
    virtual BOOL Detach();
    // ColorStaticWith with COLOR_BTNFACE and black.
    virtual HBRUSH ColorStatic(HDC dc, HWND window);
    // Transparent background, the bold font and the text colour; the own background brush, else
    // the system colour brush of `systemColour`.
    virtual HBRUSH ColorStaticWith(HDC dc, HWND window, int systemColour, COLORREF textColour);
    // Transparent background and the bold font; the null brush.
    virtual HBRUSH ColorStaticTransparent(HDC dc, HWND window);
    // Dark shadow text in the enabled font, or grey text in the disabled font; the null brush.
    virtual HBRUSH ColorStaticEnabled(HDC dc, HWND window, BOOL enabled);
    virtual BOOL SetBackground(COLORREF colour);
    virtual BOOL DeleteBackground();

    HWND GetHwnd() const { return m_window; }
    const RECT& GetTextRect() const { return m_textRect; }

protected:
    // Selects a bold copy of `window`'s font (made on first use into `font`).
    static void SelectBold(HDC dc, HWND window, HFONT* font);
    friend LRESULT CALLBACK StaticCtrlProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam);

    HWND m_window = nullptr;
    WNDPROC m_savedProc = nullptr;
    HFONT m_bold = nullptr;          // owned
    HFONT m_boldEnabled = nullptr;   // owned
    HFONT m_boldDisabled = nullptr;  // owned
    HWND m_parent = nullptr;
    int m_controlId = 0;
    BOOL m_ownerPaint = FALSE;
    RECT m_textRect{};
    HBRUSH m_background = nullptr;  // owned
    std::unique_ptr<CDebugFile> m_log;
};

LRESULT CALLBACK StaticCtrlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The cursor resource the client's dialogs use over links.
inline constexpr int kLinkCursorId = 529;

class CStaticCursorCtrl : public CStaticCtrl {
public:
    CStaticCursorCtrl(HWND parent, int cursorId, int controlId);
    ~CStaticCursorCtrl() override;

    // Loads the cursor from the client's resources and subclasses the item (no owner paint);
    // 0 when the cursor is missing.
    BOOL Create(HWND parent, int cursorId, int controlId) override;
    // Tracks the mouse over the item: the own cursor while it is inside, the old one back after.
    LRESULT OnMouseMove(LPARAM point) override;
    // Underlined font, RGB (0, 0, 200) text, transparent; the null brush.
    virtual HBRUSH ColorStaticLink(HDC dc);

    BOOL IsTracking() const { return m_tracking; }

private:
    int m_cursorId = 0;
    HCURSOR m_cursor = nullptr;  // owned
    HCURSOR m_previous = nullptr;
    BOOL m_tracking = FALSE;
    HFONT m_underlined = nullptr;  // owned
};
