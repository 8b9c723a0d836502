// Until the frontend's windows are drawn: the notify view is a hidden window that carries the
// messages, and the settings sheet answers as the user's script says (a test's scripted UI), else
// as Cancel.
#include <utility>

#include "obex/frontend/Dialogs.h"
#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/FtpDoc.h"
#include "obex/frontend/International.h"
#include "obex/frontend/PushDoc.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/scripted_ui.h"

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

// The dialog's answer from the script, IDCANCEL without one; the answer's text into `text`.
INT_PTR RunDialog(const char* name, const std::string& shown, std::string& text) {
    if (!zeq::ui::ScriptedModeOn()) {
        return IDCANCEL;
    }
    const zeq::ui::ModalCall call{zeq::ui::ModalKind::Dialog, MainWindow(), name, shown, 0, {}, {}};
    const auto answer = zeq::ui::TakeScriptedAnswer(call);
    if (!answer) {
        return IDCANCEL;
    }
    text = answer->text;
    return answer->value;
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

INT_PTR CConfigSheet::DoModal() {
    std::string text;
    return RunDialog("CConfigSheet", {}, text);
}
