#include "obex/frontend/FrontendView.h"

#include "obex/frontend/FrontendDoc.h"
#include "platform/mfc/frame.h"

BOOL CZeqObexFrontendView::CreateForm(CWnd* parent) {
    return CFormView::Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{}, parent, AFX_IDW_PANE_FIRST, nullptr);
}

BOOL CZeqObexFrontendView::Create(LPCSTR, LPCSTR, DWORD, const RECT&, CWnd* parent, UINT id, CCreateContext*) {
    if (!CreateView(parent)) {
        return FALSE;
    }
    ::SetWindowLongPtrA(m_hWnd, GWLP_ID, static_cast<LONG_PTR>(id));
    return TRUE;
}

CZeqObexFrontendDoc* CZeqObexFrontendView::GetFrontendDoc() const {
    return dynamic_cast<CZeqObexFrontendDoc*>(GetDocument());
}

LRESULT CZeqObexFrontendView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    CZeqObexFrontendDoc* doc = GetFrontendDoc();
    if (message >= WM_OBEX_CONNECTED && message <= WM_OBEX_FTP_ABORTED) {
        return doc ? doc->OnServiceMessage(message, lParam) : 0;
    }
    switch (message) {
    case WM_OBEX_UPDATE:
        if (doc) {
            doc->UpdateAllViews(nullptr, lParam);
        }
        return 0;
    case WM_OBEX_RELEASE:
        reinterpret_cast<CService*>(lParam)->Release();
        return 0;
    case WM_TIMER:
        if (doc) {
            doc->OnTimer(wParam);
        }
        break;
    default:
        break;
    }
    return CFormView::WindowProc(message, wParam, lParam);
}
