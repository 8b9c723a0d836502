// Until the frontend's windows are drawn: the frame holds one view, and the notify view is a hidden
// window that carries the messages.
#include <utility>

#include "obex/frontend/Dialogs.h"
#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/FtpDoc.h"
#include "obex/frontend/International.h"
#include "obex/frontend/MainFrame.h"
#include "obex/frontend/PushDoc.h"
#include "platform/mfc/module_state.h"

namespace {

constexpr char kViewClass[] = "ZeqObexFrontendView";

bool RegisterViewClass() {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = AfxGetInstanceHandle();
        wc.lpszClassName = kViewClass;
        return ::RegisterClassA(&wc) != 0;
    }();
    return registered;
}

}  // namespace

BOOL CZeqObexFrontendView::CreateView(CWnd* parent) {
    if (!RegisterViewClass()) {
        return FALSE;
    }
    return CreateEx(0, kViewClass, "", parent ? WS_CHILD : 0, 0, 0, 0, 0, parent ? parent->GetSafeHwnd() : nullptr,
                    nullptr);
}

bool CZeqObexFrontendApp::OpenDocument(CMainFrame& frame, std::unique_ptr<CZeqObexFrontendDoc> document,
                                       std::unique_ptr<CZeqObexFrontendView> view) {
    m_view = std::move(view);
    if (!m_view->CreateView(&frame)) {
        return false;
    }
    m_document = std::move(document);
    m_document->AddView(m_view.get());
    frame.m_document = m_document.get();
    if (!m_document->OnNewDocument()) {
        return false;
    }
    m_view->OnInitialUpdate();
    frame.RecalcLayout();
    return true;
}

CZeqObexFrontendApp::~CZeqObexFrontendApp() { ExitInstance(); }

int CZeqObexFrontendApp::ExitInstance() {
    if (m_document) {
        m_document->OnCloseDocument();
    }
    m_document.reset();
    m_view.reset();
    if (m_accelerators) {
        ::DestroyAcceleratorTable(std::exchange(m_accelerators, nullptr));
    }
    return m_exitCode;
}
