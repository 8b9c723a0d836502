// The client window's four context menus (local device, device, connection, title icon), the
// rule by which a profile is offered for connecting, and the menus' commands.
#include <algorithm>
#include <cstdio>
#include <string>

#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/ClientDlg.h"
#include "client/dialogs/MenuItem.h"
#include "client/dialogs/WindowDlgs.h"

namespace {

constexpr UiTextId kCaptionText = 1;
constexpr UiTextId kClientMenusCloseText = 21;
constexpr UiTextId kClientMenusHelpText = 23;
constexpr UiTextId kLocationsText = 25;
constexpr UiTextId kManageLocationsText = 24;
constexpr UiTextId kClearAllText = 26;
constexpr UiTextId kEstablishAllText = 28;
constexpr UiTextId kPropertiesText = 29;
constexpr UiTextId kSearchText = 30;
constexpr UiTextId kDeleteText = 31;
constexpr UiTextId kConnectWithText = 36;
constexpr UiTextId kClearText = 37;
constexpr UiTextId kAllText = 38;
constexpr UiTextId kCallerText = 39;
constexpr UiTextId kClientMenusNoDeviceText = 75;
constexpr UiTextId kVerifyText = 158;
constexpr UiTextId kInternetAccessText = 214;
constexpr UiTextId kConnectComputerText = 215;
constexpr UiTextId kEnableText = 216;
constexpr UiTextId kDisableText = 217;
constexpr UiTextId kNetworkText = 218;
constexpr UiTextId kUnknownProfileText = 321;
constexpr DWORD kPanBits = 0x100 | 0x200 | 0x4;
// Menu levels of CMenuItem: the top level, and submenus 0 and 1.
constexpr int kTop = 1;
constexpr int kSub0 = CMenuItem::kFirstSubmenu;
constexpr int kSub1 = CMenuItem::kFirstSubmenu + 1;

std::string Joined(LPCSTR first, LPCSTR second) {
    char text[CMenuItem::kTextSize + 1];
    std::snprintf(text, sizeof text, "%s - %s", first, second);
    return text;
}

std::string FromUtf8(LPCSTR text) {
    CStr converted(text != nullptr ? text : "");
    return converted.Utf8ToAnsi();
}

}  // namespace

// Building and showing.

void CClientDlg::AddItem(LPCSTR text, int level, int parent, BOOL isDefault, UINT command, BOOL enabled,
                         BOOL checked) {
    m_MenuItems.Append(new CMenuItem(text, level, parent, isDefault, command, enabled, checked));
}

void CClientDlg::AddSeparator(int parent) {
    AddItem("", CMenuItem::kSeparator, parent, FALSE, 0, TRUE);
}

BOOL CClientDlg::ShowBuiltMenu() {
    m_ContextMenu.Attach(m_hWnd, &m_MenuItems);
    m_MenuItems.CutFront(m_MenuItems.CurrSize());
    return TRUE;
}

bool CClientDlg::AdapterPresent(CClientRecord* client) {
    if (client->GetDeviceHandle() != 0) {
        return true;
    }
    m_CommandsEnabled = FALSE;
    MessageBox(PoolText(kClientMenusNoDeviceText), PoolText(kCaptionText), MB_OK | MB_ICONEXCLAMATION);
    m_CommandsEnabled = TRUE;
    m_MenuPending = FALSE;
    return false;
}

// Runs a menu builder with the building flags set; 0 while another menu is being built.
template <typename Build>
static BOOL WhileBuilding(BOOL& building, BOOL& commandsEnabled, Build build) {
    if (building) {
        return FALSE;
    }
    building = TRUE;
    commandsEnabled = FALSE;
    const BOOL shown = build();
    commandsEnabled = TRUE;
    building = FALSE;
    return shown;
}

BOOL CClientDlg::ShowLocalMenu() {
    return WhileBuilding(m_MenuBuilding, m_CommandsEnabled, [&]() -> BOOL {
        CDataPool& pool = DataPool();
        CClientRecord* client = pool.GetClientAt(0);
        CHabitat* habitat = pool.GetCurrentHabitat();
        if (client == nullptr || habitat == nullptr) {
            MessageBeep(MB_OK);
            return FALSE;
        }
        if (!AdapterPresent(client)) {
            return FALSE;
        }
        m_MenuPending = TRUE;
        const DWORD all = habitat->EntryCount() > 0 ? client->GetInt2(kCpProfileMask) &
                                                          habitat->EntryProfileMask() &
                                                          ~habitat->IncomingProfileMask()
                                                    : 0;
        AddItem(PoolText(kPropertiesText), CMenuItem::kItem, kTop, TRUE, kCmdLocalProperties, TRUE);
        AddSeparator(kTop);
        AddItem(PoolText(kClearAllText), CMenuItem::kItem, kTop, FALSE, kCmdClearAll,
                client->GetInt2(kCpPoolValue) != 0);
        AddItem(PoolText(kEstablishAllText), CMenuItem::kItem, kTop, FALSE, kCmdConnectHabitat, all != 0);
        AddSeparator(kTop);
        AddItem(PoolText(kSearchText), CMenuItem::kItem, kTop, FALSE, kCmdSearch, TRUE);
        AddSeparator(kTop);
        AddItem(PoolText(kLocationsText), kSub0, kTop, FALSE, 0, TRUE);
        for (int i = 0; i < pool.GetHabitatCount(); ++i) {
            CHabitat* each = pool.GetHabitatAt(i);
            const BOOL current = each == habitat;
            AddItem(each->GetName(), CMenuItem::kItem, kSub0, current, kCmdHabitat + static_cast<UINT>(i),
                    TRUE, current);
        }
        AddSeparator(kSub0);
        AddItem(PoolText(kManageLocationsText), CMenuItem::kItem, kSub0, TRUE, kCmdManageLocations, TRUE);
        return ShowBuiltMenu();
    });
}

BOOL CClientDlg::CreateContextMenuAP(CApRecord* device) {
    return WhileBuilding(m_MenuBuilding, m_CommandsEnabled, [&]() -> BOOL {
        CDataPool& pool = DataPool();
        if (device == nullptr) {
            pool.LogAt(1, "CreateContextMenuAP pApData==0");
            return FALSE;
        }
        m_MenuPending = TRUE;
        m_MenuAp = device;
        CClientRecord* client = pool.GetClientAt(0);
        const BOOL present = client != nullptr && client->GetDeviceHandle() != 0;
        const BOOL panActive = PanIsActive() != 0;
        const int peers = panActive ? std::min(PanCollectEntries(m_PanRecords), kPanPeers) : 0;
        const BOOL panMenus = peers > 0 && (device->GetInt(kRpConnectedProfiles) & kPanBits) != 0;
        AddItem(PoolText(kPropertiesText), CMenuItem::kItem, kTop, TRUE, kCmdDeviceProperties, TRUE);
        AddItem(PoolText(kDeleteText), CMenuItem::kItem, kTop, FALSE, kCmdDelete, TRUE);
        AddItem(PoolText(kVerifyText), CMenuItem::kItem, kTop, FALSE, kCmdVerify, present);
        AddSeparator(kTop);
        AddItem(PoolText(kSearchText), CMenuItem::kItem, kTop, FALSE, kCmdSearch, present);
        AddSeparator(kTop);
        AddItem(PoolText(kConnectComputerText), kSub0, kTop, FALSE, 0, panMenus);
        AddItem(PoolText(kInternetAccessText), kSub1, kTop, FALSE, 0, panMenus);
        AddItem(PoolText(kNetworkText), CMenuItem::kItem, kTop, FALSE, kCmdNetworkView, panActive);
        for (int i = 0; panMenus && i < peers; ++i) {
            const PanRecord& peer = m_PanRecords[i];
            AddItem(peer.name, CMenuItem::kItem, kSub0, FALSE, kCmdPanShare + static_cast<UINT>(i), TRUE);
            if (peer.ipText[0] != '\0' && peer.stateFlag != 0 && peer.localIpv4 != 0) {
                char text[CMenuItem::kTextSize + 1];
                std::snprintf(text, sizeof text, "%s %s", peer.name,
                              PoolText(peer.internetMark != 0 ? kDisableText : kEnableText));
                AddItem(text, CMenuItem::kItem, kSub1, FALSE, kCmdPanInternet + static_cast<UINT>(i), TRUE);
            }
        }
        return ShowBuiltMenu();
    });
}

BOOL CClientDlg::ShowConnectionMenu(CApRecord* device) {
    return WhileBuilding(m_MenuBuilding, m_CommandsEnabled, [&]() -> BOOL {
        CDataPool& pool = DataPool();
        CClientRecord* client = pool.GetClientAt(0);
        if (device == nullptr || client == nullptr) {
            MessageBeep(MB_OK);
            return FALSE;
        }
        if (!AdapterPresent(client)) {
            return FALSE;
        }
        m_MenuPending = TRUE;
        m_MenuAp = device;
        device->UpdateProfileMask4(client->GetInt2(kCpProfileMask));
        const DWORD state = device->HasConnectedProfile();
        DWORD mask = 0;
        m_BusyAnalysis = TRUE;
        CreateConnnectMenu(client, device, &mask, TRUE);
        m_BusyAnalysis = FALSE;
        AddItem(PoolText(kPropertiesText), CMenuItem::kItem, kTop, TRUE, kCmdConnectionProperties, state == 1);
        AddSeparator(kTop);
        AddItem(PoolText(kConnectWithText), kSub0, kTop, FALSE, 0,
                device->GetInt(kRpActive) != 0 && mask != 0);
        AddItem(PoolText(kAllText), CMenuItem::kItem, kSub0, TRUE, kCmdConnectAll, TRUE);
        AddItem(PoolText(kClearText), kSub1, kTop, FALSE, 0, state == 1);
        AddItem(PoolText(kAllText), CMenuItem::kItem, kSub1, TRUE, kCmdClearDevice, state != 0);
        mask = 0;
        CreateConnnectMenu(client, device, &mask, FALSE);
        AddClearEntries(device);
        return ShowBuiltMenu();
    });
}

void CClientDlg::AddClearEntries(CApRecord* device) {
    CBtInfo info;
    const DWORD connected = device->GetInt(kRpConnectedProfiles);
    const bool active = device->GetInt(kRpActive) != 0;
    for (int slot = 0; slot < CApRecord::kSlots; ++slot) {
        const DWORD profile = device->GetProfileValue(kRpProfileIndex, slot);
        if (profile == 0) {
            break;
        }
        if (device->GetProfileValue(kRpConnectionHandle, slot) == 0) {
            continue;
        }
        const DWORD textId = info.StoreIdLongTextId(info.ProfileIndexToStoreId(static_cast<int>(profile)), connected);
        const std::string caller = !active || device->GetProfileValue(kRpIgnore, slot) != 0
                                       ? std::string(PoolText(kCallerText))
                                       : FromUtf8(device->GetProfileName(slot));
        const std::string text = Joined(PoolText(textId != 0 ? textId : kUnknownProfileText), caller.c_str());
        AddItem(text.c_str(), CMenuItem::kItem, kSub1, FALSE, kCmdDisconnectSlot + static_cast<UINT>(slot), TRUE);
    }
}

BOOL CClientDlg::CreateConnnectMenu(CClientRecord* client, CApRecord* device, DWORD* mask, BOOL maskOnly) {
    CDataPool& pool = DataPool();
    CHabitat* habitat = pool.GetCurrentHabitat();
    if (client == nullptr || habitat == nullptr) {
        return FALSE;
    }
    if (device == nullptr) {
        pool.LogAt(1, "CreateConnnectMenu pApData==0");
        return FALSE;
    }
    if (device->GetInt(kRpActive) == 0) {
        pool.LogAt(1, "CreateConnnectMenu pApData->m_bActive==0");
        return FALSE;
    }
    const DWORD clientMask = client->GetInt2(kCpProfileMask);
    device->UpdateProfileMask4(clientMask);
    DWORD result = clientMask & device->GetInt(kRpApProfileMask);
    pool.LogAt(1, "Analyse Current: Client supports(0x%x) AP supports(0x%x) ResultMask(0x%x)", clientMask,
               device->GetInt(kRpApProfileMask), result);
    habitat->RemoveBusyProfiles(result);
    *mask = result;
    if (maskOnly) {
        return TRUE;
    }
    CBtInfo info;
    for (int slot = 0; slot < CApRecord::kSlots; ++slot) {
        const DWORD profile = device->GetProfileValue(kRpProfileIndex, slot);
        if (profile == 0) {
            break;
        }
        if (device->GetProfileValue(kRpConnectionHandle, slot) != 0) {
            pool.LogAt(1, "ProfileID connected=%u", profile);
            continue;
        }
        if (device->GetProfileValue(kRpIgnore, slot) != 0) {
            pool.LogAt(1, "ignore profile=%u", profile);
            continue;
        }
        if (device->FindConnectedSlot(profile) >= 0 || device->FindConnectedIgnoreSlot(profile) >= 0) {
            continue;
        }
        const DWORD bit = info.ProfileIndexToMask(static_cast<int>(profile));
        pool.LogAt(1, "Current ProfileMask=%u (ProfileID=%u)", bit, profile);
        if ((bit & result) != bit) {
            continue;
        }
        pool.LogAt(1, "supported from both sides and connectable");
        const DWORD textId = info.StoreIdLongTextId(info.ProfileIndexToStoreId(static_cast<int>(profile)), clientMask);
        if (textId == 0) {
            pool.LogAt(1, "Unknown Profile (%u) no string", profile);
            continue;
        }
        const std::string text = Joined(PoolText(textId), FromUtf8(device->GetProfileName(slot)).c_str());
        pool.LogAt(1, "Create Menu (%s)", text.c_str());
        AddItem(text.c_str(), CMenuItem::kItem, kSub0, FALSE, kCmdConnectSlot + static_cast<UINT>(slot), TRUE);
    }
    return TRUE;
}

BOOL CClientDlg::ShowIconMenu() {
    return WhileBuilding(m_MenuBuilding, m_CommandsEnabled, [&]() -> BOOL {
        m_MenuPending = TRUE;
        AddItem(PoolText(kClientMenusHelpText), CMenuItem::kItem, kTop, FALSE, kHelpButton, TRUE);
        AddItem(PoolText(kClientMenusCloseText), CMenuItem::kItem, kTop, TRUE, kOkButton, TRUE);
        return ShowBuiltMenu();
    });
}

// Commands.

void CClientDlg::OpenDeviceTree(BOOL searchMode) {
    m_CommandsEnabled = FALSE;
    ShowDeviceTreeDlg(m_hWnd, FALSE, searchMode);
    m_CommandsEnabled = TRUE;
    m_MenuAp = nullptr;
}

void CClientDlg::PanCommand(UINT command, UINT first, int (*action)(const BYTE*)) {
    m_CommandsEnabled = FALSE;
    const UINT peer = command - first;
    if (peer >= static_cast<UINT>(kPanPeers)) {
        MessageBeep(MB_OK);
    } else {
        action(m_PanRecords[peer].address);
    }
    m_CommandsEnabled = TRUE;
    m_MenuAp = nullptr;
}

BOOL CClientDlg::OnMenuCommand(UINT command) {
    m_MenuPending = FALSE;
    CDataPool& pool = DataPool();
    CClientRecord* client = pool.GetClientAt(0);
    CHabitat* habitat = pool.GetCurrentHabitat();
    switch (command) {
        case kCmdClearAll:
            m_MenuAp = nullptr;
            if (client != nullptr && habitat != nullptr) {
                pool.Pipe().DisconnectApList(client->GetDeviceHandle(), &habitat->Devices(), TRUE);
            }
            return TRUE;
        case kCmdManageLocations: OpenDeviceTree(FALSE); return TRUE;
        case kCmdSearch: OpenDeviceTree(TRUE); return TRUE;
        case kCmdConnectHabitat:
            m_MenuAp = nullptr;
            if (client != nullptr && habitat != nullptr) {
                DWORD mask = habitat->EntryProfileMask();
                habitat->RemoveBusyProfiles(mask);
                pool.Pipe().ConnectHabitat(client->GetDeviceHandle(), habitat,
                                           client->GetInt2(kCpProfileMask) & mask);
            }
            return TRUE;
        case kCmdDelete:
        case kCmdConnectAll:
        case kCmdClearDevice:
        case kCmdConnectionProperties: return AnalyseConnectionKontextMenu(command);
        case kCmdNetworkView:
            if (const HWND view = pool.GetWindow(CDataPool::kNetworkView)) {
                ShowWindow(view, SW_SHOW);
                SetWindowPos(view, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
                SetForegroundWindow(view);
            }
            m_MenuAp = nullptr;
            return TRUE;
        case kCmdLocalProperties:
            PostMessageA(m_hWnd, kLocalClick, kOpenProperties, 0);
            m_MenuAp = nullptr;
            return TRUE;
        case kCmdDeviceProperties: PostMessageA(m_hWnd, kApClick, kOpenProperties, 0); return TRUE;
        case kCmdVerify:
            m_CommandsEnabled = FALSE;
            if (m_MenuAp != nullptr) {
                const std::string address = m_MenuAp->GetText(kRpAddress);
                pool.VerifyAp(m_hWnd, address.c_str(), &m_VerifyWindow);
                m_VerifyWindow = nullptr;
            }
            m_MenuAp = nullptr;
            m_CommandsEnabled = TRUE;
            return TRUE;
        default: break;
    }
    if (command >= kCmdHabitat && command <= kCmdLastHabitat) {
        if (command < kCmdHabitat + static_cast<UINT>(pool.GetHabitatCount())) {
            if (const HWND tray = g_hTrayWnd.load()) {
                PostMessageA(tray, WM_COMMAND, command, 0);
            }
        }
        m_MenuAp = nullptr;
        return TRUE;
    }
    if ((command >= kCmdConnectSlot && command < kCmdConnectSlot + 100) ||
        (command >= kCmdDisconnectSlot && command <= kCmdLastSlot)) {
        return AnalyseConnectionKontextMenu(command);
    }
    if (command >= kCmdPanInternet && command <= kCmdLastPanInternet) {
        PanCommand(command, kCmdPanInternet, PanConnectByAddress);
        return TRUE;
    }
    if (command >= kCmdPanShare && command <= kCmdLastPanShare) {
        PanCommand(command, kCmdPanShare, PanOpenShareByAddress);
        return TRUE;
    }
    return FALSE;
}

BOOL CClientDlg::AnalyseConnectionKontextMenu(UINT command) {
    CDataPool& pool = DataPool();
    CApRecord* device = m_MenuAp;
    if (device == nullptr) {
        MessageBeep(MB_OK);
        pool.LogAt(1, "AnalyseConnectionKontextMenu m_pMenuAp==0");
        return FALSE;
    }
    CClientRecord* client = pool.GetClientAt(0);
    CHabitat* habitat = pool.GetCurrentHabitat();
    const bool ready = client != nullptr && habitat != nullptr;
    switch (command) {
        case kCmdDelete: {
            const std::string address = device->GetText(kRpAddress);
            m_MenuAp = nullptr;
            const LPCSTR name = pool.GetCurrentHabitatName();
            if (name != nullptr && *name != '\0') {
                pool.DeleteAccessPointByHabitatName(name, address.c_str(), 0);
            }
            return TRUE;
        }
        case kCmdConnectAll:
            if (client != nullptr) {
                DWORD mask = 0;
                m_BusyAnalysis = TRUE;
                CreateConnnectMenu(client, device, &mask, TRUE);
                m_BusyAnalysis = FALSE;
                pool.Pipe().ConnectApProfiles(client->GetDeviceHandle(), device, mask);
                pool.SaveChanges(CUR_AP_DATA, device);
            }
            m_MenuAp = nullptr;
            return TRUE;
        case kCmdClearDevice:
            if (client != nullptr) {
                pool.Pipe().DisconnectApProfiles(client->GetDeviceHandle(), device, TRUE);
                device->SetHasConnected(2);
            }
            m_MenuAp = nullptr;
            return TRUE;
        case kCmdConnectionProperties: PostMessageA(m_hWnd, kConnectionClick, kOpenProperties, 0); return TRUE;
        default: break;
    }
    // Profile slots are 0-32: a command naming a slot beyond them does nothing.
    if (command >= kCmdConnectSlot && command < kCmdConnectSlot + CApRecord::kSlots) {
        if (ready) {
            pool.Pipe().ProfileConnect(client->GetDeviceHandle(), device, static_cast<int>(command - kCmdConnectSlot));
            pool.SaveChanges(CUR_AP_DATA, device);
        }
        m_MenuAp = nullptr;
    } else if (command >= kCmdDisconnectSlot && command < kCmdDisconnectSlot + CApRecord::kSlots) {
        if (ready) {
            pool.Pipe().ProfileDisconnect(client->GetDeviceHandle(), device,
                                          static_cast<int>(command - kCmdDisconnectSlot), TRUE);
        }
        m_MenuAp = nullptr;
    }
    return TRUE;
}
