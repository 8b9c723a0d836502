// The device tree dialog: building the tree from the data pool, the location and device
// commands, the search's choice, drops, closing with children open, and the file waiting to be
// sent to the chosen device.
#include "client/dialogs/DeviceTreeDlg.h"

#include <iterator>

#include "client/ContextMenu.h"
#include "client/core/BtInfo.h"
#include "client/core/ConnectionList.h"
#include "client/core/DataPool.h"
#include "client/core/HabitatAp.h"
#include "client/core/PipePaket.h"
#include "client/core/PoolMessages.h"
#include "client/core/SearchDlg.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/DialogHandles.h"
#include "client/dialogs/LocalSheet.h"
#include "client/dialogs/MenuItem.h"
#include "client/dialogs/ModalSlot.h"
#include "client/dialogs/RemoteSheet.h"
#include "client/dialogs/SmallDialogs.h"
#include "client/dialogs/TextInputDlg.h"
#include "client/dialogs/WindowDlgs.h"
#include "platform/win32/process.h"

namespace {

constexpr UiTextId kDeviceTreeDlgTitleText = 24;
constexpr UiTextId kAllDevicesText = 128;
constexpr UiTextId kIncomingText = 129;
constexpr UiTextId kDefaultLocationText = 125;
constexpr UiTextId kLastLocationText = 124;
constexpr UiTextId kFrontendText = 403;
constexpr UiTextId kRenameText = 336;
constexpr UiTextId kVerifyText = 158;
constexpr UINT kSelectFirstLocation = 9200;

// Label texts: control, text. The tool tips use the same pairs, and 103 for the tree.
constexpr struct {
    int control;
    UiTextId text;
} kTexts[] = {{394, 102}, {395, 104}, {388, 105}, {389, 106}, {390, 107}, {396, 108},
              {391, 109}, {392, 110}, {393, 111}, {IDOK, kOkText}};
// Balloon help: control, text (114 for every other control).
constexpr struct {
    int control;
    UiTextId text;
} kBalloons[] = {{387, 115}, {388, 116}, {389, 117}, {390, 118}, {391, 119}, {392, 120}, {393, 121}};
constexpr UiTextId kOtherBalloon = 114;

CModalSlot g_treeSlot;

CApRecord* StoreRow(const CListItemAdapter& row) {
    auto* device = new CApRecord;
    device->FromListItem(row);
    CApRecord* stored = DataPool().StoreAp(device);
    if (stored != device) {
        delete device;
    }
    return stored;
}

void NameAfterComputer(CClientRecord* client) {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) {
        return;
    }
    CStr utf8(name);
    utf8.AnsiToUtf8();
    client->SetText(kCpName, utf8.GetBuffer());
    client->SetText(kCpComment, name);
    DataPool().Pipe().SetClientName(client->GetDeviceHandle(), utf8.GetBuffer());
}

int PositionOf(CHabitat* habitat, LPCSTR address) {
    int position = -1;
    habitat->Devices().FindByAddress(address, &position);
    return position;
}

}  // namespace

CDeviceTreeDlg::CDeviceTreeDlg(BOOL searchMode) : m_searchMode(searchMode) {}

CDeviceTreeDlg::~CDeviceTreeDlg() { m_menuItems.CutFront(m_menuItems.CurrSize()); }

INT_PTR CDeviceTreeDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    CDataPool& pool = DataPool();
    g_hDeviceTreeDlg = hwnd;
    pool.SetWindow(CDataPool::kDeviceTreeDialog, hwnd);
    pool.AddPacketSubscriber(this, ID_MANAGEMENT_DISCONNECT_IND);
    SetBluetoothClassIcon(hwnd);
    SetWindowTextA(hwnd, PoolText(kDeviceTreeDlgTitleText));
    for (const auto& text : kTexts) {
        SetDlgItemTextA(hwnd, text.control, PoolText(text.text));
    }
    BalloonToolText tips[std::size(kTexts)] = {};
    for (size_t i = 0; i + 1 < std::size(kTexts); ++i) {
        tips[i] = {PoolText(kTexts[i].text), kTexts[i].control};
    }
    tips[std::size(kTexts) - 1] = {PoolText(103), CProfileTree::kControlId};
    m_toolTips.AddTools(tips, static_cast<int>(std::size(tips)));

    m_tree = std::make_unique<CProfileTree>(GetDlgItem(hwnd, CProfileTree::kControlId),
                                            PoolText(kAllDevicesText), PoolText(kIncomingText));
    FillTree();
    const bool search = pool.GetHabitatCount() == 0;
    if (search) {
        AddDefaultLocation();
    }
    CHabitat* current = pool.GetCurrentHabitat();
    if (current == nullptr || !m_tree->SelectLocation(current->GetName())) {
        m_tree->EnsureVisible(m_tree->GetNextDeep(nullptr));
    }
    OnSelectionChanged(dynamic_cast<CTreeItemData*>(m_tree->GetItemData(m_tree->GetSelection())));
    if (m_searchMode || search) {
        PostMessageA(hwnd, WM_COMMAND, kAddDevice, 0);
    }
    return TRUE;
}

void CDeviceTreeDlg::FillTree() {
    CDataPool& pool = DataPool();
    const auto addDevices = [&](DWORD type, auto&& devices) {
        for (CApRecord* device : devices) {
            m_tree->AddDevice(device->GetText(kRpName), device->GetText(kRpAddress),
                              device->GetInt(kRpLinkKeyKnown), type);
        }
    };
    std::vector<CApRecord*> all;
    std::vector<CApRecord*> incoming;
    for (int i = 0; i < pool.GetApCount(); ++i) {
        CApRecord* device = pool.GetApAt(i);
        all.push_back(device);
        if (device->GetInt(kRpActive) == 0) {
            incoming.push_back(device);
        }
    }
    m_tree->AddRootItem(PoolText(kAllDevicesText), kAllDevicesText, 0, CTreeItemData::kAllDevices);
    addDevices(CTreeItemData::kAllDevices, all);
    m_tree->AddRootItem(PoolText(kIncomingText), kIncomingText, 0, CTreeItemData::kIncoming);
    addDevices(CTreeItemData::kIncoming, incoming);
    for (int h = 0; h < pool.GetHabitatCount(); ++h) {
        CHabitat* habitat = pool.GetHabitatAt(h);
        std::vector<CApRecord*> members;
        for (int i = 0; i < habitat->DeviceCount(); ++i) {
            if (habitat->DeviceAt(i)->GetInt(kRpActive) != 0) {
                members.push_back(habitat->DeviceAt(i));
            }
        }
        m_tree->AddRootItem(habitat->GetName(), -1, 0, CTreeItemData::kLocation);
        addDevices(CTreeItemData::kLocation, members);
    }
    m_tree->ExpandAll(m_tree->GetNextDeep(nullptr), TRUE, TRUE, FALSE);
}

void CDeviceTreeDlg::AddDefaultLocation() {
    CDataPool& pool = DataPool();
    LPCSTR name = PoolText(kDefaultLocationText);
    m_tree->AddRootItem(name, -1, 0, CTreeItemData::kLocation);
    auto* habitat = new CHabitat;
    habitat->SetName(name);
    if (!pool.AddHabitat(habitat)) {
        delete habitat;
        habitat = pool.FindHabitatByName(name);
    }
    pool.SetCurrentHabitat(habitat);
}

void CDeviceTreeDlg::EnableButtons(bool location, bool device) {
    for (const int id : {kDeleteLocation, kLocationProperties, kAddDevice}) {
        EnableWindow(GetDlgItem(m_hWnd, id), location);
    }
    for (const int id : {kDeleteDevice, kDeviceProperties}) {
        EnableWindow(GetDlgItem(m_hWnd, id), device);
    }
}

void CDeviceTreeDlg::OnSelectionChanged(const CTreeItemData* data) {
    const DWORD type = data != nullptr ? data->m_type : 0;
    EnableButtons(type == CTreeItemData::kLocation, type == CTreeItemData::kDevice);
    const HWND sheet = DataPool().GetWindow(CDataPool::kRemoteSheet);
    if (type == CTreeItemData::kDevice && sheet != nullptr) {
        char shown[256] = {};
        SendMessageA(sheet, CRemoteSheet::kDeviceAddress, 0, reinterpret_cast<LPARAM>(shown));
        if (data->m_address == shown) {
            EnableWindow(GetDlgItem(m_hWnd, kDeleteDevice), FALSE);
        }
    }
}

template <class Run>
void CDeviceTreeDlg::AsChild(Run run) {
    m_modalChild = TRUE;
    run();
    m_modalChild = FALSE;
}

INT_PTR CDeviceTreeDlg::OnCommand(WPARAM wParam, LPARAM) {
    if (HIWORD(wParam) != 0) {
        return 0;
    }
    switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL: Finish(LOWORD(wParam)); return 1;
        case kNewLocation: NewLocation(); return 1;
        case kDeleteLocation: DeleteLocation(); return 1;
        case kLocationProperties: LocationProperties(); return 1;
        case kAddDevice: AddDevices(); return 1;
        case kDeleteDevice: DeleteDevice(); return 1;
        case kDeviceProperties: DeviceProperties(); return 1;
        case kVerify: Verify(); return 1;
        case kRename: m_tree->EditSelectedLabel(); return 1;
        default: return 0;
    }
}

void CDeviceTreeDlg::Finish(int command) {
    if (!CanClose(command)) {
        return;
    }
    CDataPool& pool = DataPool();
    pool.RemovePacketSubscriber(this);
    if (pool.GetFirstTime()) {
        if (const HWND tray = g_hTrayWnd.load()) {
            PostMessageA(tray, WM_COMMAND, kSelectFirstLocation, 0);
        }
    } else if (m_changed) {
        pool.SaveChanges(RESET_DRIVERTABLE | REDRAW_ALL_SYNC, nullptr);
    }
    CClientRecord* client = pool.GetClientAt(0);
    if (m_connectMask != 0 && m_connectDevice != nullptr && !IsWindowVisible(m_hWnd) && client != nullptr) {
        DWORD mask = m_connectMask;
        if (CHabitat* habitat = pool.GetCurrentHabitat()) {
            habitat->RemoveBusyProfiles(mask);
        }
        pool.Pipe().ConnectApProfiles(client->GetDeviceHandle(), m_connectDevice, mask);
        pool.SaveChanges(CUR_AP_DATA, m_connectDevice);
    }
    m_connectMask = 0;
    m_connectDevice = nullptr;
    Close(command);
}

BOOL CDeviceTreeDlg::CanClose(int command) {
    if (!m_modalChild) {
        return TRUE;
    }
    CDataPool& pool = DataPool();
    m_waitingCommand = command;
    for (const HWND child : {pool.GetWindow(CDataPool::kRemoteSheet), pool.GetWindow(CDataPool::kLocalSheet),
                             m_textInput, m_verifyDialog, pool.GetWindow(CDataPool::kSearchDialog)}) {
        if (child != nullptr && IsWindow(child)) {
            PostMessageA(child, WM_COMMAND, IDCANCEL, 0);
            break;
        }
    }
    SetTimer(m_hWnd, kRetryTimer, kRetryPeriod, nullptr);
    return FALSE;
}

INT_PTR CDeviceTreeDlg::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam == kRetryTimer) {
        KillTimer(m_hWnd, kRetryTimer);
        PostMessageA(m_hWnd, WM_COMMAND, static_cast<WPARAM>(m_waitingCommand), 0);
        return 1;
    }
    if (wParam == kSearchWatchTimer && (m_search == nullptr || !IsWindow(m_search))) {
        KillTimer(m_hWnd, kSearchWatchTimer);
        m_search = nullptr;
        m_modalChild = FALSE;
        if (m_searchMode) {
            PostMessageA(m_hWnd, WM_COMMAND, IDOK, 0);
        }
        m_searchMode = FALSE;
        return 1;
    }
    return 0;
}

void CDeviceTreeDlg::NewLocation() {
    if (m_newBusy) {
        MessageBeep(MB_OK);
        return;
    }
    m_newBusy = TRUE;
    CStr name;
    INT_PTR answer = 0;
    AsChild([&] { answer = ShowTextInputDlg(m_hWnd, &name, &m_textInput); });
    m_textInput = nullptr;
    m_newBusy = FALSE;
    CDataPool& pool = DataPool();
    LPCSTR text = name.GetBuffer();
    if (answer != 1 || *text == '\0' || lstrcmpiA(text, PoolText(kAllDevicesText)) == 0 ||
        lstrcmpiA(text, PoolText(kIncomingText)) == 0 || pool.FindHabitatByName(text) != nullptr) {
        return;
    }
    auto* habitat = new CHabitat;
    habitat->SetName(text);
    if (!pool.AddHabitat(habitat)) {
        delete habitat;
        return;
    }
    m_tree->AddRootItem(text, -1, 0, CTreeItemData::kLocation);
    pool.SaveChanges(CUR_HABITAT_DATA, habitat);
}

void CDeviceTreeDlg::DeleteLocation() {
    if (m_tree->CountOfType(CTreeItemData::kLocation) == 1) {
        int answer = IDNO;
        AsChild([&] { answer = MessageBox(PoolText(kLastLocationText), PoolText(kProductText), MB_YESNO); });
        if (answer != IDYES) {
            return;
        }
    }
    DataPool().DeleteHabitat(m_tree->GetSelectedLocationName().c_str());
    m_tree->RemoveSelectedGroup();
    if (m_tree->CountOfType(CTreeItemData::kLocation) == 0) {
        AddDefaultLocation();
    }
    m_changed = TRUE;
}

void CDeviceTreeDlg::LocationProperties() {
    CDataPool& pool = DataPool();
    CHabitat* habitat = pool.FindHabitatByName(m_tree->GetSelectedLocationName().c_str());
    CClientRecord* client = pool.GetClientAt(0);
    if (habitat == nullptr || client == nullptr) {
        return;
    }
    CHabitat* previous = client->GetHabitat();
    client->SetHabitat(habitat);
    AsChild([&] { ShowLocalSheet(m_hWnd, FALSE, client); });
    client->SetHabitat(previous);
}

void CDeviceTreeDlg::AddDevices() {
    CDataPool& pool = DataPool();
    const bool alone = pool.GetWindow(CDataPool::kClientWindow) == nullptr && !pool.IsSendToIdle() &&
                       !IsWindowVisible(m_hWnd);
    m_modalChild = TRUE;
    m_search = CSearchDlg::Show(FALSE, alone ? nullptr : m_hWnd, m_searchMode);
    SetTimer(m_hWnd, kSearchWatchTimer, kSearchWatchPeriod, nullptr);
}

void CDeviceTreeDlg::DeleteDevice() {
    CDataPool& pool = DataPool();
    const std::string address = m_tree->GetSelectedAddress();
    const std::string location = m_tree->GetSelectedLocationName();
    if (address.empty()) {
        return;
    }
    if (location.empty()) {
        for (int h = 0; h < pool.GetHabitatCount(); ++h) {
            pool.DeleteAccessPoint(pool.GetHabitatAt(h), address.c_str(), 1);
        }
        m_tree->RemoveDevice(nullptr, address.c_str());
        m_changed = TRUE;
        return;
    }
    const BOOL kept = pool.DeleteAccessPointByHabitatName(location.c_str(), address.c_str(), 0);
    CHabitat* current = pool.GetCurrentHabitat();
    if (current != nullptr && current->IsName(location.c_str())) {
        m_changed = TRUE;
    }
    m_tree->RemoveDevice(m_tree->FindTopLevel(CTreeItemData::kLocation, location.c_str()), address.c_str());
    if (!kept) {
        m_tree->RemoveDevice(nullptr, address.c_str());
    }
}

void CDeviceTreeDlg::DeviceProperties() {
    CApRecord* device = DataPool().FindApByAddress(m_tree->GetSelectedAddress().c_str());
    if (device != nullptr) {
        AsChild([&] { ShowRemoteSheet(m_hWnd, FALSE, device); });
    }
}

void CDeviceTreeDlg::Verify() {
    CDataPool& pool = DataPool();
    if (m_verifyAddress.empty()) {
        return;
    }
    BOOL verified = FALSE;
    AsChild([&] { verified = pool.VerifyAp(m_hWnd, m_verifyAddress.c_str(), &m_verifyDialog); });
    m_verifyDialog = nullptr;
    CApRecord* device = verified ? pool.FindApByAddress(m_verifyAddress.c_str()) : nullptr;
    if (device == nullptr) {
        return;
    }
    for (const DWORD root : {CTreeItemData::kAllDevices, CTreeItemData::kIncoming}) {
        m_tree->RemoveDevice(m_tree->FindTopLevel(root, nullptr), m_verifyAddress.c_str());
    }
    m_tree->EnsureVisible(m_tree->FindTopLevel(CTreeItemData::kAllDevices, nullptr));
    m_tree->AddDevice(device->GetText(kRpName), device->GetText(kRpAddress), device->GetInt(kRpLinkKeyKnown),
                      CTreeItemData::kAllDevices);
}

void CDeviceTreeDlg::ShowTreeMenu(DWORD type, LPCSTR address) {
    const auto add = [this](UiTextId text, UINT command, BOOL isDefault, BOOL enabled) {
        m_menuItems.Append(new CMenuItem(PoolText(text), CMenuItem::kItem, 0, isDefault, command, enabled, FALSE));
    };
    if (type == CTreeItemData::kLocation) {
        add(kRenameText, kRename, FALSE, TRUE);
        add(105, kNewLocation, FALSE, TRUE);
        add(106, kDeleteLocation, FALSE, TRUE);
        add(107, kLocationProperties, TRUE, TRUE);
        add(109, kAddDevice, FALSE, TRUE);
    } else if (type == CTreeItemData::kDevice && address != nullptr) {
        m_verifyAddress = address;
        CClientRecord* client = DataPool().GetClientAt(0);
        add(110, kDeleteDevice, FALSE, TRUE);
        add(111, kDeviceProperties, TRUE, TRUE);
        add(kVerifyText, kVerify, FALSE, client != nullptr && client->GetDeviceHandle() != 0);
    } else {
        return;
    }
    {
        CContextMenu menu(m_hWnd, &m_menuItems);
    }
    m_menuItems.CutFront(m_menuItems.CurrSize());
}

INT_PTR CDeviceTreeDlg::OnDeviceChosen(DWORD mask, const CListItemAdapter& row) {
    CDataPool& pool = DataPool();
    const std::string location = m_tree->GetSelectedLocationName();
    HTREEITEM node = m_tree->FindTopLevel(CTreeItemData::kLocation, location.c_str());
    LPCSTR address = row.m_address.GetBuffer();
    if (node != nullptr && m_tree->FindChild(node, address) != nullptr) {
        CApRecord* device = pool.FindApByAddress(address);
        if (device != nullptr && device->EqualsListItem(row)) {
            device->SetInt(kRpActive, 1);
            StoreRow(row);
            m_changed = TRUE;
            CheckSendTo(device);
            return 1;
        }
        return CheckSendTo(device);
    }
    for (const DWORD root : {CTreeItemData::kAllDevices, CTreeItemData::kIncoming}) {
        m_tree->RemoveDevice(m_tree->FindTopLevel(root, nullptr), address);
    }
    const DWORD group = m_tree->GetSelectedGroupType();
    if (row.m_value != 0 && node != nullptr) {
        m_tree->AddDevice(row.m_name.GetBuffer(), address, row.m_searchValue, CTreeItemData::kLocation);
    }
    CApRecord* device = StoreRow(row);
    HTREEITEM all = m_tree->FindTopLevel(CTreeItemData::kAllDevices, nullptr);
    if (device != nullptr && all != nullptr) {
        const HTREEITEM selected = m_tree->GetSelection();
        m_tree->EnsureVisible(all);
        m_tree->AddDevice(device->GetText(kRpName), address, device->GetInt(kRpLinkKeyKnown), CTreeItemData::kAllDevices);
        m_tree->EnsureVisible(selected);
    }
    CHabitat* habitat = node != nullptr ? pool.FindHabitatByName(location.c_str()) : nullptr;
    if (habitat == nullptr && group == CTreeItemData::kAllDevices) {
        habitat = pool.GetCurrentHabitat();
    }
    if (habitat == nullptr) {
        habitat = pool.FindHabitatByName(PoolText(kDefaultLocationText));
    }
    CClientRecord* client = pool.GetClientAt(0);
    if (device != nullptr && habitat != nullptr) {
        device->AddHabitat(habitat->GetName());
        if (habitat->DeviceByAddress(address) == nullptr) {
            habitat->AddDevice(device, -1);
            habitat->SetValue(static_cast<DWORD>(PositionOf(habitat, address)));
        }
        pool.SaveChanges(CUR_AP_DATA, device);
        if (pool.GetFirstTime() && client != nullptr) {
            NameAfterComputer(client);
            MakeDefaultProfiles(device, habitat);
        } else {
            const DWORD resetTable = habitat == pool.GetCurrentHabitat() ? DWORD{RESET_DRIVERTABLE} : 0;
            pool.SaveChanges(CUR_HABITAT_DATA | resetTable, habitat);
            if (client != nullptr) {
                const DWORD clientMask = client->GetInt2(kCpProfileMask);
                device->UpdateProfileMask4(clientMask);
                m_connectDevice = device;
                m_connectMask = mask != 0 ? mask & clientMask : clientMask & device->GetInt(kRpApProfileMask);
            }
        }
    }
    CheckSendTo(device);
    m_changed = TRUE;
    return 1;
}

BOOL CDeviceTreeDlg::MakeDefaultProfiles(CApRecord* device, CHabitat* habitat) {
    CDataPool& pool = DataPool();
    CClientRecord* client = pool.GetClientAt(0);
    if (!pool.GetFirstTime() || client == nullptr || device == nullptr || habitat == nullptr) {
        return FALSE;
    }
    for (int i = 0; i < habitat->EntryCount(); ++i) {
        habitat->EntryAt(i)->SetValue(CHabitatAp::kDeleteMark, 1);
    }
    if (habitat->EntryCount() > 0) {
        pool.SaveChanges(CUR_HABITAT_DATA, habitat);
    }
    static constexpr DWORD kCandidates[] = {0x1, 0x2, 0x4, 0x8, 0x40, 0x100, 0x200, 0x400};
    size_t candidates = std::size(kCandidates);
    if (pool.IsVelmorMode()) {
        client->SetInt(kCpInquiryScan, 0);
        client->SetInt(kCpIncomingCall, 0);
        candidates = 1;
    }
    const DWORD clientMask = client->GetInt2(kCpProfileMask);
    device->UpdateProfileMask4(clientMask);
    const DWORD deviceMask = device->GetInt(kRpApProfileMask);
    const CBtInfo info;
    for (size_t i = 0; i < candidates; ++i) {
        const DWORD bit = kCandidates[i];
        if ((bit & clientMask) == 0 || (bit & deviceMask) == 0) {
            continue;
        }
        const auto profile = static_cast<DWORD>(info.MaskToProfileIndex(bit));
        const int slot = device->FindSlot(profile, nullptr);
        if (slot < 0) {
            pool.LogAt(1, "no remote profilename cannot make Default");
            continue;
        }
        CConnectionEntry* local = pool.FindConnectionEntry(profile, CConnectionEntry::kActive);
        if (local == nullptr) {
            pool.LogAt(1, "no local profilename cannot make Default");
            continue;
        }
        auto* entry = new CHabitatAp;
        entry->SetValue(CHabitatAp::kProfileIndex, profile);
        entry->SetText(CHabitatAp::kDeviceName, device->GetText(kRpName));
        entry->SetText(CHabitatAp::kAddress, device->GetText(kRpAddress));
        entry->SetText(CHabitatAp::kProfileName, device->GetProfileName(slot));
        entry->SetText(CHabitatAp::kDriverName, local->GetText(CConnectionEntry::kLocalName));
        habitat->AddEntry(entry);
    }
    pool.SaveChanges(CUR_HABITAT_DATA, habitat);
    return TRUE;
}

BOOL CDeviceTreeDlg::OnDrop() {
    CHabitat* habitat = DataPool().FindHabitatByName(m_tree->DropTarget().location.c_str());
    if (habitat == nullptr) {
        return FALSE;
    }
    m_dragBusy = TRUE;
    if (m_tree->DropTarget().location == m_tree->DropSource().location) {
        ReorderWithin(habitat);
    } else {
        CopyInto(habitat);
    }
    m_dragBusy = FALSE;
    return TRUE;
}

void CDeviceTreeDlg::ReorderWithin(CHabitat* habitat) {
    const std::string& target = m_tree->DropTarget().address;
    const int to = target.empty() ? 0 : PositionOf(habitat, target.c_str());
    const int from = PositionOf(habitat, m_tree->DropSource().address.c_str());
    if (from < 0 || to < 0 || from == to) {
        return;
    }
    CApRecord* device = habitat->DeviceAt(from);
    habitat->DeleteDeviceAt(from);
    habitat->AddDevice(device, target.empty() || from < to ? to : to + 1);
    DataPool().SaveChanges(CUR_HABITAT_DATA, habitat);
    DataPool().SaveChanges(ALL_AP_DATA, nullptr);
    m_changed = TRUE;
}

void CDeviceTreeDlg::CopyInto(CHabitat* habitat) {
    CDataPool& pool = DataPool();
    CApRecord* device = pool.FindApByAddress(m_tree->DropSource().address.c_str());
    if (device == nullptr) {
        return;
    }
    const std::string& target = m_tree->DropTarget().address;
    habitat->AddDevice(device, target.empty() ? 0 : PositionOf(habitat, target.c_str()) + 1);
    device->AddHabitat(habitat->GetName());
    pool.SaveChanges(CUR_HABITAT_DATA, habitat);
    pool.SaveChanges(CUR_AP_DATA, device);
    m_changed = TRUE;
}

INT_PTR CDeviceTreeDlg::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_APP_TREE_SELCHANGED:
            OnSelectionChanged(dynamic_cast<CTreeItemData*>(m_tree->GetItemData(m_tree->GetSelection())));
            return 1;
        case WM_APP_DEVICE_CHOSEN: {
            const INT_PTR taken = lParam != 0 ? OnDeviceChosen(static_cast<DWORD>(wParam),
                                                               *reinterpret_cast<const CListItemAdapter*>(lParam))
                                              : 0;
            SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, taken);
            return TRUE;
        }
        case WM_APP_TREE_MENU: ShowTreeMenu(static_cast<DWORD>(wParam), reinterpret_cast<LPCSTR>(lParam)); return 1;
        case WM_APP_TREE_RENAMED:
            DataPool().RenameHabitat(CStr(m_tree->OldLabel().c_str()), CStr(m_tree->NewLabel().c_str()));
            return 1;
        case CRemoteSheet::kDeviceAddress:
            if (wParam == 1) {
                EnableWindow(GetDlgItem(m_hWnd, kDeleteDevice), TRUE);
            }
            return 1;
        case WM_APP_TREE_DROPPED: OnDrop(); return 1;
        case WM_APP_TREE_LINK_KEY: {
            auto* known = reinterpret_cast<int*>(lParam);
            const auto* address = reinterpret_cast<LPCSTR>(wParam);
            CApRecord* device = address != nullptr ? DataPool().FindApByAddress(address) : nullptr;
            if (known != nullptr) {
                *known = device != nullptr ? static_cast<int>(device->GetInt(kRpLinkKeyKnown)) : 0;
            }
            return 1;
        }
        case WM_APP_TREE_LIMIT_EDIT: m_tree->LimitLabelEdit(); return 1;
        case WM_WINDOWPOSCHANGING:
            // In search mode the dialog is never shown.
            if (m_searchMode && lParam != 0) {
                reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
            }
            return 0;
        default: return CBaseDialog::OnUserMessage(message, wParam, lParam);
    }
}

INT_PTR CDeviceTreeDlg::OnNotify(WPARAM wParam, LPARAM lParam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (m_tree == nullptr || header == nullptr || header->idFrom != CProfileTree::kControlId) {
        return 0;
    }
    SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, m_tree->OnNotify(wParam, header));
    return TRUE;
}

INT_PTR CDeviceTreeDlg::OnPaket(WPARAM code, const void*) { return CancelOnDisconnect(m_hWnd, code); }

BOOL CDeviceTreeDlg::GetBalloonHelp(int controlId, int x, int y) {
    UiTextId text = kOtherBalloon;
    for (const auto& balloon : kBalloons) {
        if (balloon.control == controlId) {
            text = balloon.text;
        }
    }
    return ShowHelpBalloon(text, x, y, nullptr);
}

INT_PTR CDeviceTreeDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    KillTimer(m_hWnd, kRetryTimer);
    KillTimer(m_hWnd, kSearchWatchTimer);
    DataPool().RemovePacketSubscriber(this);
    m_tree.reset();
    m_newBusy = FALSE;
    g_hDeviceTreeDlg = nullptr;
    DataPool().SetWindow(CDataPool::kDeviceTreeDialog, nullptr);
    const INT_PTR result = CBaseDialog::OnDestroy(wParam, lParam);
    if (const HWND tray = g_hTrayWnd.load()) {
        PostMessageA(tray, WM_APP_WINDOW_CLOSED, kDeviceTreeDlgTemplate, 0);
    }
    return result;
}

bool SendToCommandLine(const std::string& program, LPCSTR address, std::string file, std::string* line) {
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"') {
        file = file.substr(1, file.size() - 2);
    }
    for (const char c : file) {
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    *line = "\"" + program + "\" -pushjob " + address + " \"" + file + "\"";
    return true;
}

BOOL CheckSendTo(CApRecord* device) {
    CDataPool& pool = DataPool();
    if (pool.IsSendToIdle()) {
        return FALSE;
    }
    if (device == nullptr) {
        pool.LogAt(1, "CheckSendTo has no AP Data");
        return TRUE;
    }
    CStr file;
    DWORD profile = 0;
    pool.TakeSendToJob(&file, &profile);
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, sizeof module);
    std::string program(module);
    program = program.substr(0, program.find_last_of('\\') + 1) + PoolText(kFrontendText);
    std::string line;
    BOOL started = FALSE;
    if (SendToCommandLine(program, device->GetText(kRpAddress), file.GetBuffer(), &line)) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION process{};
        std::string commandLine = line;
        started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process);
        if (started) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    } else {
        line = program + " -pushjob " + device->GetText(kRpAddress) + " " + file.GetBuffer();
    }
    pool.LogAt(1, started ? "CheckSendTo\n(%s)\nstarted" : "CheckSendTo\n(%s)\nstart FAILED", line.c_str());
    return TRUE;
}

INT_PTR ShowDeviceTreeDlg(HWND parent, BOOL destroy, BOOL searchMode) {
    if (!destroy) {
        if (const HWND open = g_hDeviceTreeDlg.load()) {
            if (DataPool().GetWindow(CDataPool::kSearchDialog) == nullptr && IsWindowVisible(open)) {
                ShowWindow(open, SW_SHOWNORMAL);
            }
            return 0;
        }
    }
    return g_treeSlot.Show<CDeviceTreeDlg>(parent, destroy, searchMode);
}
