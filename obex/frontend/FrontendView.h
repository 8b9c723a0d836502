#pragma once
// CZeqObexFrontendView: the base of the frontend's form views and each document's notify window.
// It hands the service connection's messages and its timers to its document, runs the document's
// update requests, and releases a connection that asked to be released later.
#include "platform/mfc/form_view.h"

class CZeqObexFrontendDoc;

class CZeqObexFrontendView : public CFormView {
public:
    // A form view of the template; 0: the hidden notify window alone.
    explicit CZeqObexFrontendView(UINT templateId = 0) : CFormView(templateId) {}
    // The view's window, a child of parent (none: top-level).
    virtual BOOL CreateView(CWnd* parent);
    // As the pane of its frame: CreateView with the pane's id.
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context) override;
    CZeqObexFrontendDoc* GetFrontendDoc() const;

protected:
    // The view as its template's form under `parent`, bound to this object and shown.
    BOOL CreateForm(CWnd* parent);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
