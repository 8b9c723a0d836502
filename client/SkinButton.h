#pragma once
// Skinned buttons: CSkinButton, a push button drawn from four state pictures that tracks the
// mouse and reports clicks with its click message, and CPageButton, the tab button of a property
// page.
#include "lib/classlib/BaseObject.h"
#include "platform/ui/windef.h"

class CSkinButton : public CBaseObject {
public:
    // The default caption format: no prefix, single line, centred both ways.
    static constexpr UINT kCaptionFormat = 0x825;

    CSkinButton();
    ~CSkinButton() override;

    // Binds the button to dialog item `controlId` of `parent` with the pictures of its four
    // states (pressed, normal, highlighted, disabled); 0 when the item does not exist.
    virtual BOOL InitWith(HWND parent, int controlId, int pressedId, int normalId,
                          int highlightedId, int disabledId, int markerId, BOOL stretch,
                          LPCSTR caption, UINT clickMessage);
    // The same with the skin button's own pictures.
    virtual BOOL InitDefault(HWND parent, int controlId, LPCSTR caption, UINT clickMessage);
    // Leaves the hover state.
    virtual BOOL EndHover();
    virtual BOOL SetCaption(LPCSTR text);
    virtual BOOL SetResourcePath(LPCSTR path);
    virtual BOOL SetChecked(BOOL checked);
    virtual BOOL Enable(BOOL enable);
    virtual BOOL Redraw();
    virtual HWND GetWindow() const { return m_window; }

protected:
    HWND m_window = nullptr;
    BOOL m_checked = FALSE;
};

class CPageButton : public CSkinButton {
public:
    // Binds the tab button of a page: bold caption in `captionRect` with `captionFormat`.
    virtual BOOL InitPage(HWND parent, int controlId, LPCSTR caption, UINT clickMessage,
                          UINT captionFormat, const RECT* captionRect, BOOL transparent);
    BOOL IsChecked() const { return m_checked; }
};
