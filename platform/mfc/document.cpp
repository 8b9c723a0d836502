#include "platform/mfc/document.h"

#include "platform/mfc/doc_template.h"

CView::~CView() {
    if (m_pDocument) {
        m_pDocument->RemoveView(this);
    }
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
    if (m_hWnd) {
        Invalidate(TRUE);
    }
}

CDocument::~CDocument() {
    m_closing = true;
    if (m_pDocTemplate) {
        m_pDocTemplate->RemoveDocument(this);
    }
    while (!m_views.IsEmpty()) {
        RemoveView(static_cast<CView*>(m_views.GetHead()));
    }
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    return TRUE;
}

void CView::PostNcDestroy() {
    if (m_bAutoDelete) {
        delete this;
    }
}

BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    return CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) ||
           (m_pDocument && HIWORD(static_cast<DWORD>(nCode)) != WM_NOTIFY &&
            m_pDocument->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo));
}

void CDocument::OnCloseDocument() {
    m_closing = true;
    // The framework's frames go with their views (and delete them).
    std::vector<HWND> frames;
    for (POSITION at = GetFirstViewPosition(); at;) {
        if (CView* view = GetNextView(at); view->m_bAutoDelete && view->GetSafeHwnd()) {
            frames.push_back(::GetParent(view->GetSafeHwnd()));
        }
    }
    for (HWND frame : frames) {
        if (::IsWindow(frame)) {
            ::DestroyWindow(frame);
        }
    }
    DeleteContents();
    while (!m_views.IsEmpty()) {
        RemoveView(static_cast<CView*>(m_views.GetHead()));
    }
    if (m_pDocTemplate) {
        m_pDocTemplate->RemoveDocument(this);
    }
    if (m_bAutoDelete) {
        delete this;
    }
}

void CDocument::OnChangedViewList() {
    if (m_views.IsEmpty() && m_bAutoDelete && !m_closing) {
        OnCloseDocument();
    }
}

void CDocument::AddView(CView* view) {
    m_views.AddTail(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
    if (POSITION at = m_views.Find(view)) {
        m_views.RemoveAt(at);
        view->m_pDocument = nullptr;
        OnChangedViewList();
    }
}

POSITION CDocument::GetFirstViewPosition() const { return m_views.GetHeadPosition(); }

CView* CDocument::GetNextView(POSITION& position) const { return static_cast<CView*>(m_views.GetNext(position)); }

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
    for (POSITION at = GetFirstViewPosition(); at;) {
        CView* view = GetNextView(at);
        if (view != sender) {
            view->OnUpdate(sender, hint, hintObject);
        }
    }
}
