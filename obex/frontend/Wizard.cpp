#include "obex/frontend/Wizard.h"

#include <algorithm>
#include <cstdint>

#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/PushView.h"
#include "obex/frontend/SmallDialogs.h"
#include "obex/ipc/ObexNames.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/commdlg.h"

namespace {

constexpr UINT IDB_WIZARD = 153;
constexpr int IDC_PICTURE = 1023;
constexpr int IDC_SEPARATOR = 1031;
constexpr int IDC_SEND = 1026;
constexpr int IDC_FETCH_TEXT = 1028;
constexpr int IDC_WIZARD_OBJECT = 1029;
constexpr int IDC_SEND_TEXT = 1033;
constexpr int IDC_WIZARD_MAJOR = 1013;
constexpr int IDC_WIZARD_MINOR = 1014;
constexpr int IDC_PASSWORD = 1019;
constexpr int IDC_REMEMBER = 1038;
constexpr int IDC_TYPE_SEND = 1026;
constexpr int IDC_TYPE_FETCH = 1027;
constexpr int IDC_CONNECTION = 1034;
constexpr int IDC_TOTAL = 1035;
constexpr int IDC_TRANSFERRED = 1036;
constexpr int IDC_BAR = 1032;
constexpr int IDC_TYPE_TEXT = 1013;
constexpr int kBarRange = 10000;
constexpr size_t kNameBuffer = 8192;

// A child's rectangle in its dialog's client coordinates.
RECT ItemRect(HWND dialog, int id) {
    RECT rect{};
    if (const HWND item = ::GetDlgItem(dialog, id)) {
        ::GetWindowRect(item, &rect);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    }
    return rect;
}

void HorizontalLine(HDC dc, int left, int right, int y, COLORREF colour) {
    const HPEN pen = ::CreatePen(PS_SOLID, 1, colour);
    const HGDIOBJ old = ::SelectObject(dc, pen);
    ::MoveToEx(dc, left, y, nullptr);
    ::LineTo(dc, right, y);
    ::SelectObject(dc, old);
    ::DeleteObject(pen);
}

// The folder of a chosen file: the text before its last '\', or up to and including ':', else ".".
std::string FolderOf(const std::string& path) {
    if (const size_t slash = path.rfind('\\'); slash != std::string::npos) {
        return path.substr(0, slash);
    }
    if (const size_t colon = path.rfind(':'); colon != std::string::npos) {
        return path.substr(0, colon + 1);
    }
    return ".";
}

// The open-file dialog's choice: one full path, or the folder and then each name, separated by
// zeros and ended by two.
std::vector<std::string> ChosenFiles(const char* buffer) {
    const std::string first = buffer;
    const char* next = buffer + first.size() + 1;
    if (*next == '\0') {
        return {first};
    }
    const std::string folder = first.empty() || first.back() == '\\' ? first : first + "\\";
    std::vector<std::string> files;
    for (; *next != '\0'; next += std::char_traits<char>::length(next) + 1) {
        files.push_back(folder + next);
    }
    return files;
}

}  // namespace

BOOL CWizard::OnInitDialog() {
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return CDialog::OnInitDialog();
}

void CWizard::ShowOneOf(int shown, int hidden) {
    ::ShowWindow(::GetDlgItem(m_hWnd, shown), SW_SHOW);
    ::ShowWindow(::GetDlgItem(m_hWnd, hidden), SW_HIDE);
}

void CWizard::DropCancelAll(bool moveOk) {
    const HWND all = ::GetDlgItem(m_hWnd, IDCANCELALL);
    const HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
    const HWND ok = ::GetDlgItem(m_hWnd, IDOK);
    if (!all || !cancel) {
        return;
    }
    const RECT allPlace = ItemRect(m_hWnd, IDCANCELALL);
    const RECT cancelPlace = ItemRect(m_hWnd, IDCANCEL);
    ::ShowWindow(all, SW_HIDE);
    ::SetWindowPos(cancel, nullptr, allPlace.left, allPlace.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (moveOk && ok) {
        ::SetWindowPos(ok, nullptr, cancelPlace.left, cancelPlace.top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER);
    }
}

void CWizard::Paint(HDC dc) {
    if (::GetDlgItem(m_hWnd, IDC_PICTURE)) {
        const RECT place = ItemRect(m_hWnd, IDC_PICTURE);
        const HBITMAP picture = ::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDB_WIZARD));
        BITMAP size{};
        if (picture && ::GetObjectA(picture, sizeof size, &size)) {
            const HDC memory = ::CreateCompatibleDC(dc);
            const HGDIOBJ old = ::SelectObject(memory, picture);
            ::SetStretchBltMode(dc, COLORONCOLOR);
            ::StretchBlt(dc, place.left + 1, place.top + 1, place.right - place.left,
                         place.bottom - place.top, memory, 0, 0, size.bmWidth, size.bmHeight,
                         SRCCOPY);
            ::SelectObject(memory, old);
            ::DeleteDC(memory);
        }
        if (picture) {
            ::DeleteObject(picture);
        }
    }
    if (::GetDlgItem(m_hWnd, IDC_SEPARATOR)) {
        const RECT line = ItemRect(m_hWnd, IDC_SEPARATOR);
        const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
        const bool whiteFace = ::GetSysColor(COLOR_BTNFACE) == RGB(255, 255, 255);
        HorizontalLine(dc, line.left, line.right, line.top, shadow);
        HorizontalLine(dc, line.left, line.right, line.top + 1,
                       whiteFace ? shadow : RGB(255, 255, 255));
    }
}

LRESULT CWizard::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT && !::IsIconic(m_hWnd)) {
        PAINTSTRUCT ps;
        const HDC dc = ::BeginPaint(m_hWnd, &ps);
        Paint(dc);
        ::EndPaint(m_hWnd, &ps);
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CWizardObject::OnInitDialog() {
    CWizard::OnInitDialog();
    DockToolBar(m_folderBar, *this, IDR_FOLDER_BAR, IDC_FOLDER_BAR_DOCK);
    ShowModeText();
    return TRUE;
}

void CWizardObject::ShowModeText() {
    if (m_send) {
        ShowOneOf(IDC_SEND_TEXT, IDC_FETCH_TEXT);
    } else {
        ShowOneOf(IDC_FETCH_TEXT, IDC_SEND_TEXT);
    }
}

void CWizardObject::DoDataExchange(CDataExchange* pDX) {
    int mode = m_send ? 0 : 1;
    DDX_Radio(pDX, IDC_SEND, mode);
    if (pDX->m_bSaveAndValidate) {
        m_send = mode == 0;
        return;
    }
    std::string shown = m_folder;
    if (m_send) {
        shown = m_files.empty() ? std::string() : m_files.front();
        for (size_t i = 1; i < m_files.size(); ++i) {
            shown += ";" + FileNameFromPath(m_files[i]);
        }
    }
    DDX_Text(pDX, IDC_WIZARD_OBJECT, shown);
}

void CWizardObject::BrowseFiles() {
    std::string filter = kObjectFilter;
    std::replace(filter.begin(), filter.end(), '|', '\0');
    const std::string title = LoadText(IDS_SELECT_FILE);
    std::vector<char> names(kNameBuffer, '\0');
    std::string folder;
    if (m_files.size() == 1) {
        m_files.front().copy(names.data(), names.size() - 2);
    } else if (!m_files.empty()) {
        folder = FolderOf(m_files.front());
    }
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = names.data();
    ofn.nMaxFile = static_cast<DWORD>(names.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (::GetOpenFileNameA(&ofn)) {
        m_files = ChosenFiles(names.data());
    }
}

void CWizardObject::Browse() {
    UpdateData(TRUE);
    if (m_send) {
        BrowseFiles();
    } else {
        ChooseFolder(m_hWnd, m_folder);
    }
    UpdateData(FALSE);
}

void CWizardObject::OnOK() {
    UpdateData(TRUE);
    if (m_send ? !m_files.empty() : !m_folder.empty()) {
        EndDialog(IDOK);
    }
}

BOOL CWizardObject::OnCommand(WPARAM wParam, LPARAM) {
    if (HIWORD(wParam) != BN_CLICKED) {
        return FALSE;
    }
    if (LOWORD(wParam) == ID_BROWSE) {
        Browse();
        return TRUE;
    }
    if (LOWORD(wParam) == IDC_SEND || LOWORD(wParam) == IDC_SEND + 1) {
        UpdateData(TRUE);
        UpdateData(FALSE);
        ShowModeText();
        return TRUE;
    }
    return FALSE;
}

BOOL CWizardType::OnInitDialog() {
    CWizard::OnInitDialog();
    if (m_send) {
        ShowOneOf(IDC_TYPE_SEND, IDC_TYPE_FETCH);
    } else {
        ShowOneOf(IDC_TYPE_FETCH, IDC_TYPE_SEND);
    }
    if (!m_offerCancelAll) {
        DropCancelAll(true);
    }
    m_pathLabel.SubclassDlgItem(IDC_WIZARD_OBJECT, this);
    m_pathLabel.SetPath(m_path);
    FillMajorTypes(m_hWnd);
    UpdateData(FALSE);
    if (m_major.empty()) {
        ::SendDlgItemMessageA(m_hWnd, IDC_WIZARD_MAJOR, CB_SETCURSEL, 0, 0);
    }
    PostMessage(WM_FILL_SUBTYPES);
    return TRUE;
}

void CWizardType::DoDataExchange(CDataExchange* pDX) {
    DDX_CBString(pDX, IDC_WIZARD_MAJOR, m_major);
    DDX_CBString(pDX, IDC_WIZARD_MINOR, m_minor);
}

BOOL CWizardType::OnCommand(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == IDCANCELALL && HIWORD(wParam) == BN_CLICKED) {
        EndDialog(IDCANCELALL);
        return TRUE;
    }
    if (FollowMajorType(m_hWnd, wParam)) {
        return TRUE;
    }
    return FALSE;
}

LRESULT CWizardType::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (RefillSubtypes(*this, message, wParam, m_major, m_minor)) {
        return 0;
    }
    return CWizard::WindowProc(message, wParam, lParam);
}

void CWizardPassword::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_PASSWORD, m_password);
    int remember = m_remember ? 1 : 0;
    DDX_Check(pDX, IDC_REMEMBER, remember);
    m_remember = remember == 1;
}

bool CWizardPushProgress::Open() {
    if (!Create(m_nIDTemplate, m_owner)) {
        return false;
    }
    ShowWindow(SW_SHOW);
    return true;
}

BOOL CWizardPushProgress::OnInitDialog() {
    CWizard::OnInitDialog();
    CenterWindow();
    if (!m_offerCancelAll) {
        DropCancelAll(false);
    }
    m_pathLabel.SubclassDlgItem(IDC_WIZARD_OBJECT, this);
    ::SendDlgItemMessageA(m_hWnd, IDC_BAR, PBM_SETRANGE32, 0, kBarRange);
    return TRUE;
}

void CWizardPushProgress::ShowBar(bool show) {
    if (m_barShown != show) {
        m_barShown = show;
        ::ShowWindow(::GetDlgItem(m_hWnd, IDC_BAR), show ? SW_SHOW : SW_HIDE);
    }
}

void CWizardPushProgress::Refresh() {
    if (!m_hWnd) {
        return;
    }
    const std::string connection = m_name.empty() ? m_address : m_name + "\n(" + m_address + ")";
    ::SetDlgItemTextA(m_hWnd, IDC_CONNECTION, connection.c_str());
    m_pathLabel.SetPath(m_path);
    ::SetDlgItemTextA(m_hWnd, IDC_TYPE_TEXT, m_type.c_str());
    ::SetDlgItemTextA(m_hWnd, IDC_TOTAL, m_total != 0 ? GroupDigits(m_total).c_str() : "");
    ::SetDlgItemTextA(m_hWnd, IDC_TRANSFERRED, GroupDigits(m_transferred).c_str());
    // The bar in ten thousandths, counted in 64 bits: counts at 2^31 and beyond keep their scale.
    ShowBar(m_total != 0);
    const uint64_t position =
        m_total != 0 ? std::min<uint64_t>(uint64_t{m_transferred} * kBarRange / m_total, kBarRange)
                     : 0;
    ::SendDlgItemMessageA(m_hWnd, IDC_BAR, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CWizardPushProgress::OnCancel() {
    m_owner->Cancel(false);
}

BOOL CWizardPushProgress::OnCommand(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == IDCANCELALL && HIWORD(wParam) == BN_CLICKED) {
        m_owner->Cancel(true);
        return TRUE;
    }
    return FALSE;
}
