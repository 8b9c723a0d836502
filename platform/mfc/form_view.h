#pragma once
// CFormView: a view that is a dialog template's window (its controls laid out by the template),
// made as a frame's pane. It does not scroll: the form has the frame's size.
#include "platform/mfc/document.h"

class CFormView : public CView {
public:
    explicit CFormView(UINT templateId) : m_nIDTemplate(templateId) {}
    // The template's window under `parent` (top-level without one) with the id, placed at `rect`
    // when it is not empty, shown with WS_VISIBLE.
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context) override;

    // The frame the form is the pane of sized so that its client area is the template's size.
    void ResizeParentToFit();

    // Its frame deactivated: the control with the focus is kept, and gets it back when the form
    // gets the focus again (after a dialog over the frame closed, say).
    void OnActivateFrame(UINT state, CFrameWnd* frame) override;

    const UINT m_nIDTemplate;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND m_hWndFocus = nullptr;  // the control that had the focus when the frame was deactivated
    SIZE m_sizeTemplate{};  // the form's size as its template gives it
};
