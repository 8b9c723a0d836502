// A remote device's General page: its name, address, comment and last use, the link key (which
// can be deleted at once) and the device symbol.
#include <array>
#include <cstring>
#include <string>

#include "client/core/ApRecord.h"
#include "client/core/ClientRecord.h"
#include "client/core/DataPool.h"
#include "client/DeviceSymbols.h"
#include "client/dialogs/RemotePages.h"
#include "client/dialogs/SmallDialogs.h"
#include "lib/classlib/FitStr.h"
#include "platform/ui/commctrl.h"
#include "platform/win32/profile.h"

namespace {

constexpr UiTextId kRemoteGeneralPageTexts[][2] = {{334, 45}, {335, 47}, {336, 49}, {357, 56},
                                  {344, 58}, {348, 396}, {631, 405}, {643, 464}};
constexpr UiTextId kNegotiatedText = 33;
constexpr UiTextId kUnknownText = 34;
constexpr UiTextId kDeleteQuestion = 391;
constexpr int kDeleteIconSize = 16;

// The symbol table as pairs of code and bitmap, as the spin control takes it.
const DWORD* SymbolPairs() {
    static const auto pairs = [] {
        std::array<DWORD, 2 * kDeviceSymbolCount> table{};
        for (int i = 0; i < kDeviceSymbolCount; ++i) {
            table[2 * static_cast<size_t>(i)] = static_cast<DWORD>(DeviceSymbolTable[i].code);
            table[2 * static_cast<size_t>(i) + 1] = static_cast<DWORD>(DeviceSymbolTable[i].bitmapId);
        }
        return table;
    }();
    return pairs.data();
}

}  // namespace

CRemoteGeneralPage::CRemoteGeneralPage(CApRecord* device)
    : CDevicePage(kTemplate, CDeviceSheet::kTabIds[0], 69), m_device(device) {}

CRemoteGeneralPage::~CRemoteGeneralPage() {
    if (m_deleteIcon != nullptr) {
        DestroyIcon(m_deleteIcon);
    }
}

INT_PTR CRemoteGeneralPage::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CDevicePage::OnInitDialog(hwnd, wParam, lParam);
    for (const auto& [control, text] : kRemoteGeneralPageTexts) {
        ShowText(control, text);
    }
    const LPCSTR name = m_device->GetText(kRpName);
    CFitStr fitted(name, static_cast<int>(std::strlen(name)) + 1, GetDlgItem(hwnd, kNameLabel),
                   "...", nullptr);
    SetDlgItemTextA(hwnd, kNameLabel, fitted.FitText(FALSE));
    SetDlgItemTextA(hwnd, kAddressLabel, m_device->GetText(kRpAddress));
    SetDlgItemTextA(hwnd, kCommentEdit, m_device->GetText(kRpComment));
    CStr date;
    CStr time;
    m_device->FormatLastAccessTime(&date, &time);
    const std::string lastUse = std::string(date.GetBuffer()) + " , " + time.GetBuffer();
    SetDlgItemTextA(hwnd, kLastUse, lastUse.c_str());
    const bool keyKnown = m_device->GetInt(kRpLinkKeyKnown) != 0;
    ShowText(kLinkKeyState, keyKnown ? kNegotiatedText : kUnknownText);
    m_deleteIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kDeleteIcon),
                                                 IMAGE_ICON, kDeleteIconSize, kDeleteIconSize, 0));
    SendDlgItemMessageA(hwnd, kDeleteLinkKey, BM_SETIMAGE, IMAGE_ICON,
                        reinterpret_cast<LPARAM>(m_deleteIcon));
    EnableWindow(GetDlgItem(hwnd, kDeleteLinkKey), keyKnown);
    const int row = DeviceSymbolIndex(static_cast<int>(m_device->GetInt(kRpPicture)));
    m_spin = std::make_unique<CSpinCtrl>(hwnd, kSymbol, kSymbolSpin, SymbolPairs(), kDeviceSymbolCount,
                                         row, TRUE, DataPool().GetResourceDllPath());
    const std::string address = m_device->GetText(kRpAddress);
    const std::string comment = m_device->GetText(kRpComment);
    const BalloonToolText tips[] = {
        {PoolText(41), kSymbol},           {PoolText(46), 334},          {PoolText(48), 335},
        {PoolText(458), 336},              {PoolText(57), 357},          {PoolText(59), 344},
        {name, kNameLabel},                {address.c_str(), kAddressLabel}, {comment.c_str(), kCommentEdit},
        {PoolText(57), kLastUse},          {PoolText(59), kLinkKeyState}, {PoolText(390), kDeleteLinkKey}};
    m_toolTips.AddTools(tips, 12);
    return 0;
}

INT_PTR CRemoteGeneralPage::OnNotify(WPARAM wParam, LPARAM lParam) {
    if (m_spin) {
        return Answer(m_spin->OnNotify(wParam, reinterpret_cast<const NMHDR*>(lParam)));
    }
    return 0;
}

INT_PTR CRemoteGeneralPage::OnCommand(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == kDeleteLinkKey && HIWORD(wParam) == BN_CLICKED) {
        DeleteLinkKey();
        return 1;
    }
    return 0;
}

void CRemoteGeneralPage::DeleteLinkKey() {
    CDataPool& pool = DataPool();
    const CClientRecord* client = pool.GetClientAt(0);
    if (client == nullptr) {
        return;
    }
    if (GetPrivateProfileIntA("Settings", "Query1", 0, pool.GetIniPath()) == 0 &&
        MessageBox(PoolText(kDeleteQuestion), PoolText(kProductText),
                   MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    pool.Pipe().DeleteLinkkey(client->GetDeviceHandle(), m_device->GetText(kRpAddress));
    m_device->SetLinkkey(nullptr, 0);
    ShowText(kLinkKeyState, kUnknownText);
    EnableWindow(GetDlgItem(m_hWnd, kDeleteLinkKey), FALSE);
    pool.SaveChanges(CUR_AP_DATA, m_device);
}

INT_PTR CRemoteGeneralPage::StoreValues() {
    bool changed = false;
    const std::string comment = ControlText(kCommentEdit);
    if (comment != m_device->GetText(kRpComment)) {
        m_device->SetText(kRpComment, comment.c_str());
        changed = true;
    }
    const int row = GetSymbolRow();
    if (row >= 0 && static_cast<DWORD>(row) != m_device->GetInt(kRpPicture)) {
        m_device->SetInt(kRpPicture, static_cast<DWORD>(row));
        changed = true;
    }
    return Answer(changed ? 1 : 0);
}

INT_PTR CRemoteGeneralPage::OnDestroy(WPARAM wParam, LPARAM lParam) {
    m_spin.reset();
    return CDevicePage::OnDestroy(wParam, lParam);
}
