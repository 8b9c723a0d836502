// The device search dialog: its states (idle, searching, stopping, verifying), the rows of the
// devices found, their verification one by one through the hidden wait dialog, the profile
// filter, the address entered by hand, and the close that hands the chosen row to the owner.
#include "client/core/SearchDlg.h"

#include <cstdio>
#include <cstring>

#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/core/PoolMessages.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/AddressDlg.h"
#include "client/dialogs/SmallDialogs.h"
#include "client/dialogs/WaitDlg.h"

namespace {

constexpr UiTextId kNoServiceText = 14;
constexpr UiTextId kSearchFunctionText = 30;
constexpr UiTextId kTitleText = 130;
constexpr UiTextId kListLabelText = 131;
constexpr UiTextId kFilterLabelText = 132;
constexpr UiTextId kCountLabelText = 133;
constexpr UiTextId kApplyText = 134;
constexpr UiTextId kStatusLabelText = 135;
constexpr UiTextId kCancelVerificationText = 136;
constexpr UiTextId kSearchText = 137;
constexpr UiTextId kSearchRunsText = 138;
constexpr UiTextId kSecondText = 139;
constexpr UiTextId kSecondsText = 140;
constexpr UiTextId kStopSearchText = 141;
constexpr UiTextId kVerifyingRowFormat = 143;
constexpr UiTextId kNameColumnText = 144;
constexpr UiTextId kAddressColumnText = 145;
constexpr UiTextId kProfileColumnText = 146;
constexpr UiTextId kRowInfoFormat = 147;
constexpr UiTextId kUnknownDeviceText = 148;
constexpr UiTextId kDialogHelpText = 149;
constexpr UiTextId kListHelpText = 150;
constexpr UiTextId kOkHelpText = 151;
constexpr UiTextId kHintText = 152;
constexpr UiTextId kSearchingText = 153;
constexpr UiTextId kVerifyingRowsText = 154;
constexpr UiTextId kReadyText = 155;
constexpr UiTextId kAlreadyListedFormat = 156;
constexpr UiTextId kInUseFormat = 157;
constexpr UiTextId kEnterAddressText = 159;
constexpr UiTextId kStoppingText = 335;
constexpr UiTextId kAllDevicesText = 398;
constexpr UiTextId kAnyProfileText = 399;
constexpr UiTextId kSendFilesText = 402;
constexpr UiTextId kNotAvailableFormat = 457;
constexpr UiTextId kColumnIconText = 3;

// The forwarded records, from their code field on: a found device's address and class of
// device; a verification's address and the verified device's address in its block.
constexpr size_t kFoundAddressOffset = 8;
constexpr size_t kFoundClassOffset = 24;
constexpr size_t kResultOffset = 4;
constexpr size_t kCallAddressOffset = 8;
constexpr size_t kVerifiedAddressOffset = 32;

// The profile-mask bits of the filter and of the profile choice, in their order. The PAN bits
// stand for each other.
constexpr DWORD kMaskBits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x2000, 0x4000};
constexpr DWORD kPanBits = 0x4 | 0x100 | 0x200;

constexpr UINT kWaitPeriodMs = 1000;
constexpr UINT kRepeatPeriodMs = 200;

std::unique_ptr<CSearchDlg> g_searchDialog;

DWORD ReadDword(const BYTE* record, size_t offset) {
    DWORD value = 0;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

CClientRecord* CurrentClient() {
    CClientRecord* client = DataPool().GetClientAt(0);
    return client != nullptr && client->GetDeviceHandle() != 0 ? client : nullptr;
}

DWORD ClientProfileMask() {
    CClientRecord* client = DataPool().GetClientAt(0);
    return client != nullptr ? client->GetInt2(kCpProfileMask) : 0;
}

// The mask bits of the row's profile table.
DWORD RowProfileMask(const CListItemAdapter& row) {
    const CBtInfo info;
    DWORD mask = 0;
    for (const SearchProfileEntry& entry : row.m_profileTable) {
        if (entry.profileId == 0) {
            break;
        }
        mask |= info.ProfileIndexToMask(static_cast<int>(entry.profileId));
    }
    return mask;
}

}  // namespace

HWND CSearchDlg::Show(BOOL destroy, HWND parent, BOOL autoStart) {
    if (destroy) {
        // A window that still runs closes as cancelled; its object goes once the window is gone.
        if (g_searchDialog && g_searchDialog->GetOwnHwnd() != nullptr) {
            PostMessageA(g_searchDialog->GetOwnHwnd(), WM_COMMAND, IDCANCEL, 0);
        } else {
            g_searchDialog.reset();
        }
        return nullptr;
    }
    if (g_searchDialog) {
        if (const HWND window = g_searchDialog->GetOwnHwnd()) {
            SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
            SetForegroundWindow(window);
        }
        return nullptr;
    }
    g_searchDialog = std::make_unique<CSearchDlg>(autoStart);
    g_searchDialog->Create(parent, kTemplate, TRUE, FALSE);
    const HWND window = g_searchDialog->GetOwnHwnd();
    if (window == nullptr) {
        g_searchDialog.reset();
    }
    return window;
}

CSearchDlg::CSearchDlg(BOOL autoStart) : m_autoStart(autoStart) {}

CSearchDlg::~CSearchDlg() {
    if (m_hWnd != nullptr) {
        DestroyWindow(m_hWnd);
    }
}

// Opening.

INT_PTR CSearchDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    CDataPool& pool = DataPool();
    pool.SetWindow(CDataPool::kSearchDialog, hwnd);
    m_sendTo = !pool.IsSendToIdle();
    m_prescribedMask = m_sendTo ? CBtInfo().ProfileIndexToMask(static_cast<int>(pool.GetSendToProfile())) : 0;
    m_list = std::make_unique<CListViewCtrl>(GetDlgItem(hwnd, kList));
    m_list->SetDeleteRows(FALSE);
    m_list->SetTextProvider(pool.GetTextTable());
    const ListColumnById columns[] = {{6, kColumnIconText},
                                      {34, kNameColumnText},
                                      {35, kProfileColumnText},
                                      {25, kAddressColumnText}};
    m_list->SetColumnsById(columns, 4);
    pool.AddPacketSubscriber(this, ID_MANAGEMENT_DISCONNECT_IND);
    SetTexts();
    FillFilter();
    if (pool.IsPipeConnected()) {
        if (CurrentClient() != nullptr) {
            SetState(kIdle);
        } else {
            for (const int control : {kSearchButton, kAddressButton, kList, IDOK}) {
                EnableWindow(GetDlgItem(hwnd, control), FALSE);
            }
            char text[512];
            std::snprintf(text, sizeof text, PoolText(kNotAvailableFormat), PoolText(kSearchFunctionText));
            Warn(text, MB_ICONINFORMATION);
            PostMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
        }
    } else {
        Warn(PoolText(kNoServiceText), MB_ICONEXCLAMATION);
        EnableWindow(GetDlgItem(hwnd, kSearchButton), FALSE);
        SetTimer(hwnd, kServiceTimer, kWaitPeriodMs, nullptr);
    }
    SetForegroundWindow(hwnd);
    return TRUE;
}

void CSearchDlg::SetTexts() {
    SetWindowTextA(m_hWnd, PoolText(kTitleText));
    // The OK button says what taking the device does: send the files, or take it.
    SetDlgItemTextA(m_hWnd, IDOK, PoolText(m_sendTo ? kSendFilesText : kApplyText));
    const struct {
        int control;
        UiTextId text;
    } labels[] = {{IDCANCEL, kAbortText},          {kListLabel, kListLabelText},
                  {kFilterLabel, kFilterLabelText}, {kCountLabel, kCountLabelText},
                  {kStatusLabel, kStatusLabelText}, {kHint, kHintText},
                  {kAddressButton, kEnterAddressText}};
    for (const auto& label : labels) {
        SetDlgItemTextA(m_hWnd, label.control, PoolText(label.text));
    }
    EnableWindow(GetDlgItem(m_hWnd, IDOK), FALSE);
}

void CSearchDlg::Warn(LPCSTR text, UINT icon) {
    MessageBox(text, PoolText(kProductText), MB_OK | icon);
}

// The profile filter.

void CSearchDlg::FillFilter() {
    const HWND combo = GetDlgItem(m_hWnd, kFilter);
    const DWORD clientMask = ClientProfileMask();
    CBtInfo info;
    m_filter.clear();
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PoolText(kAnyProfileText)));
    m_filter.push_back({0});
    bool panListed = false;
    int prescribed = -1;
    for (const DWORD bit : kMaskBits) {
        const bool pan = (bit & kPanBits) != 0;
        // The network profiles share one entry.
        if ((clientMask & bit) == 0 || (pan && panListed)) {
            continue;
        }
        const DWORD mask = pan ? kPanBits : bit;
        panListed = panListed || pan;
        LPCSTR name = info.FindProfileName(info.MaskToStoreId(bit));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name != nullptr ? name : ""));
        if ((mask & m_prescribedMask) != 0) {
            prescribed = static_cast<int>(m_filter.size());
        }
        m_filter.push_back({mask});
    }
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PoolText(kAllDevicesText)));
    m_filter.push_back({0});
    if (prescribed >= 0) {
        SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(prescribed), 0);
        EnableWindow(combo, FALSE);
    } else {
        SendMessageA(combo, CB_SETCURSEL, m_filter.size() - 1, 0);
    }
}

DWORD CSearchDlg::FilterMask() const {
    const auto index = static_cast<size_t>(SendDlgItemMessageA(m_hWnd, kFilter, CB_GETCURSEL, 0, 0));
    return index < m_filter.size() ? m_filter[index].mask : 0;
}

void CSearchDlg::ApplyFilter() {
    const DWORD mask = FilterMask();
    m_list->DeleteAllItems();
    for (const auto& row : m_rows) {
        if (mask == 0 || (RowProfileMask(*row) & mask) != 0) {
            m_list->AddItem(row.get());
        }
    }
}

// States.

void CSearchDlg::SetState(int state) {
    switch (state) {
        case kIdle: EnterIdle(); break;
        case kSearching: StartSearch(); break;
        case kVerifying: EnterVerifying(); break;
        case kStopping: StopRunning(); break;
        default: break;
    }
}

void CSearchDlg::EnterIdle() {
    m_state = kIdle;
    m_newRows = FALSE;
    m_verifyRequested = FALSE;
    SetDlgItemTextA(m_hWnd, kSearchButton, PoolText(kSearchText));
    SetDlgItemTextA(m_hWnd, kStatus, PoolText(kReadyText));
    SetDlgItemTextA(m_hWnd, kHint, PoolText(kHintText));
    ShowCounter(0);
    EnableWindow(GetDlgItem(m_hWnd, kSearchButton), TRUE);
    EnableWindow(GetDlgItem(m_hWnd, kAddressButton), TRUE);
    if (m_autoStart && !m_searched) {
        PostMessageA(m_hWnd, WM_COMMAND, kSearchButton, 0);
    } else {
        ApplyFilter();
    }
}

void CSearchDlg::StartSearch() {
    m_state = kSearching;
    m_searched = TRUE;
    EnableWindow(GetDlgItem(m_hWnd, kAddressButton), FALSE);
    EnableWindow(GetDlgItem(m_hWnd, IDOK), FALSE);
    m_list->DeleteAllItems();
    m_rows.clear();
    CDataPool& pool = DataPool();
    for (int i = 0; i < pool.GetApCount(); ++i) {
        CApRecord* device = pool.GetApAt(i);
        if (device == nullptr || device->GetInt(kRpActive) == 0) {
            continue;
        }
        auto row = std::make_unique<CListItemAdapter>(m_list.get());
        device->ToListItem(*row);
        ChooseProfile(*row);
        m_rows.push_back(std::move(row));
    }
    ApplyFilter();
    m_firstNew = m_rows.size();
    m_found = 0;
    SetDlgItemTextA(m_hWnd, kSearchButton, PoolText(kStopSearchText));
    SetDlgItemTextA(m_hWnd, kStatus, PoolText(kSearchingText));
    SetDlgItemTextA(m_hWnd, kCountLabel, PoolText(kCountLabelText));
    SetDlgItemTextA(m_hWnd, kHint, PoolText(kSearchRunsText));
    ShowCounter(0);
    m_inquiry = std::make_unique<CInquireAP>();
    m_inquiry->Create();
    m_inquiry->Start();
}

void CSearchDlg::EnterVerifying() {
    m_state = kVerifying;
    SetDlgItemTextA(m_hWnd, kSearchButton, PoolText(kCancelVerificationText));
    SetDlgItemTextA(m_hWnd, kHint, PoolText(kVerifyingRowsText));
    EnableWindow(GetDlgItem(m_hWnd, kAddressButton), FALSE);
    if (m_verifyRequested) {
        PostMessageA(m_hWnd, kVerifyOne, 0, m_verifyIndex);
    } else if (m_newRows) {
        PostMessageA(m_hWnd, kVerifyNew, 0, 0);
    } else {
        PostMessageA(m_hWnd, kTakeKeptState, 0, 0);
    }
}

void CSearchDlg::StopRunning() {
    m_state = kStopping;
    if (m_inquiry && m_inquiry->IsRunning()) {
        m_inquiry->Stop();
    }
    if (m_waitWindow != nullptr) {
        PostMessageA(m_waitWindow, WM_APP_WAIT_STOP, 0, 0);
    }
}

void CSearchDlg::TakeKeptState() {
    const int kept = m_keptState;
    m_keptState = kIdle;
    if (kept == kClosing) {
        Finish(m_closeCommand);
    } else {
        SetState(kept);
    }
}

// Commands.

INT_PTR CSearchDlg::OnCommand(WPARAM wParam, LPARAM) {
    const UINT command = LOWORD(wParam);
    if (m_state == kStopping && (command == kSearchButton || command == kAddressButton)) {
        // Once the running step has ended the command comes again.
        m_repeatCommand = command;
        SetTimer(m_hWnd, kRepeatTimer, kRepeatPeriodMs, nullptr);
        return 1;
    }
    switch (command) {
        case kSearchButton: OnSearchButton(); return 1;
        case kAddressButton:
            if (m_state == kIdle) {
                OnEnterAddress();
            }
            return 1;
        case IDOK:
        case IDCANCEL: OnCloseCommand(static_cast<int>(command)); return 1;
        case CListItemAdapter::kRowMenuCommand: PostMessageA(m_hWnd, kVerifySelected, 0, 0); return 1;
        case kFilter:
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                ApplyFilter();
            }
            return 1;
        default: return 0;
    }
}

void CSearchDlg::OnSearchButton() {
    switch (m_state) {
        case kIdle: SetState(kSearching); break;
        case kSearching:
            // The new rows are verified once the inquiry has ended.
            m_keptState = kVerifying;
            SetState(kStopping);
            break;
        case kVerifying:
            m_keptState = kIdle;
            SetState(kStopping);
            break;
        default: break;
    }
}

void CSearchDlg::OnCloseCommand(int command) {
    m_closeCommand = command;
    if (m_state == kSearching || m_state == kVerifying) {
        m_keptState = kClosing;
        SetState(kStopping);
        return;
    }
    if (m_state == kStopping) {
        m_keptState = kClosing;
        return;
    }
    Finish(command);
}

void CSearchDlg::Finish(int command) {
    CDataPool& pool = DataPool();
    if (command == IDOK) {
        CListItemAdapter* row = static_cast<CListItemAdapter*>(m_list->GetFirstSelectedRow());
        if (row == nullptr || !row->m_verified || !row->m_offersProfile) {
            SetState(kIdle);
            return;
        }
        HWND owner = GetWindow(m_hWnd, GW_OWNER);
        if (owner == nullptr) {
            owner = pool.GetWindow(CDataPool::kClientWindow);
        }
        const LRESULT taken = owner != nullptr ? SendMessageA(owner, WM_APP_DEVICE_CHOSEN, FilterMask(),
                                                              reinterpret_cast<LPARAM>(row))
                                               : 0;
        if (m_sendTo && taken == 0) {
            char text[1024];
            std::snprintf(text, sizeof text, PoolText(kInUseFormat), row->m_address.GetBuffer(),
                          pool.GetCurrentHabitatName() != nullptr ? pool.GetCurrentHabitatName() : "");
            Warn(text, MB_ICONINFORMATION);
            SetState(kIdle);
            return;
        }
    } else {
        pool.LogAt(1, "No Device selected -> canceling SendTo Operation.");
        CStr file;
        DWORD profile = 0;
        pool.TakeSendToJob(&file, &profile);
    }
    pool.RemovePacketSubscriber(this);
    if (pool.GetWindow(CDataPool::kInitSender) != nullptr) {
        if (const HWND tray = g_hTrayWnd.load()) {
            PostMessageA(tray, WM_APP_REPLY_INIT, 0, 0);
        }
    }
    DestroyWindow(m_hWnd);
}

INT_PTR CSearchDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    KillTimer(m_hWnd, kServiceTimer);
    KillTimer(m_hWnd, kRepeatTimer);
    KillTimer(m_hWnd, kStopGuardTimer);
    m_inquiry.reset();
    m_list.reset();
    m_rows.clear();
    DataPool().SetWindow(CDataPool::kSearchDialog, nullptr);
    if (const HWND tray = g_hTrayWnd.load()) {
        PostMessageA(tray, WM_APP_WINDOW_CLOSED, kTemplate, 0);
    }
    return CBaseDialog::OnDestroy(wParam, lParam);
}

// The inquiry.

void CSearchDlg::OnDeviceFound(const BYTE* record) {
    CBdAddress address;
    address.Set(record + kFoundAddressOffset);
    if (m_state != kSearching || FindRow(address.ToString()) >= 0) {
        return;
    }
    AddRow(address.ToString(), ReadDword(record, kFoundClassOffset));
    m_newRows = TRUE;
    ShowCounter(++m_found);
    if (m_inquiry) {
        m_inquiry->RestartPeriod();
    }
}

void CSearchDlg::OnInquiryEnded() {
    KillTimer(m_hWnd, kStopGuardTimer);
    if (!m_inquiry) {
        return;  // ended already
    }
    EnableWindow(GetDlgItem(m_hWnd, kSearchButton), TRUE);
    m_inquiry.reset();
    if (m_keptState == kClosing) {
        PostMessageA(m_hWnd, kTakeKeptState, 0, 0);
        return;
    }
    m_keptState = kIdle;
    SetState(kVerifying);
}

CListItemAdapter* CSearchDlg::AddRow(LPCSTR address, DWORD classOfDevice) {
    auto row = std::make_unique<CListItemAdapter>(m_list.get());
    row->m_address.Set(address, 0);
    row->m_classOfDevice = classOfDevice;
    if (CApRecord* device = DataPool().FindApByAddress(address)) {
        row->m_searchValue = device->GetInt(kRpLinkKeyKnown);
        device->CopyRowsOut(reinterpret_cast<ProfileTableEntry*>(row->m_profileTable));
    }
    CListItemAdapter* added = row.get();
    m_rows.push_back(std::move(row));
    const DWORD mask = FilterMask();
    if (mask == 0 || (RowProfileMask(*added) & mask) != 0) {
        m_list->AddItem(added);
    }
    return added;
}

int CSearchDlg::FindRow(LPCSTR address) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->m_address.IsEqual(address, FALSE)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CSearchDlg::ShowCounter(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetDlgItemTextA(m_hWnd, kCounter, text);
}

void CSearchDlg::RedrawRow(const CListItemAdapter* row) {
    for (int i = 0; i < m_list->GetItemCount(); ++i) {
        if (m_list->GetItemData(i) == row) {
            m_list->RedrawItems(i, i);
            return;
        }
    }
}

// The address entered by hand.

void CSearchDlg::OnEnterAddress() {
    CStr text;
    if (ShowAddressDlg(m_hWnd, &text, FALSE) != 1) {
        return;
    }
    CBdAddress address;
    if (!address.Parse(text.GetBuffer())) {
        return;
    }
    if (FindRow(address.ToString()) >= 0) {
        char line[512];
        std::snprintf(line, sizeof line, PoolText(kAlreadyListedFormat), address.ToString());
        Warn(line, MB_ICONINFORMATION);
        return;
    }
    AddRow(address.ToString(), 0);
    m_verifyRequested = TRUE;
    m_verifyIndex = static_cast<int>(m_rows.size()) - 1;
    SetState(kVerifying);
}

// Verification.

void CSearchDlg::VerifyNewRows() {
    for (size_t i = m_firstNew; i < m_rows.size() && m_state == kVerifying; ++i) {
        ShowCounter(static_cast<int>(m_rows.size() - i));
        if (!VerifyRow(i)) {
            break;
        }
    }
    EndVerification();
}

void CSearchDlg::VerifyOneRow(int index) {
    if (index < 0) {
        const CListItem* selected = m_list->GetFirstSelectedRow();
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].get() == selected) {
                index = static_cast<int>(i);
            }
        }
    }
    if (index >= 0 && static_cast<size_t>(index) < m_rows.size()) {
        ShowCounter(1);
        VerifyRow(static_cast<size_t>(index));
    }
    EndVerification();
}

bool CSearchDlg::VerifyRow(size_t index) {
    CDataPool& pool = DataPool();
    CListItemAdapter* row = m_rows[index].get();
    char status[512];
    std::snprintf(status, sizeof status, "%s %s", PoolText(kVerifyingRowFormat), row->m_name.GetBuffer());
    SetDlgItemTextA(m_hWnd, kStatus, status);
    row->m_name.Set("?", 0);
    RedrawRow(row);
    pool.LogAt(1, "About to verify '%s'", row->m_address.GetBuffer());
    CBdAddress address;
    address.Parse(row->m_address.GetBuffer());
    BYTE answer[kWaitAnswerSize];
    ShowWaitDlg(m_hWnd, answer, &m_waitWindow, address.GetBytes(), FALSE, FALSE);
    m_waitWindow = nullptr;
    if (index >= m_rows.size() || m_rows[index].get() != row) {
        pool.LogAt(1, "Data in Listview corrupted");
        m_state = kIdle;
        return false;
    }
    TakeVerification(*row, answer);
    RedrawRow(row);
    return m_state == kVerifying;
}

void CSearchDlg::TakeVerification(CListItemAdapter& row, const BYTE* answer) {
    CDataPool& pool = DataPool();
    CBdAddress address;
    address.Parse(row.m_address.GetBuffer());
    const DWORD code = ReadDword(answer, 0);
    const DWORD result = ReadDword(answer, kResultOffset);
    const bool verified = code == ID_VERIFY_IND && address.IsEqual(answer + kVerifiedAddressOffset);
    const bool refused = code == ID_START_VERIFY_CONF && address.IsEqual(answer + kCallAddressOffset);
    if ((verified || refused) && result != 0) {
        // A check that failed names its reason.
        char name[300];
        std::snprintf(name, sizeof name, "%s (0x%x)", PoolText(kUnknownDeviceText), static_cast<unsigned>(result));
        row.m_name.Set(name, 0);
        row.m_verified = 1;
        return;
    }
    if (verified) {
        // The row reads the record's class of device where the indication has its result.
        BYTE record[kWaitAnswerSize];
        std::memcpy(record, answer, sizeof record);
        std::memcpy(record + kResultOffset, &row.m_classOfDevice, sizeof row.m_classOfDevice);
        row.SetFromRecord(reinterpret_cast<const DeviceSearchRecord*>(record));
        row.m_verified = 1;
        CApRecord* device = pool.FindApByAddress(row.m_address.GetBuffer());
        row.m_searchValue = device != nullptr ? device->GetInt(kRpLinkKeyKnown) : 0;
        ChooseProfile(row);
        return;
    }
    if (row.m_name == "?") {
        row.m_name.Set(PoolText(kUnknownDeviceText), 0);
        pool.LogAt(1, "stop verifying '%s'", row.m_address.GetBuffer());
    }
}

void CSearchDlg::ChooseProfile(CListItemAdapter& row) const {
    const DWORD clientMask = ClientProfileMask();
    const DWORD rowMask = RowProfileMask(row);
    if ((m_prescribedMask & clientMask) != 0) {
        row.m_offersProfile = (rowMask & m_prescribedMask) != 0 ? 1 : 0;
        return;
    }
    row.m_offersProfile = (rowMask & clientMask) != 0 ? 1 : 0;
}

void CSearchDlg::EndVerification() {
    if (m_state == kStopping) {
        PostMessageA(m_hWnd, kTakeKeptState, 0, 0);
        return;
    }
    m_verifyRequested = FALSE;
    for (size_t i = m_firstNew; i < m_rows.size(); ++i) {
        RedrawRow(m_rows[i].get());
    }
    SetState(kIdle);
    // The new rows are selected last, once the filter has put them in the list.
    for (int i = 0; i < m_list->GetItemCount(); ++i) {
        for (size_t r = m_firstNew; r < m_rows.size(); ++r) {
            if (m_list->GetItemData(i) == m_rows[r].get()) {
                m_list->SelectItem(i);
            }
        }
    }
}

// Messages.

INT_PTR CSearchDlg::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kRowInfo: ShowRowInfo(reinterpret_cast<CListItemAdapter*>(lParam)); return 1;
        case kVerifySelected:
            if (m_state == kIdle && m_list->GetFirstSelectedRow() != nullptr) {
                m_verifyRequested = TRUE;
                m_verifyIndex = -1;
                SetState(kVerifying);
            }
            return 1;
        case WM_APP_INQUIRE_SECONDS: {
            char text[128];
            std::snprintf(text, sizeof text, PoolText(lParam == 1 ? kSecondText : kSecondsText), static_cast<int>(lParam));
            SetDlgItemTextA(m_hWnd, kStatus, text);
            return 1;
        }
        case WM_APP_INQUIRE_ENDED: OnInquiryEnded(); return 1;
        case WM_APP_DEVICE_FOUND: OnDeviceFound(reinterpret_cast<const BYTE*>(lParam)); return 1;
        case WM_APP_WAIT_STOPPING:
        case WM_APP_INQUIRE_STOPPING:
            // However the stop was asked for, an unanswered one ends the inquiry after a while.
            SetDlgItemTextA(m_hWnd, kStatus, PoolText(kStoppingText));
            SetTimer(m_hWnd, kStopGuardTimer, kStopGuardMs, nullptr);
            return 1;
        case kVerifyOne: VerifyOneRow(static_cast<int>(lParam)); return 1;
        case kVerifyNew: VerifyNewRows(); return 1;
        case kTakeKeptState: TakeKeptState(); return 1;
        case WM_APP_WAIT_PAUSE:
        case WM_APP_WAIT_RESUME:
            // Around a question of the service the wait's countdown pauses (the wait dialog runs
            // on this thread: sent, it has paused before the question is asked).
            if (m_waitWindow != nullptr) {
                SendMessageA(m_waitWindow, message, wParam, lParam);
            }
            return 1;
        default: return CBaseDialog::OnUserMessage(message, wParam, lParam);
    }
}

INT_PTR CSearchDlg::OnNotify(WPARAM wParam, LPARAM lParam) {
    if (!m_list) {
        return 0;
    }
    return m_list->OnNotify(wParam, reinterpret_cast<NMHDR*>(lParam));
}

INT_PTR CSearchDlg::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam == kServiceTimer) {
        if (DataPool().IsPipeConnected()) {
            KillTimer(m_hWnd, kServiceTimer);
            EnableWindow(GetDlgItem(m_hWnd, kSearchButton), TRUE);
            SetState(kIdle);
        }
        return 1;
    }
    if (wParam == kStopGuardTimer) {
        DataPool().LogAt(1, "the service did not confirm the inquiry's stop");
        OnInquiryEnded();
        return 1;
    }
    if (wParam == kRepeatTimer) {
        KillTimer(m_hWnd, kRepeatTimer);
        PostMessageA(m_hWnd, WM_COMMAND, m_repeatCommand, 0);
        return 1;
    }
    return 0;
}

INT_PTR CSearchDlg::OnPaket(WPARAM code, const void*) {
    if (code == ID_MANAGEMENT_DISCONNECT_IND) {
        OnCloseCommand(IDCANCEL);
    }
    return 0;
}

// Help.

BOOL CSearchDlg::GetBalloonHelp(int controlId, int x, int y) {
    const UiTextId text = controlId == IDOK ? kOkHelpText : controlId == kList ? kListHelpText : kDialogHelpText;
    return ShowHelpBalloon(text, x, y, nullptr);
}

void CSearchDlg::ShowRowInfo(CListItemAdapter* row) {
    if (row == nullptr) {
        return;
    }
    CBtInfo info;
    char service[CBtInfo::kServiceTextSize] = {};
    char major[CBtInfo::kClassTextSize] = {};
    char minor[CBtInfo::kClassTextSize] = {};
    info.DecodeClassOfDevice(row->m_classOfDevice, service, major, minor);
    char classText[2048];
    std::snprintf(classText, sizeof classText, " Class of Device:\t%s\n Major Device:\t\t%s\n Minor Device:\t\t%s",
                  service, major, minor);
    CStr text;
    text.sprintf(PoolText(kRowInfoFormat), row->m_name.GetBuffer(), row->m_address.GetBuffer(), classText,
                 static_cast<int>(row->m_recordValue16[0]), info.CompanyName(row->m_recordValue16[2]));
    if (row->m_verified) {
        CStr profiles;
        row->Describe(&profiles);
        text.Add(profiles.GetBuffer());
    }
    POINT at{};
    GetCursorPos(&at);
    ShowHelpBalloon(0, at.x, at.y, text.GetBuffer());
}
