#include "obex/frontend/DlgMelde.h"

#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/FtpDoc.h"

namespace {

constexpr UINT kTemplate = 164;
constexpr int IDC_MELDE_TEXT = 1051;

}  // namespace

CDlgMelde::CDlgMelde(HWND parent) : CDialog(kTemplate), m_parent(parent) {
    if (m_parent) {
        ::EnableWindow(m_parent, FALSE);
    }
    if (Create(kTemplate, CWnd::FromHandle(m_parent))) {
        ShowWindow(SW_SHOW);
    }
}

CDlgMelde::~CDlgMelde() {
    if (m_parent) {
        ::EnableWindow(m_parent, TRUE);
    }
    DestroyWindow();
}

BOOL CDlgMelde::OnInitDialog() {
    m_frame.Attach(IDC_MELDE_TEXT, this, CRahmen::SUNKEN);
    CenterWindow();
    return CDialog::OnInitDialog();
}

void CDlgMelde::SetText(const std::string& text) {
    m_text = text;
    if (m_hWnd) {
        ::SetDlgItemTextA(m_hWnd, IDC_MELDE_TEXT, m_text.c_str());
    }
}

void CDlgMelde::BringToFront() {
    if (!m_hWnd) {
        return;
    }
    if (m_parent && m_parent == MainWindow()) {
        ::EnableWindow(m_parent, FALSE);
    }
    EnableWindow(TRUE);
    ::SetFocus(m_hWnd);
}

void CDlgMelde::OnOK() {
    if (m_owner) {
        m_owner->Abort();
    }
}
