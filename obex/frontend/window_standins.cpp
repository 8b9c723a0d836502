// Until the frontend's windows are drawn: the notify view is a hidden window that carries the
// messages.
#include <utility>

#include "obex/frontend/Dialogs.h"
#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/FtpDoc.h"
#include "obex/frontend/International.h"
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

CZeqObexFrontendApp::~CZeqObexFrontendApp() { ExitInstance(); }

int CZeqObexFrontendApp::ExitInstance() {
    if (m_accelerators) {
        ::DestroyAcceleratorTable(std::exchange(m_accelerators, nullptr));
    }
    return m_exitCode;
}
