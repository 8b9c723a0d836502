// The client's main window: the local adapter and four devices of the current habitat at a time,
// paging and its arrows, the statistics requests while connections exist, the slot actions of
// the display's parts, the title, and the window's lifetime.
#include "client/dialogs/ClientDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/DeviceSymbols.h"
#include "client/DisplayCtrl.h"
#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/core/PoolMessages.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/DialogHandles.h"
#include "client/dialogs/LocalSheet.h"
#include "client/dialogs/RemoteSheet.h"
#include "client/dialogs/StatisticsDlg.h"
#include "client/dialogs/WindowDlgs.h"

namespace {

constexpr UiTextId kTitleText = 1;
constexpr UiTextId kNoEntriesText = 5;
constexpr UiTextId kNoServiceText = 14;
constexpr UiTextId kNoProfilesText = 15;
constexpr UiTextId kNoConnectionText = 16;
constexpr UiTextId kInformationText = 17;
constexpr UiTextId kCloseText = 21;
constexpr UiTextId kHelpText = 23;
constexpr UiTextId kNoDeviceText = 75;
constexpr UiTextId kNoClientText = 322;
constexpr UiTextId kNoHabitatText = 323;
constexpr char kClientVersion[] = "02.04.06";
constexpr int kDesignWidth = 695;
constexpr int kDesignHeight = 424;
constexpr int kClassIcon = 283;  // the Bluetooth icon
// The skin: background, band and ratio markers, the two stretch shares.
constexpr int kSkinImage = 220;
constexpr int kSkinBandMarker = 201;
constexpr int kSkinRatioMarker = 202;
constexpr int kSkinBand1Percent = 10;
constexpr int kSkinBand3Percent = 90;
constexpr int kIconNormal = 217;
constexpr int kIconPressed = 219;
constexpr int kIconHighlighted = 218;
constexpr RECT kTitleRect = {30, 6, 430, 28};
constexpr UINT kTitleFormat = DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER;
constexpr int kTitleHeight = 16;
constexpr int kNoPicture = 243;
constexpr int kAdapterPicture = 242;
constexpr DWORD kNoPending = 0xFFFFFFFF;
// The quality in a forwarded code-34 record (from its code field): result, handle, quality.
constexpr size_t kResultOffset = 4;
constexpr size_t kHandleOffset = 24;
constexpr size_t kQualityOffset = 40;

CClientDlg* g_clientDlg = nullptr;

DWORD PacketWord(const void* packet, size_t offset) {
    DWORD value = 0;
    std::memcpy(&value, static_cast<const BYTE*>(packet) + offset, sizeof value);
    return value;
}

}  // namespace

// The client record in use for a scope; a use already running is logged.
class ClientInUse {
public:
    explicit ClientInUse(CClientRecord* client) : m_client(client) {
        if (m_client == nullptr) {
            return;
        }
        if (m_client->GetUseCount() > 0) {
            DataPool().LogAt(1, "pClient in Use(%d)", m_client->GetUseCount());
        }
        m_client->AddUse();
    }
    ~ClientInUse() {
        if (m_client != nullptr) {
            m_client->ReleaseUse();
        }
    }
    ClientInUse(const ClientInUse&) = delete;
    ClientInUse& operator=(const ClientInUse&) = delete;

private:
    CClientRecord* m_client;
};

int NextFirstVisible(int count, int first, int pending) {
    if (count < CClientDlg::kSlots + 1) {
        return 0;
    }
    const int last = count - CClientDlg::kSlots;
    if (pending >= 0 && pending < count && (pending < first || pending >= first + 3)) {
        first = pending - 3;
    }
    return std::clamp(first, 0, last);
}

CClientDlg::CClientDlg() {
    m_InfoPeriod = static_cast<UINT>(GetPrivateProfileIntA("Settings", "InfoTimer",
                                                           kDefaultInfoPeriod, DataPool().GetIniPath()));
}

CClientDlg::~CClientDlg() {
    if (m_StaticBrush != nullptr) {
        DeleteObject(m_StaticBrush);
    }
    m_MenuItems.CutFront(m_MenuItems.CurrSize());
}

INT_PTR CClientDlg::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ++m_Depth;
    const INT_PTR result = CBaseDialog::WindowProc(hwnd, message, wParam, lParam);
    if (--m_Depth == 0 && m_DeleteWhenIdle) {
        delete this;
    }
    return result;
}

void CClientDlg::DeleteWhenIdle() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        DestroyWindow(m_hWnd);
    }
    if (m_Depth == 0) {
        delete this;
    } else {
        m_DeleteWhenIdle = true;
    }
}

// Creation.

INT_PTR CClientDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    ShowWindow(hwnd, SW_HIDE);
    SetLayoutSize(kDesignWidth, kDesignHeight);
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    CDataPool& pool = DataPool();
    g_hClientDlg = hwnd;
    pool.SetWindow(CDataPool::kClientWindow, hwnd);
    SetBluetoothClassIcon(hwnd);
    InitSkin();

    m_Display = std::make_unique<CDisplayCtrl>(hwnd, kDisplay);
    CClientRecord* client = pool.GetClientAt(0);
    if (client != nullptr) {
        ClientInUse use(client);
        m_Display->SetLocalTexts(client->GetText(kCpName), client->GetText(kCpAddress),
                                 client->GetText(kCpComment), static_cast<LONG>(client->GetInt2(kCpState)));
    } else {
        m_Display->SetLocalTexts("", "00:00:00:00:00:00", "", kNoPicture);
    }
    m_Display->Attach(hwnd, kDisplay);
    RefreshApList(FALSE);
    SetRegionFromBitmap(m_skinBackground.GetImage(0, nullptr));

    const LPCSTR skin = pool.GetResourceDllPath();
    m_BTICON.SetResourcePath(skin);
    m_BTICON.InitWith(hwnd, kIconButton, kIconPressed, kIconNormal, kIconHighlighted, kIconPressed,
                      0, FALSE, nullptr, kIconClick);
    m_OK.SetResourcePath(skin);
    m_OK.InitDefault(hwnd, kOkButton, PoolText(kCloseText), WM_APP_SKIN_CLICK);
    m_Help.SetResourcePath(skin);
    m_Help.InitDefault(hwnd, kHelpButton, PoolText(kHelpText), WM_APP_SKIN_CLICK);

    for (const DWORD code : {ID_STATISTIC_CLIENT_CONF, ID_STATISTIC_REMOTE_CONF, ID_STATISTIC_REMOTE_IND,
                             ID_MANAGEMENT_DISCONNECT_IND, ID_PROFILE_DISCONNECT_IND}) {
        pool.AddPacketSubscriber(this, code);
    }
    UpdateInfoTimer();
    SetDlgItemTextA(hwnd, kVersionText, kClientVersion);
    int top = 0;
    int left = 0;
    if (pool.GetWindowPosition(&top, &left)) {
        SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    ShowWindow(hwnd, SW_SHOW);
    PostMessageA(hwnd, WM_APP_RESYNCH, 1, 0);
    client = pool.GetClientAt(0);
    if (pool.GetApCount() == 0 && pool.ReceivedAllRegistryData() && client != nullptr &&
        client->GetDeviceHandle() != 0 && client->GetInt2(kCpProfileMask) != 0) {
        PostMessageA(hwnd, WM_COMMAND, kCmdSearch, 0);
    }
    return 1;
}

void CClientDlg::InitSkin() {
    m_skinBackground.LoadResourceModule(DataPool().GetResourceDllPath());
    m_skinBackground.LoadResources3(kSkinImage, kSkinBandMarker, kSkinRatioMarker);
    m_skinBackground.SetRatio(kSkinBand1Percent, kSkinBand3Percent);
    m_skinBackground.Compose(m_hWnd, 0, 0, 0, nullptr);
}

INT_PTR CClientDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    if (m_InfoTimer != 0) {
        KillTimer(m_hWnd, kInfoTimer);
        m_InfoTimer = 0;
    }
    if (m_VerifyWindow != nullptr) {
        SendMessageA(m_VerifyWindow, WM_COMMAND, IDCANCEL, 0);
    }
    CBaseDialog::OnDestroy(wParam, lParam);
    g_hClientDlg = nullptr;
    DataPool().SetWindow(CDataPool::kClientWindow, nullptr);
    if (const HWND tray = g_hTrayWnd.load()) {
        PostMessageA(tray, WM_APP_WINDOW_CLOSED, kTemplate, 0);
    }
    return 0;
}

// Commands and buttons.

INT_PTR CClientDlg::OnCommand(WPARAM wParam, LPARAM) {
    const UINT id = LOWORD(wParam);
    const bool notification = HIWORD(wParam) != 0;
    switch (id) {
        case IDOK:
        case kOkButton:
            if (!notification && m_CommandsEnabled) {
                CloseWindow(TRUE);
            }
            return 1;
        case IDCANCEL:
        case 273:
        case kCloseButtonId:
            if (!notification && m_CommandsEnabled) {
                CloseWindow(FALSE);
            }
            return 1;
        case kHelpButton:
            if (!notification) {
                OpenHelp();
            }
            return 1;
        default: return OnMenuCommand(id);
    }
}

void CClientDlg::CloseWindow(BOOL savePosition) {
    if (savePosition) {
        DataPool().SaveWindowPosition();
    }
    CBaseDialog::Close(0);
}

// Painting and activation.

INT_PTR CClientDlg::OnPaint(WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnPaint(wParam, lParam);
    for (const int id : {kDisplay, kOkButton, kHelpButton, kCloseButtonId}) {
        InvalidateRect(GetDlgItem(m_hWnd, id), nullptr, FALSE);
    }
    return 1;
}

// The version text stands on the skin: its background is the skin's colour where it stands.
INT_PTR CClientDlg::OnCtlColorStatic(WPARAM dc, LPARAM control) {
    SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
    if (m_StaticBrush == nullptr) {
        RECT place{};
        GetWindowRect(reinterpret_cast<HWND>(control), &place);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&place), 2);
        COLORREF colour = GetSysColor(COLOR_3DFACE);
        if (const HBITMAP skin = m_skinBackground.GetImage(0, nullptr)) {
            const HDC memory = CreateCompatibleDC(nullptr);
            const HGDIOBJ old = SelectObject(memory, skin);
            colour = GetPixel(memory, place.left, place.top);
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        m_StaticBrush = CreateSolidBrush(colour);
    }
    return reinterpret_cast<INT_PTR>(m_StaticBrush);
}

INT_PTR CClientDlg::OnActivate(WPARAM wParam, LPARAM) {
    const COLORREF inactive = DataPool().GetDeactiveTitleColor();
    if (LOWORD(wParam) == WA_INACTIVE) {
        DrawTitle(inactive, nullptr);
        return 0;
    }
    m_OK.EndHover();
    m_Help.EndHover();
    m_BTICON.EndHover();
    if (m_Display) {
        m_Display->EndCapture();
    }
    DrawTitle(IsOtherWindowVisible() ? inactive : 0, nullptr);
    return 0;
}

BOOL CClientDlg::IsOtherWindowVisible() {
    CDataPool& pool = DataPool();
    for (const auto slot : {CDataPool::kLocalSheet, CDataPool::kRemoteSheet, CDataPool::kVersionDialog,
                            CDataPool::kDeviceTreeDialog, CDataPool::kSearchDialog}) {
        const HWND window = pool.GetWindow(slot);
        if (window != nullptr && IsWindowVisible(window)) {
            return TRUE;
        }
    }
    return FALSE;
}

void CClientDlg::DrawTitle(COLORREF colour, LPCSTR text) {
    if (m_hWnd == nullptr) {
        return;
    }
    std::string title;
    if (text != nullptr) {
        title = text;
    } else {
        const LPCSTR habitat = DataPool().GetCurrentHabitatName();
        title = std::string(PoolText(kTitleText)) + "- " + (habitat != nullptr ? habitat : "");
        SetWindowTextA(m_hWnd, title.c_str());
    }
    m_skinBackground.ClearTexts();
    m_skinBackground.AddTextInRect(kTitleRect, title.c_str(), kTitleFormat, kTitleHeight, FW_BOLD,
                                   FALSE, FALSE, colour);
    InvalidateRect(m_hWnd, &kTitleRect, FALSE);
    if (m_Display) {
        m_Display->SetHeadings(TRUE);
    }
}

INT_PTR CClientDlg::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
    m_MenuPending = FALSE;
    m_MenuAp = nullptr;
    return CBaseDialog::OnLButtonDown(wParam, lParam);
}

INT_PTR CClientDlg::OnMouseWheel(WPARAM wParam, LPARAM) {
    if (m_Display && m_Display->IsScrollable()) {
        PostMessageA(m_hWnd, GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? kScrollUp : kScrollDown, 0, 0);
    }
    return 0;
}

// The private messages.

INT_PTR CClientDlg::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_Display) {
        return 0;
    }
    if (message >= kApClick && message < kApClick + kSlots) {
        OnApSlot(static_cast<int>(message - kApClick), wParam);
        return 1;
    }
    if (message >= kConnectionClick && message < kConnectionClick + kSlots) {
        OnConnectionSlot(static_cast<int>(message - kConnectionClick), wParam);
        return 1;
    }
    auto* device = reinterpret_cast<CApRecord*>(lParam);
    switch (message) {
        case WM_APP_RESYNCH: return OnRefresh(wParam, lParam);
        case kScrollUp:
        case kScrollDown: OnScroll(message == kScrollDown); return 1;
        case kLocalClick: OnLocalSlot(wParam); return 1;
        case kIconClick:
            if (m_MenuPending) {
                m_MenuPending = FALSE;
            } else {
                ShowIconMenu();
            }
            m_MenuAp = nullptr;
            return 1;
        case WM_APP_SET_QUALITY: return OnApChanged(static_cast<int>(wParam), device);
        case WM_APP_LOCAL_ITEM: return OnLocalItem(lParam);
        case WM_APP_AP_ITEM: return OnApItem(reinterpret_cast<CApRecord*>(wParam), lParam);
        case WM_APP_ANIMATION_START: {
            const int slot = VisibleIndexOf(device);
            if (slot == kNotVisible) {
                return 1;
            }
            m_Display->StartAnimation(slot, device->HasConnectedProfile() == 1 ? 1 : 0);
            return 0;
        }
        case WM_APP_ANIMATION_STOP: {
            const int slot = VisibleIndexOf(device);
            if (slot != kNotVisible) {
                m_Display->StopAnimation(slot);
            }
            return 1;
        }
        case WM_APP_SET_FIRST_VISIBLE: SetFirstVisible(static_cast<int>(lParam)); return 1;
        case WM_APP_GET_FIRST_VISIBLE:
            SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, GetFirstVisible());
            return GetFirstVisible();
        default: return 0;
    }
}

BOOL CClientDlg::OnLocalItem(LPARAM item) {
    return m_Display->UpdateLocal(0, reinterpret_cast<CDisplayItem*>(item));
}

BOOL CClientDlg::OnApItem(CApRecord* device, LPARAM item) {
    const int slot = VisibleIndexOf(device);
    if (slot == kNotVisible) {
        delete reinterpret_cast<CDisplayItem*>(item);
        return FALSE;
    }
    return m_Display->UpdateRow(slot, reinterpret_cast<CDisplayItem*>(item));
}

void CClientDlg::ShowLocalPicture(BOOL present) {
    auto* item = new CDisplayItem;
    item->Set(CDisplayItem::kValue, nullptr, nullptr, nullptr, present ? kAdapterPicture : kNoPicture);
    m_Display->UpdateLocal(0, item);
}

// The list and its paging.

BOOL CClientDlg::OnRefresh(WPARAM wParam, LPARAM lParam) {
    UpdateInfoTimer();
    if (lParam != 0) {
        RefreshApList(FALSE);
    }
    m_Display->ClearMessage();
    CDataPool& pool = DataPool();
    if (!pool.IsPipeConnected()) {
        ShowText(kNoServiceText);
        return TRUE;
    }
    CClientRecord* client = pool.GetClientAt(0);
    if (client == nullptr) {
        ShowText(kNoClientText);
        return TRUE;
    }
    ClientInUse use(client);
    CHabitat* habitat = pool.GetCurrentHabitat();
    if (habitat == nullptr) {
        ShowText(kNoHabitatText);
        return TRUE;
    }
    DrawTitle(GetForegroundWindow() == m_hWnd ? 0 : pool.GetDeactiveTitleColor(), nullptr);
    if (habitat->DeviceCount() == 0) {
        ShowText(kNoEntriesText);
    } else if (client->GetInt2(kCpProfileMask) == 0 && client->GetDeviceHandle() != 0) {
        ShowText(kNoProfilesText);
    } else if (wParam != 1) {
        RefreshConnectionStates();
        m_Display->Redraw();
    }
    return TRUE;
}

void CClientDlg::ShowText(int textId) {
    m_Display->ShowMessage(PoolText(textId));
    InvalidateRect(m_Display->GetHwnd(), nullptr, TRUE);
}

BOOL CClientDlg::RefreshApList(BOOL keepAnimations) {
    CDataPool& pool = DataPool();
    CClientRecord* client = pool.GetClientAt(0);
    CHabitat* habitat = pool.GetCurrentHabitat();
    if (client == nullptr || habitat == nullptr) {
        return FALSE;
    }
    ClientInUse use(client);
    const int count = habitat->DeviceCount();
    const BOOL changed = m_Display->SetVisibleRows(count);
    const DWORD pending = habitat->GetValue();
    if (changed || pending != kNoPending) {
        m_FirstVisible = NextFirstVisible(count, m_FirstVisible,
                                          pending == kNoPending ? -1 : static_cast<int>(pending));
        if (!keepAnimations) {
            RefreshConnectionStates();
        }
        habitat->SetValue(kNoPending);
    } else {
        m_FirstVisible = NextFirstVisible(count, m_FirstVisible, -1);
    }
    for (int slot = 0; slot < std::min(count, kSlots); ++slot) {
        SetApItem(slot, habitat->DeviceAt(m_FirstVisible + slot));
    }
    UpdateScrollArrows();
    return TRUE;
}

// The profile names of the device's connected profiles: the short names when the texts of the
// mask are not empty, and whether there are any.
static std::string ProfileNames(CApRecord* device, LONG* hasProfiles) {
    CBtInfo info;
    const DWORD mask = device->GetInt(kRpConnectedProfiles);
    const LPCSTR texts = info.ProfileMaskText(",", mask);
    if (texts == nullptr || *texts == '\0') {
        *hasProfiles = 0;
        return texts != nullptr ? texts : "";
    }
    *hasProfiles = 1;
    const LPCSTR names = info.ProfileMaskNames(",", mask);
    return names != nullptr ? names : "";
}

void CClientDlg::SendSlotItem(int slot, CApRecord* device, DWORD mask, int quality) {
    auto* item = new CDisplayItemEx;
    LONG hasProfiles = 0;
    const std::string names = ProfileNames(device, &hasProfiles);
    if ((mask & CDisplayItem::kPartsMask) != 0) {
        item->Set(CDisplayItem::kPartsMask, device->GetText(kRpName), device->GetText(kRpAddress),
                  device->GetText(kRpComment), DeviceSymbolBitmap(static_cast<int>(device->GetInt(kRpPicture))));
    }
    item->SetConnection(names.c_str(), hasProfiles);
    if ((mask & CDisplayItem::kConnectionState) != 0) {
        item->SetConnectionState(quality);
    }
    SendMessageA(m_Display->GetHwnd(), CDisplayCtrl::kUpdateRow, static_cast<WPARAM>(slot),
                 reinterpret_cast<LPARAM>(item));
}

void CClientDlg::SetApItem(int slot, CApRecord* device) {
    if (device != nullptr) {
        SendSlotItem(slot, device, CDisplayItem::kAll, static_cast<int>(device->GetInt(kRpLinkQuality)));
    }
}

void CClientDlg::UpdateScrollArrows() {
    CHabitat* habitat = DataPool().GetCurrentHabitat();
    const int count = habitat != nullptr ? habitat->DeviceCount() : 0;
    const HWND display = m_Display->GetHwnd();
    if (count < kSlots + 1) {
        PostMessageA(display, CDisplayCtrl::kEnableScrollUp, FALSE, TRUE);
        PostMessageA(display, CDisplayCtrl::kEnableScrollDown, FALSE, TRUE);
        return;
    }
    const bool down = m_FirstVisible + kSlots < count || m_FirstVisible == 0;
    PostMessageA(display, CDisplayCtrl::kEnableScrollUp, m_FirstVisible > 0, FALSE);
    PostMessageA(display, CDisplayCtrl::kEnableScrollDown, down, FALSE);
}

void CClientDlg::OnScroll(bool down) {
    m_MenuAp = nullptr;
    if (m_MenuPending) {
        m_MenuPending = FALSE;
        return;
    }
    if (!down) {
        if (m_FirstVisible == 0) {
            MessageBeep(MB_OK);
        } else {
            --m_FirstVisible;
        }
    } else {
        CDataPool& pool = DataPool();
        CClientRecord* client = pool.GetClientAt(0);
        CHabitat* habitat = pool.GetCurrentHabitat();
        if (client == nullptr) {
            MessageBeep(MB_OK);
            return;
        }
        ClientInUse use(client);
        if (habitat != nullptr && m_FirstVisible + kSlots < habitat->DeviceCount()) {
            ++m_FirstVisible;
        } else {
            MessageBeep(MB_OK);
        }
    }
    RefreshConnectionStates();
    RefreshApList(TRUE);
    m_Display->Redraw();
}

int CClientDlg::VisibleIndexOf(CApRecord* device) {
    CDataPool& pool = DataPool();
    CHabitat* habitat = pool.GetCurrentHabitat();
    if (device == nullptr || habitat == nullptr || pool.GetClientAt(0) == nullptr) {
        return kNotVisible;
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        if (habitat->DeviceAt(m_FirstVisible + slot) == device) {
            return slot;
        }
    }
    return kNotVisible;
}

BOOL CClientDlg::OnApChanged(int quality, CApRecord* device) {
    const int slot = VisibleIndexOf(device);
    if (slot == kNotVisible) {
        CDataPool& pool = DataPool();
        CHabitat* habitat = pool.GetCurrentHabitat();
        if (pool.GetClientAt(0) != nullptr && habitat != nullptr && habitat->GetValue() != kNoPending) {
            RefreshApList(FALSE);
            m_Display->Redraw();
        } else {
            UpdateInfoTimer();
        }
        return TRUE;
    }
    SendSlotItem(slot, device, CDisplayItem::kConnection, 0);
    const int shown = device->HasConnectedProfile() != 0 ? quality : 0;
    SendMessageA(m_Display->GetHwnd(), CDisplayCtrl::kSetRowState, static_cast<WPARAM>(shown), slot);
    UpdateInfoTimer();
    return TRUE;
}

void CClientDlg::RefreshConnectionStates() {
    for (int slot = 0; slot < kSlots; ++slot) {
        m_Display->StopAnimation(slot);
    }
    CHabitat* habitat = DataPool().GetCurrentHabitat();
    if (habitat == nullptr) {
        return;
    }
    for (int slot = 0; slot < std::min(habitat->DeviceCount() - m_FirstVisible, kSlots); ++slot) {
        CApRecord* device = habitat->DeviceAt(m_FirstVisible + slot);
        if (device != nullptr && device->FindSlotWithTicket() >= 0) {
            m_Display->StartAnimation(slot, device->HasConnectedProfile() == 1 ? 1 : 0);
        }
    }
}

// Link statistics while connections exist.

void CClientDlg::UpdateInfoTimer() {
    CClientRecord* client = DataPool().GetClientAt(0);
    if (client != nullptr && client->GetInt2(kCpPoolValue) != 0) {
        if (m_InfoTimer == 0) {
            m_InfoTimer = SetTimer(m_hWnd, kInfoTimer, m_InfoPeriod, nullptr);
            PostMessageA(m_hWnd, WM_TIMER, kInfoTimer, 0);
        }
    } else if (m_InfoTimer != 0) {
        KillTimer(m_hWnd, kInfoTimer);
        m_InfoTimer = 0;
    }
}

INT_PTR CClientDlg::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam != kInfoTimer) {
        return 0;
    }
    CDataPool& pool = DataPool();
    CClientRecord* client = pool.GetClientAt(0);
    CHabitat* habitat = pool.GetCurrentHabitat();
    if (client == nullptr || habitat == nullptr) {
        return 1;
    }
    ClientInUse use(client);
    CBdAddress local;
    local.Set(client->GetAddressBytes());
    for (int i = 0; i < habitat->DeviceCount(); ++i) {
        CApRecord* device = habitat->DeviceAt(i);
        const DWORD handle = device->FirstConnectionHandle();
        if (handle == 0) {
            device->SetHasConnected(0);
            continue;
        }
        const int slot = device->FindSlotByHandle(handle);
        if (slot >= 0 && device->GetProfileValue(kRpIgnore, slot) != 0) {
            continue;
        }
        CBdAddress remote;
        remote.Set(device->GetAddressBytes());
        pool.Pipe().StatisticClientReq(client->GetDeviceHandle(), &local, handle);
        pool.Pipe().StatisticRemoteReq(client->GetDeviceHandle(), &remote, handle);
    }
    return 1;
}

INT_PTR CClientDlg::OnPaket(WPARAM code, const void* packet) {
    CClientRecord* client = DataPool().GetClientAt(0);
    switch (code) {
        case ID_PROFILE_DISCONNECT_IND:
            if (client != nullptr && client->GetInt2(kCpPoolValue) == 0 && m_InfoTimer != 0) {
                KillTimer(m_hWnd, kInfoTimer);
                m_InfoTimer = 0;
            }
            break;
        case ID_MANAGEMENT_DISCONNECT_IND:
            if (m_InfoTimer != 0) {
                KillTimer(m_hWnd, kInfoTimer);
                m_InfoTimer = 0;
            }
            break;
        case ID_STATISTIC_CLIENT_CONF: OnLinkQuality(packet); break;
        default: break;
    }
    return 1;
}

// A failed statistics answer carries no block: the quality stays. Handle 0 names no device.
void CClientDlg::OnLinkQuality(const void* packet) {
    CHabitat* habitat = DataPool().GetCurrentHabitat();
    const DWORD handle = PacketWord(packet, kHandleOffset);
    if (habitat == nullptr || handle == 0 || PacketWord(packet, kResultOffset) != 0) {
        return;
    }
    CApRecord* device = habitat->DeviceByConnectionHandle(handle);
    if (device == nullptr) {
        return;
    }
    const DWORD quality = PacketWord(packet, kQualityOffset);
    device->SetInt(kRpLinkQuality, quality);
    const int slot = VisibleIndexOf(device);
    if (slot != kNotVisible) {
        SendMessageA(m_Display->GetHwnd(), CDisplayCtrl::kSetRowState, quality, slot);
    }
}

// Slot actions.

bool CClientDlg::EndPendingMenu() {
    if (!m_MenuPending) {
        return false;
    }
    m_MenuPending = FALSE;
    m_MenuAp = nullptr;
    return true;
}

bool CClientDlg::OpensMenu(WPARAM action) {
    return action == kRightClick || (action == kClick && !SpecialsOn());
}

bool CClientDlg::SpecialsOn() {
    char value[64] = {};
    GetPrivateProfileStringA("Settings", "Specials", "", value, sizeof value, DataPool().GetIniPath());
    return std::strchr(value, '1') != nullptr;
}

CApRecord* CClientDlg::SlotDevice(int slot) {
    if (m_MenuAp != nullptr) {
        return m_MenuAp;
    }
    CDataPool& pool = DataPool();
    CClientRecord* client = pool.GetClientAt(0);
    CHabitat* habitat = pool.GetCurrentHabitat();
    if (client == nullptr || habitat == nullptr) {
        return nullptr;
    }
    ClientInUse use(client);
    return habitat->DeviceAt(m_FirstVisible + slot);
}

void CClientDlg::OpenRemoteSheet(CApRecord* device) {
    if (device == nullptr) {
        MessageBeep(MB_OK);
        return;
    }
    m_CommandsEnabled = FALSE;
    ShowRemoteSheet(m_hWnd, FALSE, device);
    m_CommandsEnabled = TRUE;
}

void CClientDlg::OnApSlot(int slot, WPARAM action) {
    if (EndPendingMenu()) {
        return;
    }
    CApRecord* device = SlotDevice(slot);
    if (OpensMenu(action)) {
        CreateContextMenuAP(device);
        return;
    }
    OpenRemoteSheet(device);
    if (action == kOpenProperties) {
        DrawTitle(0, nullptr);
        m_MenuPending = FALSE;
    }
    m_MenuAp = nullptr;
}

void CClientDlg::OpenStatistics(CApRecord* device, bool anyConnection) {
    CClientRecord* client = DataPool().GetClientAt(0);
    const DWORD state = device != nullptr ? device->HasConnectedProfile() : 0;
    if (client != nullptr && device != nullptr && (anyConnection ? state != 0 : state == 1)) {
        m_CommandsEnabled = FALSE;
        ShowStatisticsDlg(m_hWnd, FALSE, device, client);
        m_CommandsEnabled = TRUE;
        return;
    }
    m_CommandsEnabled = FALSE;
    MessageBox(PoolText(kNoConnectionText), PoolText(kInformationText), MB_OK | MB_ICONINFORMATION);
    m_CommandsEnabled = TRUE;
}

void CClientDlg::OnConnectionSlot(int slot, WPARAM action) {
    if (EndPendingMenu()) {
        return;
    }
    CApRecord* device = SlotDevice(slot);
    if (OpensMenu(action)) {
        ShowConnectionMenu(device);
        return;
    }
    OpenStatistics(device, action == kOpenProperties);
    m_MenuPending = FALSE;
    m_MenuAp = nullptr;
}

void CClientDlg::OpenLocalSheet() {
    CClientRecord* client = DataPool().GetClientAt(0);
    m_CommandsEnabled = FALSE;
    if (client != nullptr) {
        ShowLocalSheet(m_hWnd, FALSE, client);
    } else {
        MessageBox(PoolText(kNoDeviceText), PoolText(kTitleText), MB_OK | MB_ICONEXCLAMATION);
    }
    m_CommandsEnabled = TRUE;
}

void CClientDlg::OnLocalSlot(WPARAM action) {
    if (EndPendingMenu()) {
        return;
    }
    if (OpensMenu(action)) {
        ShowLocalMenu();
        return;
    }
    OpenLocalSheet();
    if (action == kOpenProperties) {
        DrawTitle(0, nullptr);
        m_MenuPending = FALSE;
    }
}

// The one client window.

void SetBluetoothClassIcon(HWND hwnd) {
    SetClassLongPtrA(hwnd, GCLP_HICON,
                     reinterpret_cast<LONG_PTR>(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kClassIcon))));
}

HWND ShowClientDlg(HWND parent, BOOL destroy) {
    if (destroy) {
        if (CClientDlg* window = g_clientDlg) {
            g_clientDlg = nullptr;
            window->DeleteWhenIdle();
        }
        return nullptr;
    }
    if (g_clientDlg != nullptr) {
        if (const HWND window = g_clientDlg->GetOwnHwnd()) {
            SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
        return nullptr;
    }
    g_clientDlg = new CClientDlg;
    return reinterpret_cast<HWND>(g_clientDlg->Create(parent, CClientDlg::kTemplate, TRUE, FALSE));
}
