#include "obex/frontend/PushView.h"

#include <utility>

#include "obex/frontend/PushDoc.h"
#include "obex/frontend/Wizard.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTrace("obex.pushclient");

constexpr UINT IDD_PUSH_VIEW = 150;

}  // namespace

IMPLEMENT_DYNCREATE(CZeqObexFrontendPushView, CZeqObexFrontendView)

CZeqObexFrontendPushView::CZeqObexFrontendPushView() : CZeqObexFrontendView(IDD_PUSH_VIEW) {}

BOOL CZeqObexFrontendPushView::CreateView(CWnd* parent) { return CreateForm(parent); }

CZeqObexFrontendPushDoc* CZeqObexFrontendPushView::GetPushDoc() const {
    return dynamic_cast<CZeqObexFrontendPushDoc*>(GetDocument());
}

void CZeqObexFrontendPushView::DestroyProgress() {
    if (m_progress) {
        std::exchange(m_progress, nullptr)->DestroyWindow();
        ZEQ_TRACE(kTrace, "progress page gone");
    }
}

void CZeqObexFrontendPushView::OnUpdate(CView*, LPARAM, CObject*) {
    const CZeqObexFrontendPushDoc* doc = GetPushDoc();
    if (!doc || doc->m_path.empty()) {
        DestroyProgress();
        return;
    }
    if (!m_progress) {
        auto* page = new CWizardPushProgress(this, !doc->IsQueueEmpty());
        if (!page->Open()) {
            delete page;
            return;
        }
        m_progress = page;
        ZEQ_TRACE(kTrace, "progress page shown for %s", doc->m_path.c_str());
    }
    m_progress->m_name = doc->m_peerName;
    m_progress->m_address = doc->m_peerAddress.Format();
    m_progress->m_path = doc->m_path;
    m_progress->m_type = doc->TypeText();
    m_progress->m_total = doc->m_total;
    m_progress->m_transferred = doc->m_transferred;
    m_progress->Refresh();
}

void CZeqObexFrontendPushView::Cancel(bool all) {
    if (CZeqObexFrontendPushDoc* doc = GetPushDoc()) {
        doc->Cancel(all);
    }
}

LRESULT CZeqObexFrontendPushView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        DestroyProgress();
    }
    return CZeqObexFrontendView::WindowProc(message, wParam, lParam);
}
