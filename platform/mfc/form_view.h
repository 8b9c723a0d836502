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

    const UINT m_nIDTemplate;

private:
    SIZE m_sizeTemplate{};  // the form's size as its template gives it
};
