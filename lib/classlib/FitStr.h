#pragma once
// CFitStr: a text that shortens itself with an ellipsis until it fits the client width of a
// window: by whole separator-delimited tokens, by cutting bytes, or (tab-separated rows) to the
// first three fields. A two-line text keeps its first line and fits the second.
#include "lib/classlib/Str.h"
#include "platform/ui/windef.h"

// How wide a text is drawn in a window and how wide the window's client area is. The window
// layer installs one that measures with the window's font; until then every byte is
// kCharWidth wide (bold too) and every window kClientWidth.
class CTextMeasurer {
public:
    virtual ~CTextMeasurer() = default;
    // ownFont: the window's own font, else a bold variant of it.
    virtual int TextWidth(HWND window, LPCSTR text, BOOL ownFont) = 0;
    virtual int ClientWidth(HWND window) = 0;
};

class CFixedWidthMeasurer : public CTextMeasurer {
public:
    static constexpr int kCharWidth = 8;
    static constexpr int kClientWidth = 320;

    explicit CFixedWidthMeasurer(int charWidth = kCharWidth, int clientWidth = kClientWidth)
        : m_charWidth(charWidth), m_clientWidth(clientWidth) {}
    int TextWidth(HWND window, LPCSTR text, BOOL ownFont) override;
    int ClientWidth(HWND window) override;

private:
    int m_charWidth;
    int m_clientWidth;
};

class CFitStr : public CStr {
public:
    // The measurer of every fitted text (GUI thread); null brings back the fixed-width one.
    // Returns the one it replaces.
    static CTextMeasurer* SetMeasurer(CTextMeasurer* measurer);

    // `separator`: "," to fit by tokens, "\t" for tab-separated rows, null or "" to cut.
    CFitStr(LPCSTR text, int size, HWND window, LPCSTR ellipsis, LPCSTR separator);
    ~CFitStr() override;

    // The text's width does not exceed the window's client width. False without window.
    virtual BOOL Fits(LPCSTR text);
    // Fits the text and returns it ("first\nsecond" for a two-line text).
    virtual LPSTR FitText(BOOL ownFont);
    // Keeps the leading tokens that fit, with the ellipsis; false when there is no separator.
    virtual BOOL FitByTokens();
    // Cuts bytes from the end (at least three) and adds the ellipsis until the text fits.
    virtual BOOL FitByCutting();
    // Five or more tab-separated fields: the first three, each with its tab, and the ellipsis.
    virtual BOOL FitMiddle();

private:
    // Splits off a first line; false when the text has no line break or a line is missing.
    bool SplitLines();

    CStr m_ellipsis;
    HWND m_window;
    CStr m_separator;
    CStr m_firstLine;
    BOOL m_twoLines = FALSE;
    BOOL m_ownFont = TRUE;
    BOOL m_tabSeparator = FALSE;
};
