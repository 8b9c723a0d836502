#pragma once
// Texts drawn on skinned surfaces: a CSkinText holds one text with its font, rectangle, format
// and shadow and shortens itself with "..." when it does not fit; a CSkinTextList holds the
// texts of one surface and the popup that shows a shortened text in full.
#include <memory>
#include "client/ShortTextWnd.h"
#include "lib/classlib/List.h"
#include "lib/classlib/Str.h"
#include "platform/ui/windef.h"

// The format a text gets when 0 is given: DT_NOPREFIX | DT_SINGLELINE.
inline constexpr UINT kSkinTextDefaultFormat = 0x820;

class CSkinText : public CBaseObject {
public:
    // At a point: the rectangle is the measured size of the text, moved to (x, y).
    CSkinText(int x, int y, LPCSTR text, UINT format, int height, int weight, BOOL italic,
              BOOL underline, COLORREF colour);
    // In a rectangle.
    CSkinText(int left, int top, int right, int bottom, LPCSTR text, UINT format, int height,
              int weight, BOOL italic, BOOL underline, COLORREF colour);
    CSkinText(const CSkinText&) = delete;
    CSkinText& operator=(const CSkinText&) = delete;
    ~CSkinText() override;

    // Full text, format (0 gives the default), font and colour; the shadow offset becomes 0.
    virtual BOOL SetTextAndFont(LPCSTR text, UINT format, int height, int weight, BOOL italic,
                                BOOL underline, COLORREF colour);
    // For a word-wrapping, vertically centred format: single line when the text fits on one
    // line with 3 pixels to spare (1), else centring removed (0); 0 for other formats.
    virtual BOOL TrySingleLine(HDC dc);
    // 1 when the display text is the full text (compared without regard to case).
    virtual BOOL IsComplete() const;
    virtual BOOL Fits(HDC dc);
    // Shortens the display text with "..." until it fits; the full text when nothing fits.
    virtual BOOL FitText();
    virtual BOOL ResetDisplay();
    // Mode 0 draws moved by (+shadow, +shadow), mode 2 by (-shadow, -shadow), others in place.
    virtual BOOL Paint(HDC dc, int mode);
    virtual BOOL PaintInColour(HDC dc, int mode, COLORREF colour);
    virtual void SetShadow(int offset);
    virtual BOOL HitTest(POINT point) const;
    virtual LPCSTR GetText() const;
    // Copies the rectangle to `rect`; with null, a pointer to the object's own.
    virtual const RECT* GetRect(RECT* rect) const;
    virtual HFONT GetFont() const;
    virtual UINT GetFormat() const;
    virtual LPCSTR GetDisplayText() const;

private:
    // Measures `text` with `format` plus DT_CALCRECT (and the tab stops of Paint) from `rect`.
    RECT Measure(HDC dc, LPCSTR text, UINT format, const RECT& rect) const;

    CStr m_text;
    CStr m_display;
    RECT m_rect{};
    UINT m_format = kSkinTextDefaultFormat;
    int m_height = 0;
    HFONT m_font = nullptr;  // owned
    int m_shadow = 0;
    COLORREF m_colour = 0;
};

// The texts of one surface; the list owns them.
class CSkinTextList : public CList {
public:
    CSkinTextList();
    ~CSkinTextList() override;

    virtual CSkinText* AddTextInRect(const RECT& rect, LPCSTR text, UINT format, int height,
                                     int weight, BOOL italic, BOOL underline, COLORREF colour);
    virtual CSkinText* AddTextAt(int x, int y, LPCSTR text, UINT format, int height, int weight,
                                 BOOL italic, BOOL underline, COLORREF colour);
    virtual BOOL PaintAll(HDC dc, int mode);
    virtual BOOL PaintAllInColour(HDC dc, int mode, COLORREF colour);
    // 1 when a text lies under the point (its full text popped up when it is shortened); else 0.
    virtual BOOL ShowFullText(POINT point);
    virtual BOOL AttachWindow(HWND window);
    virtual BOOL SetPopupColour(COLORREF colour);
    virtual BOOL CancelPopup();
    virtual void SetShadowForNewTexts(int offset);
    virtual CSkinText* FirstText();
    virtual CSkinText* NextText();

    CShortTextWnd& Popup() { return m_popup; }

private:
    CSkinText* Append(CSkinText* text);

    int m_shadow = 1;
    CShortTextWnd m_popup;
};
