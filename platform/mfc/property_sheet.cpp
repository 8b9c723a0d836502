#include "platform/mfc/property_sheet.h"

#include "platform/mfc/app.h"
#include "platform/mfc/module_state.h"

namespace {

std::string LoadedString(UINT id) {
    char text[256] = {};
    AfxLoadString(id, text, sizeof text);
    return text;
}

}  // namespace

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId) {
    m_psp.dwSize = sizeof m_psp;
    m_psp.dwFlags = PSP_DEFAULT;
    m_psp.pszTemplate = MAKEINTRESOURCEA(templateId);
    m_psp.hInstance = AfxFindResourceHandle(m_psp.pszTemplate, RT_DIALOG);
    m_psp.pfnDlgProc = PageProc;
    if (captionId != 0) {
        m_caption = LoadedString(captionId);
        m_psp.dwFlags |= PSP_USETITLE;
    }
}

INT_PTR CALLBACK CPropertyPage::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_INITDIALOG) {
        return FALSE;
    }
    auto* page = reinterpret_cast<CPropertyPage*>(reinterpret_cast<const PROPSHEETPAGEA*>(lParam)->lParam);
    if (!page || !page->SubclassWindow(window)) {
        return TRUE;
    }
    return page->WindowProc(message, wParam, lParam);
}

CPropertySheet* CPropertyPage::GetSheet() const {
    return dynamic_cast<CPropertySheet*>(CWnd::FromHandlePermanent(::GetParent(m_hWnd)));
}

void CPropertyPage::SetModified(BOOL changed) {
    const HWND sheet = ::GetParent(m_hWnd);
    if (changed) {
        PropSheet_Changed(sheet, m_hWnd);
    } else {
        PropSheet_UnChanged(sheet, m_hWnd);
    }
}

BOOL CPropertyPage::OnSetActive() {
    if (m_firstSetActive) {
        m_firstSetActive = false;  // OnInitDialog has just filled the controls
    } else {
        UpdateData(FALSE);
    }
    return TRUE;
}

BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }

BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || header->hwndFrom != ::GetParent(m_hWnd)) {
        return CDialog::OnNotify(wParam, lParam, result);
    }
    switch (header->code) {
        case PSN_SETACTIVE:
            *result = OnSetActive() ? 0 : -1;
            return TRUE;
        case PSN_KILLACTIVE:
            *result = !OnKillActive();
            return TRUE;
        case PSN_APPLY:
            *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
            return TRUE;
        case PSN_RESET:
            OnReset();
            *result = 0;
            return TRUE;
        case PSN_QUERYCANCEL:
            *result = !OnQueryCancel();
            return TRUE;
        default:
            return CDialog::OnNotify(wParam, lParam, result);
    }
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(LoadedString(captionId).c_str(), parent, selectPage) {}

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : m_pParentWnd(parent), m_caption(caption ? caption : "") {
    m_psh.dwSize = sizeof m_psh;
    m_psh.dwFlags = PSH_PROPSHEETPAGE;
    m_psh.nStartPage = selectPage;
}

void CPropertySheet::AddPage(CPropertyPage* page) { m_pages.push_back(page); }

void CPropertySheet::BuildHeader() {
    m_built.clear();
    for (CPropertyPage* page : m_pages) {
        page->m_psp.lParam = reinterpret_cast<LPARAM>(page);
        page->m_psp.pszTitle = page->m_caption.c_str();
        page->m_firstSetActive = true;
        m_built.push_back(page->m_psp);
    }
    const CWinApp* app = AfxGetApp();
    const CWnd* parent = m_pParentWnd ? m_pParentWnd : app ? app->m_pMainWnd : nullptr;
    m_psh.hwndParent = parent ? parent->GetSafeHwnd() : nullptr;
    m_psh.pszCaption = m_caption.c_str();
    m_psh.nPages = static_cast<UINT>(m_built.size());
    m_psh.ppsp = m_built.data();
    m_psh.dwFlags |= PSH_PROPSHEETPAGE;
}

INT_PTR CPropertySheet::DoModal() {
    if (m_hWnd || m_pages.empty()) {
        return -1;
    }
    BuildHeader();
    m_psh.dwFlags &= ~PSH_MODELESS;
    const INT_PTR result = WhileBindingCreated([&] { return ::PropertySheetA(&m_psh); });
    return result < 0 ? -1 : result > 0 ? IDOK : IDCANCEL;
}

BOOL CPropertySheet::Create(CWnd* parent) {
    if (m_hWnd || m_pages.empty()) {
        return FALSE;
    }
    if (parent) {
        m_pParentWnd = parent;
    }
    BuildHeader();
    m_psh.dwFlags |= PSH_MODELESS;
    const INT_PTR made = WhileBindingCreated([&] { return ::PropertySheetA(&m_psh); });
    if (made <= 0 && m_hWnd) {
        Detach();
        m_pfnSuper = nullptr;
    }
    return made > 0 && reinterpret_cast<HWND>(made) == m_hWnd;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    if (!m_hWnd) {
        return GetPageCount() > 0 ? GetPage(static_cast<int>(m_psh.nStartPage < m_pages.size() ? m_psh.nStartPage : 0))
                                  : nullptr;
    }
    const HWND page = PropSheet_GetCurrentPageHwnd(m_hWnd);
    for (CPropertyPage* p : m_pages) {
        if (page && p->m_hWnd == page) {
            return p;
        }
    }
    return nullptr;
}

int CPropertySheet::GetActiveIndex() const {
    const CPropertyPage* active = GetActivePage();
    for (int i = 0; i < GetPageCount(); ++i) {
        if (GetPage(i) == active) {
            return i;
        }
    }
    return -1;
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) {
        return FALSE;
    }
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return PropSheet_SetCurSel(m_hWnd, index);
}
