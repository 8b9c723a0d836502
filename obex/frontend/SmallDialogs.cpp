#include "obex/frontend/SmallDialogs.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "obex/frontend/FolderBrowser.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/ipc/ObexNames.h"
#include "platform/ui/commdlg.h"

void DockToolBar(CToolBar2Ctrl& bar, CWnd& dialog, UINT toolbarId, int staticId) {
    constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER;
    if (!bar.Create(&dialog, kStyle, toolbarId) || !bar.LoadToolBar(toolbarId)) {
        return;
    }
    bar.Load256Bitmaps(static_cast<int>(toolbarId), 0, 0);
    if (CWnd* dock = dialog.GetDlgItem(staticId)) {
        bar.DockOnCtrl(dock, CToolBar2Ctrl::kTopLeft | CToolBar2Ctrl::kAboveControl);
    }
}

namespace {

constexpr int IDC_LABEL = 1050;
constexpr int IDC_TEXT = 1051;
constexpr int IDC_DRIVES = 1052;
constexpr int IDC_FROM = 1053;
constexpr int IDC_TO = 1054;
constexpr int IDC_QUESTION = 1032;
constexpr int IDC_PATH = 1033;
constexpr int IDC_ICON = 1034;
constexpr int IDC_ASK_BACK = 1077;
constexpr UINT IDS_MOVE_FILES = 142;
constexpr UINT IDS_COPY_FILES = 149;
constexpr UINT IDS_DRIVE = 173;
constexpr UINT IDS_MOVE_FILE = 181;
constexpr UINT IDS_COPY_FILE = 182;

void ShowQuestionIcon(HWND dialog) {
    ::SendDlgItemMessageA(dialog, IDC_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(::LoadIconA(nullptr, IDI_QUESTION)), 0);
}

}  // namespace

BOOL CDlgInput::OnInitDialog() {
    ::SetDlgItemTextA(m_hWnd, IDC_LABEL, LoadText(m_labelId).c_str());
    return CDialog::OnInitDialog();
}

void CDlgInput::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, IDC_TEXT, m_text); }

LRESULT CDlgChangeDrive::CDriveList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Virtual keys 'A'..'Z' are the letter keys (lower-case codes are other keys: 0x61 is the
    // number pad's 1).
    if (message == WM_KEYDOWN && wParam >= 'A' && wParam <= 'Z') {
        if (auto* dialog = dynamic_cast<CDlgChangeDrive*>(GetParent())) {
            dialog->OnDriveLetter(static_cast<char>(wParam));
        }
        return 0;
    }
    if (message == WM_CHAR && wParam < 0x80 && std::isalpha(static_cast<int>(wParam))) {
        return 0;  // the key chose a drive, or nothing: no search in the list
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDlgChangeDrive::OnInitDialog() {
    m_list.SubclassDlgItem(IDC_DRIVES, this);
    std::string text = LoadText(IDS_DRIVE);
    for (int i = 0; i < 26 && i < static_cast<int>(m_drives.size()); ++i) {
        if (m_drives[static_cast<size_t>(i)] != '1' || text.size() < 2) {
            continue;
        }
        text[text.size() - 2] = static_cast<char>('A' + i);
        const LRESULT item = m_list.SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        m_list.SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(item), i);
        if (i == m_drive) {
            m_list.SendMessage(LB_SETCURSEL, static_cast<WPARAM>(item));
        }
    }
    return CDialog::OnInitDialog();
}

void CDlgChangeDrive::OnDriveLetter(char letter) {
    const size_t drive = static_cast<size_t>(letter - 'A');
    if (drive < m_drives.size() && m_drives[drive] == '1') {
        m_drive = static_cast<int>(drive);
        EndDialog(IDOK);
    }
}

void CDlgChangeDrive::OnOK() {
    const LRESULT selected = m_list.SendMessage(LB_GETCURSEL);
    m_drive = selected == LB_ERR ? -1 : static_cast<int>(m_list.SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(selected)));
    EndDialog(IDOK);
}

BOOL CDlgChangeDrive::OnCommand(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == IDC_DRIVES && HIWORD(wParam) == LBN_DBLCLK) {
        OnOK();
        return TRUE;
    }
    return FALSE;
}

BOOL CDlgSendFile::OnInitDialog() {
    const std::string caption = LoadText(m_move ? IDS_MOVE_FILE : IDS_COPY_FILE) +
                                LoadText(m_localToRemote ? IDS_LOCAL_TO_REMOTE : IDS_REMOTE_TO_LOCAL);
    ::SetWindowTextA(m_hWnd, caption.c_str());
    CDialog::OnInitDialog();
    EnableOk();
    return TRUE;
}

void CDlgSendFile::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_FROM, m_from);
    DDX_Text(pDX, IDC_TO, m_to);
}

void CDlgSendFile::EnableOk() {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), ::GetWindowTextLengthA(::GetDlgItem(m_hWnd, IDC_TO)) > 0);
}

BOOL CDlgSendFile::OnCommand(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == IDC_TO && HIWORD(wParam) == EN_CHANGE) {
        EnableOk();
        return TRUE;
    }
    // Enter reaches OK even while it is disabled: it needs a target name.
    return LOWORD(wParam) == IDOK && !::IsWindowEnabled(::GetDlgItem(m_hWnd, IDOK));
}

BOOL CDlgAskOverwrite::OnInitDialog() {
    ShowQuestionIcon(m_hWnd);
    ::SetDlgItemTextA(m_hWnd, IDC_QUESTION, LoadText(m_textId).c_str());
    m_pathLabel.SubclassDlgItem(IDC_PATH, this);
    m_pathLabel.SetPath(m_path);
    return CDialog::OnInitDialog();
}

BOOL CDlgAskOverwrite::OnCommand(WPARAM wParam, LPARAM) {
    const WORD id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED && (id == IDYES || id == IDNO || id == IDALL)) {
        EndDialog(id);
        return TRUE;
    }
    return FALSE;
}

BOOL CDlgTransferAsk::OnInitDialog() {
    ShowQuestionIcon(m_hWnd);
    const std::string question = FormatString3(LoadText(m_move ? IDS_MOVE_FILES : IDS_COPY_FILES),
                                               std::to_string(m_files), std::to_string(m_bytes));
    ::SetDlgItemTextA(m_hWnd, IDC_QUESTION, question.c_str());
    return CDialog::OnInitDialog();
}

void CDlgTransferAsk::DoDataExchange(CDataExchange* pDX) { DDX_Radio(pDX, IDC_ASK_BACK, m_policy); }

BOOL CDlgTransferAsk::OnCommand(WPARAM wParam, LPARAM) {
    const WORD id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED && (id == IDYES || id == IDNO)) {
        UpdateData(TRUE);
        EndDialog(id);
        return TRUE;
    }
    return FALSE;
}

namespace {

constexpr int IDC_MAJOR = 1013;
constexpr int IDC_MINOR = 1014;
constexpr int IDC_OBJECT = 1015;
constexpr UINT IDS_MAJOR_TYPES = 1000;
constexpr UINT IDS_SELECT_FOLDER = 138;
constexpr UINT IDS_INVALID_ENTRY = 143;

// The non-empty lines of a text.
std::vector<std::string> Parts(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

void FillCombo(HWND combo, const std::vector<std::string>& items) {
    ::SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
}

}  // namespace

const char kObjectFilter[] =
    "Bilder (*.jpg,*.gif,*.png,*.tif)|*.jpg; *.gif; *.png; *.tif|Audio (*.mp3)|*.mp3|Video (*.mpg,*.mpeg)|"
    "*.mpg; *.mpeg|Text (*.htm,*.html,*.txt)|*.htm; *.html; *.txt|Visitenkarten (*.vcf)|*.vcf|"
    "Alle Dateien (*.*)|*.*||";

void FillMajorTypes(HWND dialog) { FillCombo(::GetDlgItem(dialog, IDC_MAJOR), Parts(LoadText(IDS_MAJOR_TYPES))); }

void FillSubtypes(HWND dialog, const std::string& major, std::string minor, bool changed) {
    const HWND combo = ::GetDlgItem(dialog, IDC_MINOR);
    ::SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    if (major.empty()) {
        return;
    }
    const std::vector<std::string> majors = Parts(LoadText(IDS_MAJOR_TYPES));
    const auto at = std::find(majors.begin(), majors.end(), major);
    if (at == majors.end()) {
        return;  // a type of the user's own: no subtypes known
    }
    const std::vector<std::string> minors = Parts(LoadText(IDS_MAJOR_TYPES + 1 + static_cast<UINT>(at - majors.begin())));
    FillCombo(combo, minors);
    if (changed && std::find(minors.begin(), minors.end(), minor) == minors.end()) {
        minor.clear();
    }
    if (minor.empty()) {
        ::SendMessageA(combo, CB_SETCURSEL, 0, 0);
    } else {
        ::SetWindowTextA(combo, minor.c_str());
    }
}

bool FollowMajorType(HWND dialog, WPARAM wParam) {
    if (LOWORD(wParam) != IDC_MAJOR || (HIWORD(wParam) != CBN_SELCHANGE && HIWORD(wParam) != CBN_EDITCHANGE)) {
        return false;
    }
    ::PostMessageA(dialog, WM_FILL_SUBTYPES, 1, 0);
    return true;
}

bool ChooseFolder(HWND owner, std::string& folder) {
    return BrowseForFolderPath(owner, folder, folder, LoadText(IDS_SELECT_FOLDER)) == 0;
}

BOOL CDlgObexPushObjectType::OnInitDialog() {
    for (const int combo : {IDC_MAJOR, IDC_MINOR}) {
        ::EnableWindow(::GetDlgItem(m_hWnd, combo), m_typeEditable);
    }
    FillMajorTypes(m_hWnd);
    CDialog::OnInitDialog();
    DockToolBar(m_folderBar, *this, IDR_FOLDER_BAR, IDC_FOLDER_BAR_DOCK);
    if (m_entry.m_major.empty()) {
        ::SendDlgItemMessageA(m_hWnd, IDC_MAJOR, CB_SETCURSEL, 0, 0);
    }
    PostMessage(WM_FILL_SUBTYPES);
    return TRUE;
}

void CDlgObexPushObjectType::DoDataExchange(CDataExchange* pDX) {
    DDX_CBString(pDX, IDC_MAJOR, m_entry.m_major);
    DDX_CBString(pDX, IDC_MINOR, m_entry.m_minor);
    DDX_Text(pDX, IDC_OBJECT, m_entry.m_path);
}

bool RefillSubtypes(CDialog& dialog, UINT message, WPARAM wParam, const std::string& major, const std::string& minor) {
    if (message != WM_FILL_SUBTYPES) {
        return false;
    }
    dialog.UpdateData(TRUE);
    FillSubtypes(dialog.GetSafeHwnd(), major, minor, wParam != 0);
    return true;
}

void CDlgObexPushObjectType::Browse() {
    UpdateData(TRUE);
    char path[MAX_PATH + 1] = {};
    if (m_browseFolder) {
        if (!ChooseFolder(m_hWnd, m_entry.m_path)) {
            return;
        }
    } else {
        std::string filter = kObjectFilter;
        std::replace(filter.begin(), filter.end(), '|', '\0');
        const std::string title = LoadText(IDS_SELECT_FILE);
        m_entry.m_path.copy(path, sizeof path - 1);
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = m_hWnd;
        ofn.lpstrFilter = filter.c_str();
        ofn.lpstrFile = path;
        ofn.nMaxFile = sizeof path;
        ofn.lpstrTitle = title.c_str();
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
        if (!::GetOpenFileNameA(&ofn)) {
            return;
        }
        m_entry.m_path = path;
    }
    UpdateData(FALSE);
}

void CDlgObexPushObjectType::OnOK() {
    UpdateData(TRUE);
    if (m_entry.m_major.empty()) {
        ::MessageBoxA(m_hWnd, LoadText(IDS_INVALID_ENTRY).c_str(), LoadText(IDS_APP_TITLE).c_str(), MB_OK | MB_ICONERROR);
        ::SetFocus(::GetDlgItem(m_hWnd, IDC_MAJOR));
        return;
    }
    if (m_entry.m_path.empty()) {
        ::MessageBoxA(m_hWnd, LoadText(IDS_INVALID_ENTRY).c_str(), LoadText(IDS_APP_TITLE).c_str(), MB_OK | MB_ICONERROR);
        Browse();
        return;
    }
    EndDialog(IDOK);
}

BOOL CDlgObexPushObjectType::OnCommand(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == ID_BROWSE && HIWORD(wParam) == BN_CLICKED) {
        Browse();
        return TRUE;
    }
    if (FollowMajorType(m_hWnd, wParam)) {
        return TRUE;
    }
    return FALSE;
}

LRESULT CDlgObexPushObjectType::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (RefillSubtypes(*this, message, wParam, m_entry.m_major, m_entry.m_minor)) {
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
