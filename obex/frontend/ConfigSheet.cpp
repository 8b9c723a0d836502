#include "obex/frontend/ConfigSheet.h"

#include <algorithm>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/PushQueueEntry.h"
#include "platform/mfc/module_state.h"

namespace {

constexpr UINT IDS_SHEET_CAPTION = 144;
constexpr UINT IDS_OBJECT_COLUMNS = 137;
constexpr UINT IDS_PASSWORD_MISMATCH = 145;
constexpr UINT IDS_OBJECTS_TOO_LONG = 189;
constexpr UINT IDR_OBJECT_BAR = 146;
constexpr UINT IDR_OBJECT_MENU = 143;

// Both pages.
constexpr int IDC_OUTGOING = 1007;
constexpr int IDC_INCOMING = 1008;
// The Object Push page.
constexpr int IDC_INBOX = 1009;
constexpr int IDC_OBJECT_BAR_DOCK = 1011;
constexpr int IDC_OBJECTS = 1012;
constexpr int IDC_INBOX_BAR_DOCK = 1016;
constexpr int ID_OBJECT_CHANGE = 32775;
constexpr int ID_OBJECT_ADD = 32776;
constexpr int ID_OBJECT_REMOVE = 32777;
// The File Transfer page.
constexpr int IDC_SHARE = 1009;
constexpr int IDC_LOCAL_DIR = 1010;
constexpr int IDC_SHARE_BAR_DOCK = 1016;
constexpr int IDC_LOCAL_BAR_DOCK = 1017;
constexpr int IDC_PASSWORD_LABEL = 1018;
constexpr int IDC_PASSWORD = 1019;
constexpr int IDC_CONFIRM_LABEL = 1020;
constexpr int IDC_CONFIRM = 1021;
constexpr int IDC_USE_AUTH = 1022;
constexpr int IDC_FORGET = 1039;

// The folder in the edit, browsed from what it holds.
void BrowseInto(CWnd& page, int editId) {
    std::string folder;
    CDataExchange exchange(&page, TRUE);
    DDX_Text(&exchange, editId, folder);
    if (ChooseFolder(page.GetSafeHwnd(), folder)) {
        ::SetDlgItemTextA(page.GetSafeHwnd(), editId, folder.c_str());
    }
}

CObjectTypeText TypeText(const CObexPushObject& entry) {
    CObjectTypeText text;
    text.m_major = entry.m_major;
    text.m_minor = entry.m_minor;
    text.m_path = entry.m_path;
    return text;
}

// The default objects in the settings sent to the service; false when they pass what its
// message holds (65535 bytes of them).
bool PutObjects(const std::vector<CObexPushObject>& objects, ObexPushServerSettings& settings) {
    settings.m_defaultObjects.clear();
    return std::all_of(objects.begin(), objects.end(), [&](const CObexPushObject& object) {
        return settings.AddDefaultObject(TypeText(object).Type(), object.m_path);
    });
}

void ShowError(const CWnd& page, UINT text) {
    ::MessageBoxA(::GetParent(page.GetSafeHwnd()), LoadText(text).c_str(), LoadText(IDS_APP_TITLE).c_str(),
                  MB_OK | MB_ICONERROR);
}

// A password edit: to the control always the placeholder; from it, a text other than the
// placeholder replaces the value, and the placeholder is shown again.
void DDX_Password(CDataExchange* pDX, int id, std::string& value) {
    std::string shown = CConfigFtpDialog::kPlaceholder;
    if (pDX->m_bSaveAndValidate) {
        DDX_Text(pDX, id, shown);
        if (shown == CConfigFtpDialog::kPlaceholder) {
            return;
        }
        value = shown;
        shown = CConfigFtpDialog::kPlaceholder;
    }
    CDataExchange show(pDX->m_pDlgWnd, FALSE);
    DDX_Text(&show, id, shown);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

BOOL CConfigPushDialog::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    DockToolBar(m_folderBar, *this, IDR_FOLDER_BAR, IDC_INBOX_BAR_DOCK);
    DockToolBar(m_objectBar, *this, IDR_OBJECT_BAR, IDC_OBJECT_BAR_DOCK);
    const HWND list = ::GetDlgItem(m_hWnd, IDC_OBJECTS);
    ::SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const std::string columns = LoadText(IDS_OBJECT_COLUMNS);
    const size_t split = columns.find('\n');
    RECT client{};
    ::GetClientRect(list, &client);
    const std::string first = columns.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : columns.substr(split + 1);
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<LPSTR>(first.c_str());
    column.cx = 100;
    ::SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = const_cast<LPSTR>(second.c_str());
    column.cx = client.right - ::GetSystemMetrics(SM_CXVSCROLL) - 100;
    ::SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    for (int row = 0; row < static_cast<int>(m_objects.size()); ++row) {
        ShowRow(row, true);
    }
    if (!m_objects.empty()) {
        LVITEMA state{};
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
    UpdateButtons();
    return TRUE;
}

void CConfigPushDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, IDC_OUTGOING, m_outgoing);
    DDX_Check(pDX, IDC_INCOMING, m_incoming);
    DDX_Text(pDX, IDC_INBOX, m_inbox);
}

// Column 0 the entry's type text, column 1 its file name.
void CConfigPushDialog::ShowRow(int row, bool insert) {
    const HWND list = ::GetDlgItem(m_hWnd, IDC_OBJECTS);
    const CObjectTypeText text = TypeText(m_objects[static_cast<size_t>(row)]);
    const std::string type = text.Type(), name = text.FileName();
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<LPSTR>(type.c_str());
    if (insert) {
        ::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    } else {
        ::SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
    item.iSubItem = 1;
    item.pszText = const_cast<LPSTR>(name.c_str());
    ::SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int CConfigPushDialog::SelectedCount() const {
    return static_cast<int>(::SendDlgItemMessageA(m_hWnd, IDC_OBJECTS, LVM_GETSELECTEDCOUNT, 0, 0));
}

int CConfigPushDialog::FirstSelected() const {
    return static_cast<int>(
        ::SendDlgItemMessageA(m_hWnd, IDC_OBJECTS, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void CConfigPushDialog::UpdateButtons() {
    const int selected = SelectedCount();
    if (!m_objectBar.GetSafeHwnd()) {
        return;
    }
    m_objectBar.SendMessage(TB_ENABLEBUTTON, ID_OBJECT_ADD, TRUE);
    m_objectBar.SendMessage(TB_ENABLEBUTTON, ID_OBJECT_CHANGE, selected == 1);
    m_objectBar.SendMessage(TB_ENABLEBUTTON, ID_OBJECT_REMOVE, selected >= 1);
}

void CConfigPushDialog::Add() {
    CDlgObexPushObjectType dialog({}, true, false);
    dialog.m_pParentWnd = this;
    if (dialog.DoModal() != IDOK) {
        return;
    }
    m_objects.push_back(dialog.m_entry);
    ShowRow(static_cast<int>(m_objects.size()) - 1, true);
    UpdateButtons();
}

// The selected row's own entry, whose type stays (another row may show the same type text).
void CConfigPushDialog::Change() {
    const int row = FirstSelected();
    if (row < 0 || row >= static_cast<int>(m_objects.size())) {
        return;
    }
    CDlgObexPushObjectType dialog(m_objects[static_cast<size_t>(row)], false, false);
    dialog.m_pParentWnd = this;
    if (dialog.DoModal() != IDOK) {
        return;
    }
    m_objects[static_cast<size_t>(row)].m_path = dialog.m_entry.m_path;
    ShowRow(row, false);
}

void CConfigPushDialog::Remove() {
    const int row = FirstSelected();
    if (row < 0 || row >= static_cast<int>(m_objects.size())) {
        return;
    }
    m_objects.erase(m_objects.begin() + row);
    ::SendDlgItemMessageA(m_hWnd, IDC_OBJECTS, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    UpdateButtons();
}

// Menu 143 at the point, or from the keyboard (-1) at the list's top-left corner; "Ändern" the
// default, grayed unless one row is selected, "Entfernen" grayed without a selection.
void CConfigPushDialog::ShowContextMenu(LPARAM at) {
    const HWND list = ::GetDlgItem(m_hWnd, IDC_OBJECTS);
    POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    if (static_cast<DWORD>(at) == 0xFFFFFFFF) {
        RECT r{};
        ::GetWindowRect(list, &r);
        p = POINT{r.left, r.top};
    }
    const HMENU menu = ::LoadMenuA(AfxFindResourceHandle(MAKEINTRESOURCEA(IDR_OBJECT_MENU), RT_MENU),
                                   MAKEINTRESOURCEA(IDR_OBJECT_MENU));
    const HMENU popup = menu ? ::GetSubMenu(menu, 0) : nullptr;
    if (popup) {
        const int selected = SelectedCount();
        ::SetMenuDefaultItem(popup, ID_OBJECT_CHANGE, FALSE);
        ::EnableMenuItem(popup, ID_OBJECT_CHANGE, MF_BYCOMMAND | (selected == 1 ? MF_ENABLED : MF_GRAYED));
        ::EnableMenuItem(popup, ID_OBJECT_REMOVE, MF_BYCOMMAND | (selected >= 1 ? MF_ENABLED : MF_GRAYED));
        ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, p.x, p.y, 0, m_hWnd, nullptr);
    }
    if (menu) {
        ::DestroyMenu(menu);
    }
}

BOOL CConfigPushDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
    case ID_BROWSE:
        BrowseInto(*this, IDC_INBOX);
        return TRUE;
    case ID_OBJECT_ADD:
        Add();
        return TRUE;
    case ID_OBJECT_CHANGE:
        if (SelectedCount() == 1) {
            Change();
        }
        return TRUE;
    case ID_OBJECT_REMOVE:
        Remove();
        return TRUE;
    default:
        return CPropertyPage::OnCommand(wParam, lParam);
    }
}

BOOL CConfigPushDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || header->hwndFrom != ::GetDlgItem(m_hWnd, IDC_OBJECTS)) {
        return CPropertyPage::OnNotify(wParam, lParam, result);
    }
    switch (header->code) {
    case LVN_ITEMCHANGED:
        UpdateButtons();
        break;
    case NM_DBLCLK:
        if (FirstSelected() >= 0) {
            Change();
        }
        break;
    case LVN_KEYDOWN: {
        const WORD key = reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey;
        if (::GetKeyState(VK_SHIFT) >= 0 && key == VK_INSERT) {
            Add();
        } else if (::GetKeyState(VK_SHIFT) >= 0 && key == VK_DELETE) {
            Remove();
        }
        break;
    }
    default:
        return CPropertyPage::OnNotify(wParam, lParam, result);
    }
    *result = 0;
    return TRUE;
}

LRESULT CConfigPushDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CONTEXTMENU && reinterpret_cast<HWND>(wParam) == ::GetDlgItem(m_hWnd, IDC_OBJECTS)) {
        ShowContextMenu(lParam);
        return 0;
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------

BOOL CConfigFtpDialog::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    EnableForget();
    DockToolBar(m_localBar, *this, IDR_FOLDER_BAR, IDC_LOCAL_BAR_DOCK);
    DockToolBar(m_shareBar, *this, IDR_FOLDER_BAR, IDC_SHARE_BAR_DOCK);
    EnablePassword();
    return TRUE;
}

void CConfigFtpDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, IDC_OUTGOING, m_outgoing);
    DDX_Text(pDX, IDC_LOCAL_DIR, m_localDir);
    DDX_Check(pDX, IDC_INCOMING, m_incoming);
    DDX_Text(pDX, IDC_SHARE, m_share);
    DDX_Check(pDX, IDC_USE_AUTH, m_useAuth);
    DDX_Password(pDX, IDC_PASSWORD, m_password);
    DDX_Password(pDX, IDC_CONFIRM, m_confirmation);
}

// The password's labels and edits while a password is required.
void CConfigFtpDialog::EnablePassword() {
    const BOOL required = ::IsDlgButtonChecked(m_hWnd, IDC_USE_AUTH) == BST_CHECKED;
    for (const int id : {IDC_PASSWORD_LABEL, IDC_PASSWORD, IDC_CONFIRM_LABEL, IDC_CONFIRM}) {
        ::EnableWindow(::GetDlgItem(m_hWnd, id), required);
    }
}

// The File Transfer client's remembered password can be forgotten while it is remembered.
void CConfigFtpDialog::EnableForget() {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_FORGET), TheApp()->GetProfileInt("FtpClient", "IdRequest", 1) == 0);
}

// The default objects must fit the service's message before the page may be left: a longer list
// would reach the service cut.
BOOL CConfigPushDialog::OnKillActive() {
    if (!CPropertyPage::OnKillActive()) {
        return FALSE;
    }
    ObexPushServerSettings settings;
    if (!PutObjects(m_objects, settings)) {
        ShowError(*this, IDS_OBJECTS_TOO_LONG);
        ::SetFocus(::GetDlgItem(m_hWnd, IDC_OBJECTS));
        return FALSE;
    }
    return TRUE;
}

BOOL CConfigFtpDialog::OnSetActive() {
    EnableForget();
    return CPropertyPage::OnSetActive();
}

// A required password must match its confirmation before the page may be left.
BOOL CConfigFtpDialog::OnKillActive() {
    if (!CPropertyPage::OnKillActive()) {
        return FALSE;
    }
    if (m_useAuth && m_confirmation != m_password) {
        ShowError(*this, IDS_PASSWORD_MISMATCH);
        ::SetFocus(::GetDlgItem(m_hWnd, IDC_PASSWORD));
        return FALSE;
    }
    return TRUE;
}

BOOL CConfigFtpDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    if (id == ID_BROWSE) {
        // The two folder buttons, told apart by their toolbars.
        BrowseInto(*this, reinterpret_cast<HWND>(lParam) == m_localBar.GetSafeHwnd() ? IDC_LOCAL_DIR : IDC_SHARE);
        return TRUE;
    }
    if (id == IDC_USE_AUTH && code == BN_CLICKED) {
        EnablePassword();
        return TRUE;
    }
    if (id == IDC_FORGET && code == BN_CLICKED) {
        TheApp()->WriteProfileInt("FtpClient", "IdRequest", 1);
        TheApp()->WriteProfileString("FtpClient", "Id", nullptr);
        ::EnableWindow(::GetDlgItem(m_hWnd, IDC_FORGET), FALSE);
        return TRUE;
    }
    if ((id == IDC_PASSWORD || id == IDC_CONFIRM) && code == EN_KILLFOCUS) {
        UpdateData(TRUE);
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

// ---------------------------------------------------------------------------------------------

CConfigSheet::CConfigSheet(CZeqObexFrontendServerDoc& doc)
    : CPropertySheet(IDS_SHEET_CAPTION, CWnd::FromHandle(MainWindow())), m_doc(doc) {
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
    AddPage(&m_push);
    AddPage(&m_ftp);
}

INT_PTR CConfigSheet::DoModal() {
    m_push.m_outgoing = m_doc.m_pushClient;
    m_push.m_incoming = m_doc.m_pushServer.m_enabled;
    m_push.m_inbox = m_doc.m_pushServer.m_inbox.GetString();
    m_push.m_objects.clear();
    for (const CMsgStringPair& object : m_doc.m_pushServer.m_defaultObjects) {
        const CObjectTypeText text(object.First(), object.Second());
        m_push.m_objects.push_back(CObexPushObject{text.m_major, text.m_minor, text.m_path});
    }
    m_ftp.m_outgoing = m_doc.m_ftpClient;
    m_ftp.m_localDir = m_doc.GetFtpLocalDir();
    m_ftp.m_incoming = m_doc.m_ftpServer.m_enabled;
    m_ftp.m_share = m_doc.m_ftpServer.m_share.GetString();
    m_ftp.m_useAuth = m_doc.m_ftpServer.m_useAuth;
    m_ftp.m_password = m_ftp.m_confirmation = m_doc.m_ftpServer.m_password.GetString();

    const INT_PTR result = CPropertySheet::DoModal();
    if (result != IDOK) {
        return result;
    }
    m_doc.m_pushClient = m_push.m_outgoing != 0;
    m_doc.m_pushServer.m_enabled = m_push.m_incoming != 0;
    m_doc.m_pushServer.m_inbox.NewString(m_push.m_inbox.c_str());
    PutObjects(m_push.m_objects, m_doc.m_pushServer);  // they fit: the page was left
    m_doc.m_ftpClient = m_ftp.m_outgoing != 0;
    m_doc.SetFtpLocalDir(m_ftp.m_localDir);
    m_doc.m_ftpServer.m_enabled = m_ftp.m_incoming != 0;
    m_doc.m_ftpServer.m_share.NewString(m_ftp.m_share.c_str());
    m_doc.m_ftpServer.m_useAuth = m_ftp.m_useAuth != 0;
    m_doc.m_ftpServer.m_password.NewString(m_ftp.m_password.c_str());
    return result;
}
