#pragma once
// Buttons drawn from four state pictures composed to the button's size, with a caption painted
// over them: CBitmapButton shows its states and passes all mouse input to its dialog;
// CSkinButton tracks the mouse, shows pressed and highlighted states and reports clicks with
// its click message and WM_COMMAND; CPageButton is the tab button of a property page.
#include "client/BaseCtrl.h"
#include "client/MemoryCanvas.h"
#include "client/StateImages.h"
#include "client/core/ItemStrip.h"
#include "lib/classlib/PathStr.h"

class CBitmapButton : public CBaseCtrl {
public:
    // The default caption format: no prefix, single line, centred both ways.
    static constexpr UINT kCaptionFormat = 0x825;
    // The bitmap button's own picture set (pressed, normal, highlighted, disabled, marker).
    static constexpr int kSetPressed = 266;
    static constexpr int kSetNormal = 267;
    static constexpr int kSetHighlighted = 265;
    static constexpr int kSetDisabled = 268;
    static constexpr int kSetMarker = 269;

    CBitmapButton();
    ~CBitmapButton() override;

    // Binds the button to dialog item `controlId` of `parent` with the pictures of its four
    // states; the caption goes in `captionRect` (null: the button inset by 3) with
    // `captionFormat` (0: the default). 0 when the item does not exist, else 1.
    virtual BOOL Init(HWND parent, int controlId, int pressedId, int normalId, int highlightedId,
                      int disabledId, int markerId, BOOL stretch, LPCSTR caption,
                      UINT clickMessage, UINT captionFormat, const RECT* captionRect,
                      BOOL transparent);
    // Init with the class's own picture set, transparent.
    virtual BOOL InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage);
    // Releases a held mouse capture; an enabled, shown button returns to normal.
    virtual BOOL EndHover();
    virtual BOOL SetCaption(LPCSTR text);
    virtual BOOL SetResourcePath(LPCSTR path);
    virtual BOOL SetChecked(BOOL checked);
    virtual BOOL SetFontWeight(int weight);
    virtual BOOL SetFontHeight(int height);
    virtual BOOL Enable(BOOL enable);
    virtual BOOL SetStateTextColour(COLORREF colour, int state);
    // Invalidates the picture without erasing and updates the window at once.
    virtual BOOL Redraw();

    LRESULT OnPaint(WPARAM wParam, LPARAM lParam) override;
    // Posted on to the parent unchanged.
    LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnLButtonUp(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRButtonDown(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRButtonUp(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam) override;

    HWND GetWindow() const { return m_hwnd; }
    BOOL IsChecked() const { return m_checked; }
    // The state the strip shows (ItemState).
    int GetState() const;

protected:
    CItemStrip m_strip;
    BOOL m_capture = FALSE;  // the button holds the mouse capture for hover tracking
    BOOL m_pressed = FALSE;  // between a button-down and its button-up
    CPathStr m_resourcePath;
    int m_fontWeight = 0;
    int m_fontHeight = 12;
    BOOL m_enabled = FALSE;
    CMemoryCanvas m_canvas;  // the button drawn here first, then copied to the screen
    BOOL m_transparent = TRUE;
    BOOL m_checked = FALSE;
};

class CSkinButton : public CBitmapButton {
public:
    static constexpr int kSetPressed = 261;
    static constexpr int kSetNormal = 262;
    static constexpr int kSetHighlighted = 260;
    static constexpr int kSetDisabled = 263;
    static constexpr int kSetMarker = 264;

    CSkinButton();
    ~CSkinButton() override;

    BOOL InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage) override;
    // Init with the default caption format, no caption rectangle, transparent.
    virtual BOOL InitWith(HWND parent, int controlId, int pressedId, int normalId,
                          int highlightedId, int disabledId, int markerId, BOOL stretch,
                          LPCSTR caption, UINT clickMessage);

    // WM_APP to WM_APP+0x59 go on to the parent; every message then to DefWindowProcA.
    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnLButtonUp(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRButtonDown(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRButtonUp(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam) override;

private:
    LRESULT ButtonDown(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT ButtonUp(UINT message, WPARAM wParam, LPARAM lParam);
};

class CPageButton : public CSkinButton {
public:
    static constexpr int kSetPressed = 583;
    static constexpr int kSetNormal = 585;
    static constexpr int kSetHighlighted = 581;
    static constexpr int kSetDisabled = 587;
    static constexpr int kSetMarker = 588;
    // Caption colour of the normal and highlighted states.
    static constexpr COLORREF kCaptionColour = 0xC8643C;  // RGB(60, 100, 200)

    // Bold 14-pixel caption, the page-button pictures, blue captions (black when pressed).
    virtual BOOL InitPage(HWND parent, int controlId, LPCSTR caption, UINT clickMessage,
                          UINT captionFormat, const RECT* captionRect, BOOL transparent);
};
