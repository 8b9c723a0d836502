// What the data pool does with the records the service sends: the start-up data sets fill the
// lists, questions are answered, connection indications change the devices' states, and the
// windows hear of it by private messages. Everything here runs on the mailbox's reader thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/PoolMessages.h"
#include "client/dialogs/ConfirmDlg.h"
#include "client/dialogs/DisplayItem.h"
#include "client/dialogs/PinDlg.h"
#include "platform/ui/winuser.h"

namespace {

constexpr UiTextId kFirstConnectionText = 10;
constexpr UiTextId kIgnoreSlotText = 39;
constexpr UiTextId kHabitatOnlyDeviceText = 148;
constexpr UiTextId kDataPoolReceiveUnknownDeviceText = 324;
constexpr DWORD kPinRefused = 0x6704;
constexpr DWORD kIncomingRefused = 0x6502;
constexpr DWORD kRequestedConnection = 0x80000000;
constexpr DWORD kDefaultPicture = 10;
constexpr DWORD kStatisticsStart = 401;
constexpr DWORD kStatisticsStop = 402;
constexpr LPARAM kAfterDisconnection = 1;
constexpr LPARAM kAfterConnection = 2;
// The local device's picture in the client window's display.
constexpr DWORD kLocalPicturePart = CDisplayItem::kValue;
constexpr DWORD kLocalInfoParts = CDisplayItem::kText1 | CDisplayItem::kText2 | CDisplayItem::kValue;

std::string AddressText(const BYTE* bytes) {
    CBdAddress address;
    address.Set(bytes);
    return address.ToString();
}

bool IsZeroAddress(const BYTE* bytes) {
    return std::all_of(bytes, bytes + 6, [](BYTE b) { return b == 0; });
}

// A text of the record that ends at the record's end at the latest.
std::string RecordText(const PipePaket& record, size_t offset, size_t size) {
    const char* text = reinterpret_cast<const char*>(record.bytes + offset);
    return std::string(text, strnlen(text, std::min(size, sizeof(record.bytes) - offset)));
}

int FirstFreeSlot(const CApRecord& device) {
    for (int slot = 0; slot < CApRecord::kSlots; ++slot) {
        if (device.GetProfileValue(kRpProfileIndex, slot) == 0) {
            return slot;
        }
    }
    return -1;
}

// The mask bits of the profiles of the name table that have a driver-table entry.
DWORD ConnectedProfileMask(CConnectionList& entries) {
    const CBtInfo info;
    DWORD mask = 0;
    for (const ProfileNameRow& row : ProfileNameTable) {
        const int profileIndex = info.StoreIdToProfileIndex(row.storeId);
        if (entries.FindByProfile(static_cast<DWORD>(profileIndex), nullptr) != nullptr) {
            mask |= info.StoreIdToMask(row.storeId);
        }
    }
    return mask;
}

DWORD RecordU32(const PipePaket& record, size_t offset) {
    DWORD value;
    std::memcpy(&value, record.bytes + offset, sizeof value);
    return value;
}

}  // namespace

void CDataPool::PipeCallback(const PipePaket* record) {
    PipePaket& slot = m_Ring[m_RingIndex];
    slot = *record;
    m_RingIndex = (m_RingIndex + 1) % kRingRecords;
    OnPipePaket(&slot);
}

BOOL CDataPool::OnPipePaket(const PipePaket* record) {
    if (record == nullptr) {
        return FALSE;
    }
    DumpPipePaket(record);
    const PipeCodeInfo* info = FindPipeCode(record->header.whatToDo);
    if (info == nullptr || info->type != record->header.type) {
        return TRUE;
    }
    switch (info->type) {
        case ID_FUNC_QMSI_CALL_CLIENT:
            OnCallRecord(*record);
            break;
        case ID_FUNC_QMSI_CALL_SERVICE:
            OnServiceRecord(*record);
            break;
        case ID_FUNC_DATA:
            OnDataRecord(*record);
            break;
    }
    return TRUE;
}

void CDataPool::DumpPipePaket(const PipePaket* record) {
    if (m_LogfileLevel < 3) {
        return;
    }
    m_Log.PrintLine("PipePaket:\t");
    m_Log.PrintLine("Type\t\t=%s", PipeTypeName(record->header.type));
    m_Log.PrintLine("WhatToDo\t=%s", PipeCodeName(record->header.whatToDo));
}

void CDataPool::PostToTray(UINT message, WPARAM wParam, LPARAM lParam) {
    if (const HWND tray = GetWindow(kTrayWindow); tray != nullptr) {
        PostMessageA(tray, message, wParam, lParam);
    }
}

void CDataPool::SendToSearchDialog(UINT message) {
    if (const HWND search = GetWindow(kSearchDialog); search != nullptr) {
        SendMessageA(search, message, 0, 0);
    }
}

void CDataPool::PostToStatistics(LPARAM reason) {
    if (const HWND statistics = GetWindow(kStatisticsDialog); statistics != nullptr) {
        PostMessageA(statistics, WM_COMMAND, kStatisticsStart, reason);
        PostMessageA(statistics, WM_COMMAND, kStatisticsStop, reason);
    }
}

bool CDataPool::AllHabitatDataReceived() const {
    return m_AllHabitatDataReceived && m_AllHabitatApDataReceived && m_AllHabitatProfileDataReceived;
}

void CDataPool::OnCallRecord(const PipePaket& record) {
    const PipeCallRecord& call = record.call;
    switch (record.header.whatToDo) {
        case ID_DEVICE_ARRIVED_IND:
            if (IsInitPending()) {
                LogAt(1, "Ignore ID_DEVICE_ARRIVED_IND");
                return;
            }
            m_ClientList.AddOrUpdateDevice(AddressText(call.address).c_str(), call.deviceHandle);
            m_Pipe.InfoClientReq(call.deviceHandle);
            PostToTray(WM_APP_DEVICE_ARRIVED, 0, 0);
            return;
        case ID_DEVICE_REMOVED_IND:
            m_Pipe.DeviceRemovedResp(call.deviceNumber);
            ForwardPaket(record.header.whatToDo, &record.header.whatToDo);
            PostToTray(WM_APP_DEVICE_REMOVED, 0, 0);
            return;
        case ID_PROFILE_DRIVERTABLE_CHANGED_IND:
            OnDriverTableChangedInd(record);
            return;
        case ID_PROFILE_CONNECT_CONF:
            OnProfileConnectConf(record);
            return;
        case ID_PROFILE_DISCONNECT_CONF:
            if (record.header.result != 0) {
                PostToTray(WM_APP_STATUS, kStatusDisconnected, record.header.result);
                SignalDisconnect(nullptr);  // a failed disconnection ends the wait
            }
            return;
        case ID_PROFILE_CONNECT_IND:
            OnProfileConnectInd(record);
            ForwardPaket(record.header.whatToDo, &record.header.whatToDo);
            return;
        case ID_PROFILE_DISCONNECT_IND:
            OnProfileDisconnectInd(record);
            ForwardPaket(record.header.whatToDo, &record.header.whatToDo);
            return;
        case ID_START_INQUIRE_CONF:
        case ID_INQUIRE_IND:
        case ID_STOP_INQUIRE_CONF:
        case ID_STOP_INQUIRE_IND:
        case ID_START_VERIFY_CONF:
        case ID_STOP_VERIFY_CONF:
        case ID_VERIFY_IND:
        case ID_STATISTIC_REMOTE_CONF:
        case ID_STATISTIC_REMOTE_IND:
        case ID_STATISTIC_CLIENT_CONF:
        case ID_SET_DATATEST_CLIENT_CONF:
        case ID_SET_DATATEST_CLIENT_IND:
        case ID_SET_DATATEST_REMOTE_CONF:
        case ID_SET_DATATEST_REMOTE_IND:
            ForwardPaket(record.header.whatToDo, &record.header.whatToDo);
            return;
        case ID_INFO_CLIENT_CONF:
            OnInfoClientConf(record);
            return;
        case ID_GET_CLIENTNAME_CONF:
            if (CClientRecord* client = m_ClientList.FindByAddress(call.address)) {
                client->SetText(kCpName, RecordText(record, 32, 256).c_str());
            }
            return;
        case ID_QUERY_PIN_IND:
            OnQueryPinInd(record);
            return;
        case ID_QUERY_INCOMING_IND:
            OnQueryIncomingInd(record);
            return;
        default:
            return;
    }
}

void CDataPool::OnServiceRecord(const PipePaket& record) {
    switch (record.header.whatToDo) {
        case ID_NEW_LINKKEY_IND:
            OnNewLinkkeyInd(record);
            return;
        case ID_PIPE_CONNECTED_IND:
            m_bPipeConnected = TRUE;
            LogAt(1, "ID_PIPE_CONNECTED_IND received=> Pipe created");
            PostToTray(WM_APP_PIPE_CONNECTED, 0, 0);
            return;
        case ID_PIPE_DISCONNECTED_IND:
            LogAt(1, "ID_PIPE_DISCONNECTED_IND received");
            OnManagementDisconnect(record);
            return;
        case ID_MANAGEMENT_DISCONNECT_IND:
            OnManagementDisconnect(record);
            return;
        default:
            return;
    }
}

void CDataPool::OnManagementDisconnect(const PipePaket& record) {
    ForwardPaket(record.header.whatToDo, &record.header.whatToDo);
    CClientRecord* client = m_ClientList.FindByDeviceHandle(record.service.managementDeviceHandle);
    if (client == nullptr || GetCurrentHabitat() == nullptr) {
        return;
    }
    client->SetInt(kCpDeviceHandle, 0);
    client->SetInt(kCpState, kAdapterAbsent);
    if (IsDataTestRunning()) {
        PostToStatistics(kAfterDisconnection);
    }
    if (GetWindow(kClientWindow) != nullptr) {
        auto* item = new CDisplayItem;
        item->Set(kLocalPicturePart, nullptr, nullptr, nullptr,
                  static_cast<LONG>(client->GetInt2(kCpState)));
        SendDisplayItem(WM_APP_LOCAL_ITEM, 0, item);
    }
    ResetConnections(client);
    NotifyHabitatAps(TRUE);
}

void CDataPool::OnDataRecord(const PipePaket& record) {
    const bool present = record.header.result != 0;
    switch (record.header.whatToDo) {
        case ID_SERVICE_STATUS_CONF:
            if (record.header.result == 0 && RecordU32(record, 20) == 0) {
                m_bAllRegDataReceived = AllHabitatDataReceived();
                LogAt(1, "ID_SERVICE_STATUS_CONF received => SetEvent(m_hWaitEvent)");
                SetEvent(m_hWaitEvent);
            }
            return;
        case ID_GET_EXPERT_SETTINGS_CONF:
            if (present) {
                DWORD settings[CPipeToService::kExpertSettings];
                std::memcpy(settings, record.data.body, sizeof settings);
                SetExpertSettings(settings);
            }
            SetEvent(m_hWaitEvent);
            return;
        case ID_GET_FIRST_DATA_REMOTE_CONF:
        case ID_GET_NEXT_DATA_REMOTE_CONF:
            if (present) {
                m_ApList.AddOrUpdateFromRemoteData(PipeBody<RemoteDataRecord>(record));
            }
            return;
        case ID_GET_ALL_HABITAT_DATA_IND:
            LogAt(2, "\t\tID_GET_ALL_HABITAT_DATA_IND received=>");
            if (present) {
                ReceiveHabitatData(record);
            }
            if (AllHabitatDataReceived()) {
                LogAt(2, "\t\tAll Habitat Data received");
                SetEvent(m_hWaitEvent);
            }
            return;
        case ID_GET_HABITAT_AP_DATA_IND:
            LogAt(2, "\t\tID_GET_HABITAT_AP_DATA_IND received=>");
            if (present) {
                ReceiveHabitatAPData(record);
            }
            if (AllHabitatDataReceived()) {
                LogAt(2, "Habitat AP Data last one received");
                SetEvent(m_hWaitEvent);
            }
            return;
        case ID_GET_HABITAT_PROFILE_DATA_IND:
            LogAt(2, "\tID_GET_HABITAT_PROFILE_DATA_IND received=>");
            if (present) {
                ReceiveHabitatProfileData(record);
            }
            if (AllHabitatDataReceived()) {
                LogAt(2, "\t\tHabitat Profile Data last one received");
                SetEvent(m_hWaitEvent);
                m_FirstTime = GetHabitatCount() == 0;
                LogAt(2, "CDataPool::m_FirstTime=%s", m_FirstTime ? "TRUE" : "FALSE");
                PostToTray(WM_APP_HABITATS_RECEIVED, 0, 0);
            }
            return;
        case ID_GET_ALL_CLIENT_DATA_IND:
            LogAt(2, "\t\tID_GET_ALL_CLIENT_DATA_IND received=>");
            if (present) {
                ReceiveClientData(record);
            }
            if (m_AllClientDataReceived) {
                LogAt(2, "\t\tm_AllClientDataReceived == TRUE SetEvent(m_hWaitEvent)");
                SetEvent(m_hWaitEvent);
            }
            return;
        case ID_GET_AP_DATA_CONF:
            LogAt(2, "\t\tID_GET_AP_DATA_CONF received=>");
            if (RecordU32(record, 16) == 0) {
                LogAt(2, "\t\tNo APs in Registry SetEvent(m_hWaitEvent)");
                m_AllApDataReceived = TRUE;
                SetEvent(m_hWaitEvent);
            }
            return;
        case ID_GET_AP_DATA_IND:
        case ID_GET_AP_HABITAT_DATA_IND:
            if (present) {
                if (record.header.whatToDo == ID_GET_AP_DATA_IND) {
                    ReceiveApData(record);
                } else {
                    ReceiveApHabitatData(record);
                }
            }
            if (m_AllApDataReceived && m_AllApDataHabitatReceived) {
                LogAt(2, "\t\tm_AllApDataReceived == TRUE  && m_AllApDataHabitatReceived==TRUE "
                         "SetEvent(m_hWaitEvent)");
                SetEvent(m_hWaitEvent);
            }
            return;
        case ID_GET_WINPOS_CONF:
            if (present) {
                SetWindowPositionFromService(static_cast<int>(RecordU32(record, 16)),
                                             static_cast<int>(RecordU32(record, 20)));
            } else {
                m_bWinPosValid = FALSE;
            }
            LogAt(2, "\t\tID_GET_WINPOS_CONF=>SetEvent(m_hWaitEvent)");
            SetEvent(m_hWaitEvent);
            return;
        default:
            return;
    }
}

BOOL CDataPool::ReceiveClientData(const PipePaket& record) {
    const auto& data = PipeBody<cfgstore::ClientDataRecord>(record);
    m_AllClientDataReceived = data.moreFollow == 0;
    const std::string address(PipeText(data.key));
    if (address.empty()) {
        return FALSE;
    }
    CClientRecord* client = m_ClientList.FindByAddressText(address.c_str());
    if (client == nullptr) {
        client = new CClientRecord;
        CBdAddress parsed;
        parsed.Parse(address.c_str());
        client->SetAddress(parsed.GetBytes());
        client->SetInt(kCpState, kAdapterAbsent);
        m_ClientList.AddElement(client);
    }
    client->FromClientDataRecord(data);
    if (CHabitat* habitat = FindHabitatByName(client->GetText(kCpHabitatName))) {
        client->SetHabitat(habitat);
    }
    return TRUE;
}

BOOL CDataPool::ReceiveApData(const PipePaket& record) {
    const auto& data = PipeBody<ApDataRecord>(record);
    m_AllApDataReceived = data.moreFollow == 0;
    m_AllApDataHabitatReceived = FALSE;
    const std::string key(PipeText(data.key));
    if (key.empty()) {
        return FALSE;  // the service's answer for a store without devices
    }
    if (CApRecord* known = m_ApList.FindByAddress(key.c_str(), nullptr)) {
        known->FromApDataRecord(data);
        return TRUE;
    }
    auto* device = new CApRecord;
    device->FromApDataRecord(data);
    if (!m_ApList.AddIfNew(device, -1)) {
        delete device;
    }
    return TRUE;
}

BOOL CDataPool::ReceiveApHabitatData(const PipePaket& record) {
    const auto& data = PipeBody<ApHabitatRecord>(record);
    m_AllApDataHabitatReceived = data.moreFollow == 0;
    CApRecord* device = m_ApList.FindByAddress(std::string(PipeText(data.key)).c_str(), nullptr);
    if (device == nullptr) {
        return FALSE;
    }
    device->AddHabitat(std::string(PipeText(data.habitat)).c_str());
    return TRUE;
}

BOOL CDataPool::ReceiveHabitatData(const PipePaket& record) {
    const auto& data = PipeBody<HabitatNameRecord>(record);
    m_AllHabitatDataReceived = data.moreFollow == 0;
    m_AllHabitatApDataReceived = FALSE;
    m_AllHabitatProfileDataReceived = FALSE;
    const std::string name(PipeText(data.habitat));
    if (name.empty()) {
        return FALSE;
    }
    auto* habitat = new CHabitat;
    habitat->SetName(name.c_str());
    if (!AddHabitat(habitat)) {
        delete habitat;
    }
    return TRUE;
}

CApRecord* CDataPool::NewDevice(LPCSTR address, LPCSTR text) {
    auto* device = new CApRecord;
    device->SetText(kRpAddress, address);
    device->SetText(kRpName, text);
    device->SetText(kRpComment, text);
    if (!m_ApList.AddIfNew(device, -1)) {
        delete device;
        return m_ApList.FindByAddress(address, nullptr);
    }
    return device;
}

void CDataPool::InsertMember(CHabitat* habitat, CApRecord* device, int position) {
    const bool inRange = position >= 0 && position <= habitat->DeviceCount();
    habitat->AddDevice(device, inRange ? position : -1);
}

BOOL CDataPool::ReceiveHabitatAPData(const PipePaket& record) {
    const auto& data = PipeBody<cfgstore::HabitatApRecord>(record);
    LogAt(2, "\t\tReceiveHabitatAPData %u", data.moreFollow);
    m_AllHabitatApDataReceived = data.moreFollow == 0;
    const std::string name(PipeText(data.habitat));
    if (name.empty()) {
        return FALSE;
    }
    CHabitat* habitat = FindHabitatByName(name.c_str());
    bool changed = false;
    if (habitat != nullptr) {
        const std::string member(PipeText(data.member));
        const size_t separator = member.find(';');
        const std::string address = member.substr(0, separator);
        const int position =
            separator == std::string::npos ? -1 : std::atoi(member.c_str() + separator + 1);
        CApRecord* device = m_ApList.FindByAddress(address.c_str(), nullptr);
        if (device == nullptr) {
            device = NewDevice(address.c_str(), PoolText(kHabitatOnlyDeviceText));
            habitat->AddDevice(device, -1);
            changed = true;
        } else if (habitat->DeviceByAddress(address.c_str()) == nullptr &&
                   device->GetInt(kRpActive) != 0) {
            m_PendingHabitatEntries.push_back({address, position});
        }
    }
    if (m_AllHabitatApDataReceived) {
        std::stable_sort(m_PendingHabitatEntries.begin(), m_PendingHabitatEntries.end(),
                         [](const PendingEntry& a, const PendingEntry& b) { return a.position < b.position; });
        for (const PendingEntry& entry : m_PendingHabitatEntries) {
            CApRecord* device = m_ApList.FindByAddress(entry.address.c_str(), nullptr);
            if (device != nullptr && habitat != nullptr) {
                InsertMember(habitat, device, entry.position);
                changed = changed || entry.position == -1;
            }
        }
        m_PendingHabitatEntries.clear();
    }
    if (changed) {
        SaveChanges(CUR_HABITAT_DATA, habitat);
    }
    return TRUE;
}

BOOL CDataPool::ReceiveHabitatProfileData(const PipePaket& record) {
    const auto& data = PipeBody<cfgstore::HabitatProfileRecord>(record);
    m_AllHabitatProfileDataReceived = data.moreFollow == 0;
    CHabitat* habitat = FindHabitatByName(std::string(PipeText(data.habitat)).c_str());
    if (habitat == nullptr) {
        return FALSE;
    }
    const std::string address(PipeText(data.deviceKey));
    CApRecord* device = m_ApList.FindByAddress(address.c_str(), nullptr);
    auto* entry = new CHabitatAp;
    entry->SetText(CHabitatAp::kAddress, address.c_str());
    entry->SetText(CHabitatAp::kDeviceName, device != nullptr ? device->GetText(kRpName) : "---");
    entry->SetValue(CHabitatAp::kProfileIndex, data.profileIndex);
    entry->SetText(CHabitatAp::kDriverName, std::string(PipeText(data.driverName)).c_str());
    entry->SetText(CHabitatAp::kProfileName, std::string(PipeText(data.profileName)).c_str());
    habitat->AddEntry(entry);
    return TRUE;
}

BOOL CDataPool::OnQueryPinInd(const PipePaket& record) {
    const PipeCallRecord& call = record.call;
    CBdAddress address;
    address.Set(call.address);
    if (IsCipTargetSet() && m_CipTarget.address.IsEqual(call.address)) {
        m_Pipe.QueryPinResp(call.deviceHandle, m_CipTarget.pin.GetBuffer(), &address, 0,
                            call.profileId);
        ClearCipTarget();
        return TRUE;
    }
    SendToSearchDialog(WM_APP_QUESTION_STARTS);
    CStr pin;
    const INT_PTR answer =
        ShowPinDlg(GetWindow(kClientWindow), AddressText(call.address).c_str(), &pin, FALSE);
    if (answer == 1) {
        m_Pipe.QueryPinResp(call.deviceHandle, pin.GetBuffer(), &address, 0, call.profileId);
    } else {
        m_Pipe.QueryPinResp(call.deviceHandle, "", &address, kPinRefused, call.profileId);
    }
    if (pin.GetBufferSize() > 0) {
        explicit_bzero(pin.GetBuffer(), static_cast<size_t>(pin.GetBufferSize()));
    }
    SendToSearchDialog(WM_APP_QUESTION_ENDS);
    return TRUE;
}

BOOL CDataPool::OnQueryIncomingInd(const PipePaket& record) {
    const PipeCallRecord& call = record.call;
    CBdAddress address;
    address.Set(call.address);
    int answer = -1;
    {
        std::lock_guard hold(m_IncomingLock);
        if (m_IncomingAnswer != -1 && m_IncomingAddress.IsEqual(call.address)) {
            answer = m_IncomingAnswer;
        }
    }
    // The question runs without the lock: the tray window's timer takes it on its own thread to
    // forget an earlier answer.
    if (answer == -1) {
        SendToSearchDialog(WM_APP_QUESTION_STARTS);
        const INT_PTR confirmed =
            ShowConfirmDlg(GetWindow(kClientWindow), AddressText(call.address).c_str(), FALSE);
        answer = confirmed == 1 ? 0 : static_cast<int>(kIncomingRefused);
        if (answer != 0) {
            PostToTray(WM_APP_INCOMING_REFUSED, 0, 0);
        }
        {
            std::lock_guard hold(m_IncomingLock);
            m_IncomingAddress.Set(call.address);
            m_IncomingAnswer = answer;
        }
        SendToSearchDialog(WM_APP_QUESTION_ENDS);
    }
    m_Pipe.QueryIncomingResp(call.deviceHandle, &address, call.profileIndex,
                             static_cast<DWORD>(answer));
    return TRUE;
}

void CDataPool::ClearIncomingAnswer() {
    std::lock_guard hold(m_IncomingLock);
    m_IncomingAddress.Clear();
    m_IncomingAnswer = -1;
}

void CDataPool::ForgetCipTargetOf(const BYTE* address) {
    if (IsCipTargetSet() && m_CipTarget.address.IsEqual(address)) {
        ClearCipTarget();
    }
}

BOOL CDataPool::OnProfileConnectConf(const PipePaket& record) {
    const PipeCallRecord& call = record.call;
    const DWORD result = record.header.result;
    if (result != 0) {
        PostToTray(WM_APP_STATUS, kStatusConnectFailed, result);
    }
    {
        std::lock_guard hold(m_IncomingLock);
        if (m_IncomingAddress.IsEqual(call.address)) {
            m_IncomingAddress.Clear();
            m_IncomingAnswer = -1;
        }
    }
    CApRecord* device = m_ApList.FindByTicket(call.ticket);
    if (device == nullptr) {
        return FALSE;
    }
    const int slot = device->FindSlotByTicket(call.ticket);
    if (result != 0 && call.connectionHandle == 0 && slot >= 0) {
        device->SetProfileValue(kRpTicket, slot, 0);
    }
    if (!device->SetConnectionByTicket(call.ticket, call.connectionHandle)) {
        LogAt(1, "SLCI lost (0x%x)", call.connectionHandle);
    }
    return TRUE;
}

BOOL CDataPool::OnProfileConnectInd(const PipePaket& record) {
    const PipeCallRecord& call = record.call;
    if (IsInitPending()) {
        LogAt(1, "Ignore ID_PROFILE_CONNECT_IND");
        return FALSE;
    }
    if (IsZeroAddress(call.address)) {
        return FALSE;
    }
    ForgetCipTargetOf(call.address);
    if (const HWND tray = GetWindow(kTrayWindow); tray != nullptr) {
        KillTimer(tray, kIncomingAnswerTimer);
    }
    ClearIncomingAnswer();
    const std::string address = AddressText(call.address);
    CApRecord* device = m_ApList.FindByAddress(address.c_str(), nullptr);
    const bool requested = (call.connectionHandle & kRequestedConnection) != 0;
    const DWORD handle = call.connectionHandle;
    if (record.header.result != 0) {
        if (device != nullptr) {
            if (const int slot = device->FindSlotByHandle(handle); slot >= 0) {
                device->SetProfileValue(kRpTicket, slot, 0);
            }
            NotifyApChanged(device, FALSE);
        }
        PostToTray(WM_APP_STATUS, kStatusConnections, record.header.result);
        return FALSE;
    }
    CClientRecord* client = m_ClientList.FindByDeviceHandle(call.deviceHandle);
    if (client != nullptr) {
        CHabitat* habitat = GetCurrentHabitat();
        bool deviceChanged = false;
        if (device == nullptr && !requested) {
            device = NewDevice(address.c_str(), PoolText(kDataPoolReceiveUnknownDeviceText));
            if (habitat != nullptr) {
                device->AddHabitat(habitat->GetName());
            }
            device->SetInt(kRpFilled, 1);
            device->SetInt(kRpActive, 0);
            deviceChanged = true;
        }
        if (device != nullptr) {
            const CBtInfo info;
            const DWORD bit = info.ProfileIndexToMask(static_cast<int>(call.profileIndex));
            const DWORD mask = device->GetInt(kRpConnectedProfiles);
            if (handle == 0) {
                device->SetInt(kRpConnectedProfiles, mask & ~bit);
            } else {
                device->SetInt(kRpConnectedProfiles, mask | bit);
                if (!device->HasConnectedProfile()) {
                    device->SetInt(kRpLinkQuality, 0);
                    client->SetInt(kCpPoolValue, client->GetInt2(kCpPoolValue) + 1);
                }
            }
            if (const int slot = device->FindSlotByHandle(handle); slot >= 0) {
                device->SetProfileValue(kRpTicket, slot, 0);
            }
            const std::string profileName = RecordText(record, 40, 256);
            int slot = device->FindSlot(call.profileIndex, profileName.c_str());
            if (slot < 0) {
                slot = FirstFreeSlot(*device);
                device->SetProfileValue(kRpIgnore, slot, 1);
                device->SetProfileName(slot, PoolText(kIgnoreSlotText));
            }
            device->SetProfileValue(kRpProfileIndex, slot, call.profileIndex);
            device->SetProfileValue(kRpConnectionHandle, slot, handle);
            if (!requested && std::strlen(device->GetText(kRpName)) == 0) {
                device->SetText(kRpName, PoolText(kDataPoolReceiveUnknownDeviceText));
                device->SetText(kRpComment, PoolText(kDataPoolReceiveUnknownDeviceText));
                device->SetInt(kRpPicture, kDefaultPicture);
                deviceChanged = true;
            } else if (requested) {
                device->SetProfileName(slot, profileName.c_str());
            }
            bool habitatExtended = false;
            bool habitatsChanged = false;
            if (habitat != nullptr) {
                int position = -1;
                if (habitat->Devices().FindByAddress(address.c_str(), &position) == nullptr) {
                    if (!requested) {
                        habitatExtended = true;
                        deviceChanged = deviceChanged || !device->HasHabitat(habitat->GetName());
                        AddApToCurrentHabitat(device);
                    }
                } else {
                    habitat->SetValue(static_cast<DWORD>(position));
                }
                device->UpdateHasConnected();
                if (!device->HasConnectedProfile()) {
                    device->SetInt(kRpLinkQuality, 0);
                }
                if (requested) {
                    const std::string name = RecordText(record, 568, 256);
                    if (!device->TextEquals(kRpName, name.c_str())) {
                        device->SetText(kRpName, name.c_str());
                        deviceChanged = true;
                    }
                    habitatsChanged = m_HabitatList.SetDeviceName(address.c_str(), name.c_str());
                }
                NotifyApChanged(device, TRUE);
                if (habitatsChanged) {
                    SaveChanges(ALL_HABITAT_DATA | REDRAW_ALL, reinterpret_cast<void*>(1));
                } else if (habitatExtended) {
                    SaveChanges(CUR_HABITAT_DATA, habitat);
                }
                if (deviceChanged) {
                    SaveChanges(requested ? CUR_AP_DATA : CUR_AP_DATA | REDRAW_ALL, device);
                } else if (!requested) {
                    SaveChanges(REDRAW_ALL, nullptr);
                }
            }
        }
        if (GetWindow(kClientWindow) != nullptr && !m_FirstTime) {
            PostToClientWindow(WM_APP_SET_QUALITY, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(device));
        }
        if (m_FirstTime && GetWindow(kTrayWindow) != nullptr) {
            m_FirstTime = FALSE;
            m_bVelmorMode = FALSE;
            PostToTray(WM_APP_FIRST_CONNECTION, reinterpret_cast<WPARAM>(PoolText(kFirstConnectionText)), 0);
        }
        if (client->GetInt2(kCpPoolValue) != 0) {
            PostToTray(WM_APP_STATUS, kStatusConnections, 0);
        }
    }
    if (call.profileIndex == 1 && GetWindow(kStatisticsDialog) != nullptr) {
        PostToStatistics(kAfterConnection);
    }
    return TRUE;
}

BOOL CDataPool::OnProfileDisconnectInd(const PipePaket& record) {
    const PipeCallRecord& call = record.call;
    const DWORD result = record.header.result;
    if (result != 0) {
        PostToTray(WM_APP_STATUS, kStatusDisconnected, result);
    }
    if (IsZeroAddress(call.address)) {
        return FALSE;
    }
    ForgetCipTargetOf(call.address);
    const std::string address = AddressText(call.address);
    CClientRecord* client = m_ClientList.FindByDeviceHandle(call.deviceHandle);
    if (client != nullptr && GetCurrentHabitat() == nullptr) {
        if (CHabitat* habitat = FindHabitatByName(client->GetText(kCpHabitatName))) {
            client->SetHabitat(habitat);
        }
    }
    CApRecord* device = nullptr;
    CHabitat* habitat = GetCurrentHabitat();
    if (client != nullptr && habitat != nullptr) {
        device = m_ApList.FindByAddress(address.c_str(), nullptr);
        if (device != nullptr) {
            device->ConnectionEnded(call.connectionHandle);
            device->UpdateHasConnected();
            if (device->FindConnectedSlot(call.profileIndex) < 0) {
                const DWORD bit = CBtInfo().ProfileIndexToMask(static_cast<int>(call.profileIndex));
                device->SetInt(kRpConnectedProfiles, device->GetInt(kRpConnectedProfiles) & ~bit);
            }
            if (!device->HasConnectedProfile()) {
                device->SetInt(kRpLinkQuality, 0);
            }
            NotifyApChanged(device, TRUE);
            if (device->GetInt(kRpActive) == 0 && !device->HasConnectedProfile()) {
                DeleteAccessPoint(habitat, address.c_str(), 2);
                device = m_ApList.FindByAddress(address.c_str(), nullptr);
            }
            if (device != nullptr && !device->HasConnectedProfile() && call.connectionHandle != 0 &&
                result == 0) {
                const DWORD count = client->GetInt2(kCpPoolValue);
                client->SetInt(kCpPoolValue, count > 0 ? count - 1 : 0);
            }
            if (call.profileIndex == 1 && IsDataTestRunning()) {
                PostToStatistics(kAfterDisconnection);
            }
        }
        PostToClientWindow(WM_APP_SET_QUALITY, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>(device));
        if (client->GetInt2(kCpPoolValue) == 0) {
            PostToTray(WM_APP_STATUS, kStatusDisconnected, 0);
        }
    }
    if (device == nullptr || !device->HasConnectedProfile()) {
        SignalDisconnect(call.address);
    }
    return TRUE;
}

BOOL CDataPool::OnDriverTableChangedInd(const PipePaket& record) {
    const DriverTableEntry& entry = *reinterpret_cast<const DriverTableEntry*>(record.bytes + 36);
    const DWORD toFollow = record.call.profileIndex;
    if (m_LogfileLevel >= 3) {
        const BYTE* a = entry.address;
        LogAt(3, "ID_PROFILE_DRIVERTABLE_CHANGED_IND received");
        LogAt(3, ">> hCon = 0x%x hDevice=%x", record.call.connectionHandle, record.call.deviceHandle);
        LogAt(3, ">> BT-ADDR:%02x:%02x:%02x:%02x:%02x:%02x", a[5], a[4], a[3], a[2], a[1], a[0]);
        LogAt(3, ">> Result:%d", static_cast<int>(record.header.result));
        LogAt(3, ">> NumOfComing:%d", static_cast<int>(toFollow));
        LogAt(3, ">> ProfileID:%d", entry.profileIndex);
        LogAt(3, ">> Type:%s", entry.type == CConnectionEntry::kActive ? "active" : "passive");
        LogAt(3, ">> Local:%s", std::string(PipeText(entry.localName)).c_str());
        LogAt(3, ">> Remote:%s", std::string(PipeText(entry.remoteName)).c_str());
    }
    if (IsInitPending()) {
        LogAt(1, "Ignore ID_PROFILE_DRIVERTABLE_CHANGED_IND");
        return FALSE;
    }
    if (!m_bDriverTableSeries && !m_bQueryRunning) {
        m_HabitatList.ClearEntries();
    }
    m_bDriverTableSeries = TRUE;
    auto* connection = new CConnectionEntry;
    connection->FromDriverTableEntry(entry);
    m_HabitatList.AddConnectionEntry(connection);
    if (CApRecord* device = m_ApList.FindByAddress(AddressText(entry.address).c_str(), nullptr)) {
        // The service keeps the keys: the flag alone says whether one is known.
        const DWORD known = entry.linkKeyKnown != 0 ? 1 : 0;
        if (device->GetInt(kRpLinkKeyKnown) != known) {
            device->SetInt(kRpLinkKeyKnown, known);
            SaveChanges(CUR_AP_DATA, device);
        }
    }
    if (toFollow != 0) {
        return TRUE;
    }
    m_bDriverTableSeries = FALSE;
    CClientRecord* client = m_ClientList.FindByDeviceHandle(record.call.deviceHandle);
    if (client == nullptr) {
        return TRUE;
    }
    client->SetInt(kCpProfileMask, ConnectedProfileMask(m_HabitatList.ProfileEntries()));
    if (const HWND tray = GetWindow(kTrayWindow); tray != nullptr) {
        SendMessageA(tray, WM_APP_INIT_DATA, 0, 0);
    }
    return TRUE;
}

BOOL CDataPool::OnInfoClientConf(const PipePaket& record) {
    LogAt(2, "\tID_INFO_CLIENT_CONF received=>");
    const DWORD problem = RecordU32(record, 32);
    if (problem != 0) {
        LogAt(2, "\tProbleme %d", static_cast<int>(problem));
        PostToTray(WM_APP_STATUS, kStatusClientInfo, problem);
    } else {
        CClientRecord* client = m_ClientList.FindByDeviceHandle(record.call.deviceHandle);
        if (client == nullptr) {
            client = m_ClientList.FindByAddress(record.call.address);
        }
        if (client != nullptr) {
            LogAt(2, "\tClient in List found");
            client->FromInfoBlock(record.bytes + 32);
            SetCurrentClientData(FALSE);
            if (GetWindow(kClientWindow) != nullptr) {
                auto* item = new CDisplayItem;
                item->Set(kLocalInfoParts, client->GetText(kCpName), client->GetText(kCpAddress),
                          nullptr, static_cast<LONG>(client->GetInt2(kCpState)));
                SendDisplayItem(WM_APP_LOCAL_ITEM, 0, item);
            }
            PostToTray(WM_APP_CLIENT_INFO, 0, 0);
        }
        if (m_bAllRegDataReceived) {
            LogAt(1, "m_InitComplete already done -> resynch only");
            ResynchAll();
        } else {
            m_bAllRegDataReceived = AllHabitatDataReceived();
            LogAt(1, "m_bAllRegDataReceived =%s\n", m_bAllRegDataReceived ? "TRUE" : "FALSE");
            LogAt(2, "calling SetEvent(m_hWaitEvent)");
            SetEvent(m_hWaitEvent);
        }
    }
    PostToTray(WM_APP_DEVICE_ARRIVED, 0, 0);
    return TRUE;
}

BOOL CDataPool::OnNewLinkkeyInd(const PipePaket& record) {
    LogAt(1, "ID_NEW_LINKKEY_IND received");
    if (record.header.result != 0) {
        return FALSE;
    }
    const std::string address = AddressText(record.service.address);
    CApRecord* device = m_ApList.FindByAddress(address.c_str(), nullptr);
    if (device == nullptr) {
        device = new CApRecord;
        device->SetText(kRpAddress, address.c_str());
        device->SetInt(kRpActive, 0);
        if (CHabitat* habitat = GetCurrentHabitat()) {
            device->AddHabitat(habitat->GetName());
        }
        device->SetLinkkey(record.service.linkKey, 16);
        if (!m_ApList.AddIfNew(device, -1)) {
            delete device;
        }
        return TRUE;
    }
    if (device->GetInt(kRpForgetLinkKey) != 0) {
        device->SetLinkkey(nullptr, 0);
        if (CClientRecord* client = m_ClientList.GetAt(0)) {
            m_Pipe.DeleteLinkkey(client->GetDeviceHandle(), address.c_str());
        }
    } else {
        device->SetLinkkey(record.service.linkKey, 16);
        device->SetInt(kRpLinkKeyKnown, 1);
    }
    SaveChanges(CUR_AP_DATA, device);
    return TRUE;
}

BOOL CDataPool::ResetConnections(CClientRecord* client) {
    if (client == nullptr) {
        client = m_ClientList.GetAt(0);
    }
    if (client != nullptr) {
        client->SetInt(kCpPoolValue, 0);
    }
    m_bClientApTest = FALSE;
    m_bApClientTest = FALSE;
    m_HabitatList.ClearEntries();
    RefreshCurrentHabitat();
    PostToTray(WM_APP_STATUS, kStatusDisconnected, 0);
    m_Pipe.AttachService();
    return FALSE;
}

BOOL CDataPool::NotifyApChanged(CApRecord* device, BOOL restart) {
    if (device == nullptr) {
        return FALSE;
    }
    const HWND window = GetWindow(kClientWindow);
    if (window == nullptr) {
        return TRUE;
    }
    const LPARAM lParam = reinterpret_cast<LPARAM>(device);
    if (device->FindSlotWithTicket() < 0) {
        SendMessageA(window, WM_APP_ANIMATION_STOP, 0, lParam);
    } else if (restart) {
        SendMessageA(window, WM_APP_ANIMATION_STOP, 0, lParam);
        SendMessageA(window, WM_APP_ANIMATION_START, 0, lParam);
    }
    return TRUE;
}

void CDataPool::ResetApDisplay(CApRecord* device, BOOL clear) {
    const bool pending = device->FindSlotWithTicket() >= 0;
    if (clear) {
        device->ResetConnections();
    }
    if (pending) {
        NotifyApChanged(device, FALSE);
    }
}

void CDataPool::NotifyHabitatAps(BOOL clear) {
    CHabitat* habitat = GetCurrentHabitat();
    if (m_ClientList.GetAt(0) == nullptr || habitat == nullptr) {
        return;
    }
    for (int i = 0; i < habitat->DeviceCount(); ++i) {
        ResetApDisplay(habitat->DeviceAt(i), clear);
    }
}
