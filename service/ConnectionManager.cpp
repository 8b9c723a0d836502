#include "service/ConnectionManager.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/stack/msg/btmsg.h"
#include "lib/classlib/CritSec.h"
#include "service/NameListWorker.h"
#include "service/ProfileNameList.h"
#include "service/ServiceRegistry.h"

namespace {

inline constexpr uint32_t kConnectionManagerFailureInfo = 0x100;
inline constexpr uint32_t kMaxRetries = 2;
inline constexpr uint32_t kSlciNamed = 0x80000000;  // the stack names the remote profile
inline constexpr char kNoRemoteNameConnect[] = "**Fehler** RemoteProfileName nicht vorhanden";
inline constexpr char kNoRemoteNameDisconnect[] = "*** Fehler *** RemoteProfileName nicht vorhanden";

bool IsZeroAddress(const uint8_t* address) {
    static const uint8_t zero[6] = {};
    return std::memcmp(address, zero, 6) == 0;
}

std::string AddressText(const uint8_t* address) {
    CBdAddress text;
    text.Set(address);
    return text.ToString();
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(PipeText(field));
}

// The registry's remote-device entries of adapter 0, one call per entry.
template <typename Visit>
void ForEachStoredDevice(Visit visit) {
    CServiceRegistry registry;
    if (registry.OpenAdapter(0) != ERROR_SUCCESS) return;
    ServiceDeviceRecord device = {};
    for (LONG r = registry.FirstDevice(device); r == ERROR_SUCCESS; r = registry.NextDevice(device))
        if (!visit(device)) return;
}

bool IsLinkKeyEntry(const ServiceDeviceRecord& d) { return d.profileId == 0 && d.profileName[0] == 0; }

}  // namespace

CConnectionManager::CConnectionManager() = default;

CConnectionManager::~CConnectionManager() { m_nameListWorker.reset(); }

// ---- Records.

PipePaket CConnectionManager::CallRecord(uint32_t code, uint32_t result, const StackConnection* connection) const {
    PipePaket record = MakePipePaket(code, result);
    record.call.deviceHandle = connection ? connection->handle : 0;
    return record;
}

void CConnectionManager::SendCall(uint32_t code, uint32_t result, const StackConnection* connection) {
    SendToClient(CallRecord(code, result, connection));
}

void CConnectionManager::SendService(uint32_t code, uint32_t result, const StackConnection* connection,
                                     const uint8_t* address) {
    PipePaket record = MakePipePaket(code, result);
    if (address) std::memcpy(record.service.address, address, 6);
    // The management shape carries the device handle where a link key would begin; link keys
    // never leave the service, so that field holds nothing else.
    record.service.managementDeviceHandle = connection ? connection->handle : 0;
    SendToClient(record);
}

void CConnectionManager::LogUnknown(const char* what, int caller) {
    char text[80];
    std::snprintf(text, sizeof(text), "%s received. (%d)", what, caller);
    m_eventLog.Report(text);
}

CBtDevice* CConnectionManager::AdapterOf(StackConnection* connection, int caller) {
    CBtDevice* adapter = AdapterByManagement(connection);
    if (!adapter) LogUnknown("Unknown Connection Handle", caller);
    return adapter;
}

void CConnectionManager::SendDeviceArrived(CBtDevice& adapter) {
    PipePaket record = CallRecord(ID_DEVICE_ARRIVED_IND, 0, adapter.GetManagementConnection());
    adapter.Address().CopyTo(record.call.address);
    record.call.deviceNumber = adapter.GetDeviceEntry() ? adapter.GetDeviceEntry()->handle : 0;
    SendToClient(record);
}

void CConnectionManager::SendProfileConnectInd(CBtDevice& adapter, const ProfileSlot& slot) {
    PipePaket record = CallRecord(ID_PROFILE_CONNECT_IND, 0, adapter.GetManagementConnection());
    slot.address.CopyTo(record.call.address);
    record.call.deviceNumber = adapter.GetDeviceEntry() ? adapter.GetDeviceEntry()->handle : 0;
    record.call.profileIndex = slot.profileId;
    SetPipeText(record.call.profileName, slot.remoteName);
    SetPipeText(record.call.driverName, slot.localName);
    record.call.connectionHandle = slot.slci;
    record.call.connectParameter = slot.slci;
    SetPipeText(record.call.text, slot.deviceName);
    SendToClient(record);
}

// ---- Adapters and their management connections.

void CConnectionManager::OnDeviceArrival(XpliDeviceEntry* entry, const uint8_t address[6], const char* serial) {
    classlib::CritSecLock lock(m_lock);
    if (CBtDevice* old = AdapterByEntry(entry)) DeleteAdapter(old);
    auto adapter = std::make_unique<CBtDevice>();
    adapter->SetDeviceEntry(entry);
    adapter->Address().Set(address);
    adapter->SetSerialNumber(serial);
    CBtDevice& added = *adapter;
    m_adapters.push_back(std::move(adapter));
    BtSvc_ManagementConnect(entry, added.ManagementConnectionField());
}

void CConnectionManager::RemoveAdapter(CBtDevice& adapter) {
    XpliDeviceEntry* entry = adapter.GetDeviceEntry();
    DeleteAdapter(&adapter);
    BtSvc_RemoveDevice(entry);
    if (BtSvc_DeviceCount() == 0) m_check.Forget();
}

void CConnectionManager::OnDeviceRemoval(XpliDeviceEntry* entry) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterByEntry(entry);
    if (!adapter) return;
    adapter->MarkRemoved();
    adapter->ClearAllSlots();
    if (!ClientAttached()) return RemoveAdapter(*adapter);
    PipePaket record = CallRecord(ID_DEVICE_REMOVED_IND, 0, nullptr);
    record.call.deviceNumber = entry->handle;
    QueueRecord(record);
}

bool CConnectionManager::RetryManagement(CBtDevice& adapter, StackConnection* failed, const char* what,
                                         uint32_t info) {
    ++m_retries;
    char text[96];
    std::snprintf(text, sizeof(text), "%s (%u) error(%u).", what, m_retries, info);
    m_eventLog.Report(text);
    if (m_retries > kMaxRetries) {
        m_eventLog.Report("Stop to establish Management Connection");
        return false;
    }
    // The failed record goes: each attempt makes its own.
    adapter.SetManagementConnectionOnly(nullptr);
    BtSvc_FreeConnection(failed);
    BtSvc_ManagementConnect(adapter.GetDeviceEntry(), adapter.ManagementConnectionField());
    return true;
}

void CConnectionManager::OnManagementConnectConf(StackConnection* connection, uint32_t info) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterByManagement(connection);
    if (!adapter) return LogUnknown("Unknown Device Handle", 1);
    if (info == 0) {
        m_retries = 0;
        return;
    }
    adapter->SetManagementConnection(connection, false);
    RetryManagement(*adapter, connection, "ManagementConnect_Conf", info);
}

void CConnectionManager::ActivateManagement(CBtDevice& adapter) {
    StackConnection* connection = adapter.GetManagementConnection();
    CServiceRegistry registry;
    if (registry.OpenAdapter(0) == ERROR_SUCCESS && registry.ReadAdapter(adapter.Settings()) == ERROR_SUCCESS)
        ApplyAdapterSettings(adapter);
    SendProfileNameList(connection, false, true);
    CollectAutoConnectProfiles(adapter);
    ScheduleProfileNameList(connection);
}

void CConnectionManager::OnManagementConnectInd(StackConnection* connection, uint32_t info) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterByManagement(connection);
    if (!adapter) return LogUnknown("Unknown Device Handle", 2);
    if (info == 0) {
        adapter->SetManagementConnection(connection, true);
        m_retries = 0;
        ActivateManagement(*adapter);
    } else if (!RetryManagement(*adapter, connection, "ManagementConnect_Ind", info)) {
        return;
    }
    if (!ClientAttached()) return;
    SendDeviceArrived(*adapter);
    SendService(ID_MANAGEMENT_CONNECT_IND, 0, adapter->GetManagementConnection());
}

void CConnectionManager::OnManagementDisconnectConf(StackConnection* connection, uint32_t info) {
    classlib::CritSecLock lock(m_lock);
    if (!AdapterOf(connection, 4)) return;
    SendService(ID_MANAGEMENT_DISCONNECT_CONF, info, connection);
    if (info == 0) return;
    ++m_retries;
    char text[96];
    std::snprintf(text, sizeof(text), "ManagementDisconnect_Conf (%u) error(%u).", m_retries, info);
    m_eventLog.Report(text);
    if (m_retries > kMaxRetries)
        m_eventLog.Report("Stop to disconnect Management Connection");
    else
        BtSvc_Disconnect(connection);
}

void CConnectionManager::OnManagementDisconnectInd(StackConnection* connection, uint32_t reason) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterOf(connection, 5);
    if (!adapter) return;
    adapter->MarkRemoved();
    adapter->ClearAllSlots();
    SendService(ID_MANAGEMENT_DISCONNECT_IND, reason, connection);
    adapter->SetManagementConnection(nullptr, false);
    m_retries = 0;
    BtSvc_FreeConnection(connection);
}

void CConnectionManager::ApplyAdapterSettings(CBtDevice& adapter) {
    StackConnection* connection = adapter.GetManagementConnection();
    const ServiceAdapterSettings& s = adapter.Settings();
    if (s.namePresent) BtSvc_SetLocalName(connection, FieldText(s.deviceName).c_str());
    if (!s.inquiryScanPresent && !s.passiveConnectModePresent) return;
    BtSvc_ScanConfiguration(connection, s.inquiryScan, (s.inquiryScan || s.passiveConnectMode) ? 1 : 0);
    if (!s.passiveConnectModePresent) return;
    const uint32_t mode = s.passiveConnectMode == 1 ? 3 : s.passiveConnectMode == 2 ? 1 : 0;
    BtSvc_SetPassiveConnectMode(connection, 0, mode);
}

void CConnectionManager::OnPowerResume() {
    classlib::CritSecLock lock(m_lock);
    for (const auto& adapter : m_adapters) {
        adapter->ClearAllSlots();
        if (adapter->GetManagementConnection() && adapter->IsManagementUp()) ActivateManagement(*adapter);
    }
}

// ---- Profile name lists.

void CConnectionManager::ScheduleProfileNameList(StackConnection* connection) {
    if (!m_nameListWorker) m_nameListWorker = std::make_unique<CNameListWorker>();
    m_nameListWorker->Schedule(connection ? connection->handle : 0);
}

void CConnectionManager::TakeStoredKey(ProfileNameEntry& entry) {
    cfgstore::ApDataRecord stored = {};
    SetPipeText(stored.key, AddressText(entry.address));
    entry.linkKeyKnown = 0;
    std::memset(entry.linkKey, 0, sizeof(entry.linkKey));
    if (!m_store.GetOneAPData(&stored) || !stored.linkKeyKnown) return;
    entry.linkKeyKnown = 1;
    std::memcpy(entry.linkKey, stored.linkKey, sizeof(entry.linkKey));
}

void CConnectionManager::SendProfileNameList(StackConnection* connection, bool withProfiles, bool withLinkKeys) {
    std::vector<ProfileNameEntry> entries;
    ForEachStoredDevice([&](const ServiceDeviceRecord& d) {
        ProfileNameEntry e = {};
        std::memcpy(e.address, d.address, sizeof(e.address));
        // A profile default carries its device's key too: after a driver table replaced the
        // link-key entries, that is where the keys the store kept travel.
        if (withLinkKeys && d.keyPresent) {
            e.linkKeyKnown = 1;
            std::memcpy(e.linkKey, d.linkKey, sizeof(e.linkKey));
        }
        if (d.profileId != 0 && withProfiles) {
            e.type = kNameListKindProfile;
            e.profileIndex = static_cast<uint16_t>(d.profileId);
            SetPipeText(e.localName, FieldText(d.profileName));
            SetPipeText(e.remoteName, FieldText(d.remoteName));
            entries.push_back(e);
        } else if (d.profileId == 0 && withLinkKeys) {
            e.type = kNameListKindLinkKey;
            entries.push_back(e);
        }
        return true;
    });
    if (!entries.empty()) BtSvc_ProfileNameList(connection, false, static_cast<uint32_t>(entries.size()), entries.data());
    for (ProfileNameEntry& e : entries) explicit_bzero(e.linkKey, sizeof(e.linkKey));
}

void CConnectionManager::CollectAutoConnectProfiles(CBtDevice& adapter) {
    m_wantedProfiles = 0;
    const ServiceAdapterSettings& s = adapter.Settings();
    if (!s.autoConnectPresent || !s.autoConnect) return;
    ForEachStoredDevice([&](const ServiceDeviceRecord& d) {
        if (d.profileId != 0 && d.profileId < 64 && !IsZeroAddress(d.address)) m_wantedProfiles |= 1ull << d.profileId;
        return true;
    });
}

void CConnectionManager::RunAutoConnect(CBtDevice& adapter) {
    const ServiceAdapterSettings& s = adapter.Settings();
    if (!s.autoConnectPresent || !s.autoConnect) return;
    ForEachStoredDevice([&](const ServiceDeviceRecord& d) {
        if (d.profileId == 0 || d.profileId >= 64 || IsZeroAddress(d.address)) return true;
        const uint64_t bit = 1ull << d.profileId;
        if (!(m_offeredProfiles & m_wantedProfiles & bit)) return true;
        if (ProfileConnect(adapter.GetManagementConnection(), d.profileId, FieldText(d.remoteName).c_str(), d.address,
                           FieldText(d.profileName).c_str(), kAutomaticTicket, true) == 0)
            m_wantedProfiles &= ~bit;
        return true;
    });
}

void CConnectionManager::OnProfileNameList(StackConnection* connection, const ProfileNameEntry* entries,
                                           uint32_t count) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterOf(connection, 1);
    if (!adapter) return;
    std::vector<ProfileNameEntry> list(entries, entries + count);
    m_offeredProfiles = 0;
    for (const ProfileNameEntry& e : list)
        if (e.type == kNameListKindProfile && e.profileIndex < 64) m_offeredProfiles |= 1ull << e.profileIndex;
    std::vector<ProfileNameEntry> changed;
    ForEachStoredDevice([&](const ServiceDeviceRecord& d) {
        if (d.profileId == 0) return true;
        for (ProfileNameEntry& e : list) {
            if (e.type != kNameListKindProfile || e.profileIndex != d.profileId ||
                PipeText(e.localName) != PipeText(d.profileName))
                continue;
            if (std::memcmp(e.address, d.address, 6) != 0 || PipeText(e.remoteName) != PipeText(d.remoteName)) {
                std::memcpy(e.address, d.address, 6);
                SetPipeText(e.remoteName, FieldText(d.remoteName));
                TakeStoredKey(e);
                changed.push_back(e);
            }
            break;
        }
        return true;
    });
    if (!changed.empty()) BtSvc_ProfileNameList(connection, false, static_cast<uint32_t>(changed.size()), changed.data());
    if (m_offeredProfiles & m_wantedProfiles) RunAutoConnect(*adapter);
    for (uint32_t i = 0; i < list.size(); ++i) {
        PipePaket record = CallRecord(ID_PROFILE_DRIVERTABLE_CHANGED_IND, 0, connection);
        record.call.profileIndex = static_cast<uint32_t>(list.size()) - i - 1;
        DriverTableEntry& entry = PipeDriverTableEntry(record);
        entry = list[i];
        std::memset(entry.linkKey, 0, sizeof(entry.linkKey));
        SendToClient(record);
    }
}

// ---- Profile connections.

DWORD CConnectionManager::ProfileConnect(StackConnection* connection, uint32_t profile, const char* remoteName,
                                         const uint8_t* address, const char* localName, uint32_t ticket,
                                         bool automatic) {
    CBtDevice* adapter = AdapterOf(connection, 1);
    if (!adapter) return kBtSvcUnknownConnection;
    ProfileSlot* slot = adapter->AllocateSlot(
        connection, OutgoingProfile{profile, address, localName, remoteName, ticket, automatic});
    if (!slot) return kBtSvcNoRecord;
    const DWORD result = BtSvc_ProfileConnect(connection, static_cast<uint16_t>(profile), localName, address,
                                              remoteName, &slot->connectNumber);
    if (result) adapter->ClearSlot(static_cast<int>(slot - adapter->SlotAt(0)));
    return result;
}

void CConnectionManager::OnProfileConnectReq(const PipePaket& record, StackConnection* connection) {
    const PipeCallRecord& r = record.call;
    const std::string remote = FieldText(r.profileName), local = FieldText(r.driverName);
    const DWORD result =
        ProfileConnect(connection, r.profileIndex, remote.c_str(), r.address, local.c_str(), r.ticket, false);
    if (result == 0) return;
    // A table that is full or a request that could not be sent is answered at once: the client
    // would otherwise wait for a confirmation that never comes.
    PipePaket reply = CallRecord(ID_PROFILE_CONNECT_CONF, result, connection);
    std::memcpy(reply.call.address, r.address, 6);
    reply.call.profileIndex = r.profileIndex;
    SetPipeText(reply.call.profileName, remote);
    SetPipeText(reply.call.driverName, local);
    reply.call.ticket = r.ticket;
    SendToClient(reply);
}

void CConnectionManager::OnProfileConnectConf(StackConnection* connection, uint32_t info, uint32_t slci,
                                              uint16_t number) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterOf(connection, 1);
    if (!adapter) return;
    ProfileSlot* slot = adapter->FindSlotByNumber(connection, number, false);
    if (!slot) return;
    slot->slci = slci;
    if (!slot->automatic) {
        PipePaket record = CallRecord(ID_PROFILE_CONNECT_CONF, info, connection);
        slot->address.CopyTo(record.call.address);
        record.call.profileIndex = slot->profileId;
        SetPipeText(record.call.profileName, slot->remoteName);
        SetPipeText(record.call.driverName, slot->localName);
        record.call.ticket = slot->ticket;
        record.call.connectionHandle = slci;
        SendToClient(record);
    }
    // A connection the stack refused is over: its slot would otherwise wait for a disconnect
    // indication that never comes.
    if (info >= kConnectionManagerFailureInfo) adapter->ClearSlot(static_cast<int>(slot - adapter->SlotAt(0)));
}

void CConnectionManager::OnProfileConnectInd(StackConnection* connection, const ProfileConnectInd& ind) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterOf(connection, 1);
    if (!adapter) return;
    const char* remote = (ind.slci & kSlciNamed) ? ind.remoteProfileName : kNoRemoteNameConnect;
    adapter->AddIncomingConnection(
        connection, IncomingProfile{ind.address, ind.profile, ind.profileName, remote, ind.deviceName, ind.slci});
    PipePaket record = CallRecord(ID_PROFILE_CONNECT_IND, 0, connection);
    std::memcpy(record.call.address, ind.address, 6);
    record.call.profileIndex = ind.profile;
    SetPipeText(record.call.profileName, remote);
    record.call.zero296 = 3;
    SetPipeText(record.call.driverName, ind.profileName);
    record.call.connectionHandle = ind.slci;
    SetPipeText(record.call.text, *ind.deviceName ? ind.deviceName : "---");
    SendToClient(record);
}

void CConnectionManager::OnProfileDisconnectReq(const PipePaket& record, StackConnection* connection) {
    const uint32_t slci = record.call.connectionHandle;
    CBtDevice* adapter = AdapterOf(connection, 1);
    ProfileSlot* slot = adapter ? adapter->FindSlotBySlci(connection, slci) : nullptr;
    if (slot && BtSvc_ProfileDisconnect(connection, slci, &slot->disconnectNumber) == 0) return;
    PipePaket reply = CallRecord(ID_PROFILE_DISCONNECT_CONF, kUnknownSlci, connection);
    reply.call.connectionHandle = slci;
    SendToClient(reply);
}

void CConnectionManager::OnProfileDisconnectConf(StackConnection* connection, uint32_t info, uint16_t number) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterOf(connection, 1);
    if (!adapter) return;
    const ProfileSlot* slot = adapter->FindSlotByNumber(connection, number, true);
    if (!slot) return;
    PipePaket record = CallRecord(ID_PROFILE_DISCONNECT_CONF, info, connection);
    record.call.connectionHandle = slot->slci;
    SendToClient(record);
}

void CConnectionManager::OnProfileDisconnectInd(StackConnection* connection, const ProfileDisconnectInd& ind) {
    if (ind.profile == kCheckProfile) return;
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterOf(connection, 1);
    if (!adapter) return;
    ProfileSlot* slot = adapter->FindSlotBySlci(connection, ind.slci);
    if (!slot) return;
    const bool automatic = slot->automatic != 0;
    adapter->ClearSlot(static_cast<int>(slot - adapter->SlotAt(0)));
    if (automatic) return;
    PipePaket record = CallRecord(ID_PROFILE_DISCONNECT_IND, ind.info, connection);
    if (ind.address) std::memcpy(record.call.address, ind.address, 6);
    record.call.profileIndex = ind.profile;
    SetPipeText(record.call.profileName, (ind.slci & kSlciNamed) ? ind.remoteProfileName : kNoRemoteNameDisconnect);
    record.call.zero296 = 3;
    SetPipeText(record.call.driverName, ind.profileName);
    record.call.connectionHandle = ind.slci;
    SendToClient(record);
}

// ---- Answers passed on.

void CConnectionManager::OnInquiryConf(StackConnection* c, uint32_t info) { SendCall(ID_START_INQUIRE_CONF, info, c); }

void CConnectionManager::OnInquiryResult(StackConnection* c, const uint8_t address[6], uint32_t deviceClass) {
    PipePaket record = CallRecord(ID_INQUIRE_IND, 0, c);
    std::memcpy(record.call.address, address, 6);
    record.call.profileIndex = deviceClass;
    SendToClient(record);
}

void CConnectionManager::OnInquiryStopConf(StackConnection* c, uint32_t info) { SendCall(ID_STOP_INQUIRE_CONF, info, c); }

void CConnectionManager::OnInquiryStopInd(StackConnection* c, uint32_t info) { SendCall(ID_STOP_INQUIRE_IND, info, c); }

void CConnectionManager::OnClientInfoConf(StackConnection* c, const ClientInfoBlock& block) {
    PipePaket record = CallRecord(ID_INFO_CLIENT_CONF, 0, c);
    std::memcpy(record.bytes + 32, &block, sizeof(block));
    SendToClient(record);
}

void CConnectionManager::OnLocalNameConf(StackConnection* c, uint32_t info, uint16_t number, const char* name) {
    bool read = false;
    {
        classlib::CritSecLock lock(m_lock);
        read = m_nameReadPending && number == m_nameReadNumber;
        if (read) m_nameReadPending = false;
    }
    if (!read) return SendCall(ID_SET_CLIENTNAME_CONF, info, c);
    // A name read is answered with the name.
    PipePaket record = CallRecord(ID_GET_CLIENTNAME_CONF, info, c);
    {
        classlib::CritSecLock lock(m_lock);
        if (CBtDevice* adapter = AdapterByManagement(c)) adapter->Address().CopyTo(record.call.address);
    }
    const std::string text = name && *name ? name : "NULL";
    std::memcpy(record.bytes + 32, text.c_str(), text.size() < 255 ? text.size() : 254);
    SendToClient(record);
}

void CConnectionManager::UpdateRemoteName(CBtDevice& adapter, uint32_t remotePlci, const char* name) {
    const ProfileSlot* slot = adapter.FindSlotBySlci(adapter.GetManagementConnection(), remotePlci);
    CBdAddress address;
    if (slot) address = slot->address;
    const std::string key = slot && !address.IsZero() ? std::string(address.ToString()) : std::string();
    CCfgstore store;
    store.InitManager();
    cfgstore::RemoteDataRecord remote = {};
    for (int found = store.GetFirstProfile(&remote); found; found = store.GetNextProfile(&remote)) {
        if (PipeText(remote.key) != key) continue;
        if (strncasecmp(remote.name, name, sizeof(remote.name)) != 0) {
            SetPipeText(remote.name, name);
            store.SetProfile(&remote);
            store.ApplyManager();
        }
        return;
    }
}

void CConnectionManager::OnRemoteName(StackConnection* c, uint32_t remotePlci, const char* name, uint32_t info) {
    classlib::CritSecLock lock(m_lock);
    if (m_check.State() == CheckState::ReadingName) {
        if (info == 0) m_check.KeepName(name, std::strlen(name));
        return m_check.OnEvent(CheckEvent::NameDone, info);
    }
    if (!ClientAttached()) return;
    if (CBtDevice* adapter = AdapterOf(c, 2)) UpdateRemoteName(*adapter, remotePlci, name);
    PipePaket record = CallRecord(ID_GET_REMOTE_NAME_IND, info, c);
    record.call.profileIndex = remotePlci;
    const std::string text = *name ? name : "NULL";
    std::memcpy(record.bytes + 36, text.c_str(), text.size());
    SendToClient(record);
}

void CConnectionManager::OnLocalStatistics(StackConnection* c, uint32_t slci, uint32_t info,
                                           const StackStatistics& statistics) {
    PipePaket record = CallRecord(ID_STATISTIC_CLIENT_CONF, info, c);
    record.call.profileIndex = slci;
    std::memcpy(record.bytes + 36, &statistics, sizeof(statistics));
    SendToClient(record);
}

void CConnectionManager::OnRemoteStatisticsConf(StackConnection* c, uint32_t info) {
    SendCall(ID_STATISTIC_REMOTE_CONF, info, c);
}

void CConnectionManager::OnRemoteStatistics(StackConnection* c, uint32_t slci, const StackStatistics& statistics) {
    PipePaket record = CallRecord(ID_STATISTIC_REMOTE_IND, 0, c);
    record.call.profileIndex = slci;
    std::memcpy(record.bytes + 36, &statistics, sizeof(statistics));
    SendToClient(record);
}

void CConnectionManager::OnDataTestConf(StackConnection* c, uint32_t kind, uint32_t value1, uint32_t info) {
    PipePaket record = CallRecord(kind ? ID_SET_DATATEST_REMOTE_CONF : ID_SET_DATATEST_CLIENT_CONF, info, c);
    record.call.profileIndex = value1;
    SendToClient(record);
}

void CConnectionManager::OnPassiveConnectModeConf(StackConnection* c, uint32_t info) {
    SendCall(ID_SET_QUERY_MODE_CONF, info, c);
}

void CConnectionManager::OnScanConfigConf(StackConnection* c, uint32_t info) { SendCall(ID_SET_SCAN_CONFIG_CONF, info, c); }

// ---- The stack's questions and link keys.

bool CConnectionManager::IsKnownLinkKey(const uint8_t address[6]) {
    bool known = false;
    ForEachStoredDevice([&](const ServiceDeviceRecord& d) {
        known = IsLinkKeyEntry(d) && std::memcmp(d.address, address, 6) == 0;
        return !known;
    });
    return known;
}

void CConnectionManager::OnIncomingQuery(StackConnection* c, uint16_t profile, const uint8_t address[6]) {
    classlib::CritSecLock lock(m_lock);
    CBtDevice* adapter = AdapterOf(c, 2);
    if (!adapter) return;
    const ServiceAdapterSettings& s = adapter->Settings();
    if (s.passiveConnectModePresent && s.passiveConnectMode <= 2) {
        const bool accept = s.passiveConnectMode == 1 || (s.passiveConnectMode == 2 && IsKnownLinkKey(address));
        BtSvc_IncomingResponse(c, profile, address, accept ? 0 : kIncomingRefused);
        return;
    }
    // Only a client that holds the management role is asked.
    if (!ClientPrivileged()) {
        BtSvc_IncomingResponse(c, profile, address, kIncomingRefused);
        return;
    }
    AskClient(ID_QUERY_INCOMING_IND, c, address, profile, 0);
}

void CConnectionManager::OnPinRequest(StackConnection* c, const uint8_t address[6], uint32_t handle) {
    if (!ClientPrivileged()) {
        BtSvc_PinResponse(c, address, nullptr, handle);
        return;
    }
    AskClient(ID_QUERY_PIN_IND, c, address, 0, handle);
}

void CConnectionManager::AskClient(uint32_t code, StackConnection* c, const uint8_t address[6], uint32_t at32,
                                   uint32_t at36) {
    PipePaket record = CallRecord(code, 0, c);
    std::memcpy(record.call.address, address, 6);
    record.call.profileIndex = at32;
    record.call.profileId = at36;
    QueueRecord(record);
}

void CConnectionManager::StoreLinkKey(const uint8_t address[6], const uint8_t* key) {
    cfgstore::ApDataRecord record = {};
    SetPipeText(record.key, AddressText(address));
    record.linkKeyKnown = key ? 1 : 0;
    if (key) std::memcpy(record.linkKey, key, 16);
    m_store.SetNewLinkkey(&record);
    explicit_bzero(record.linkKey, sizeof(record.linkKey));
}

void CConnectionManager::OnLinkKey(StackConnection* c, const uint8_t address[6], const uint8_t* key) {
    classlib::CritSecLock lock(m_lock);
    if (!AdapterOf(c, 3)) {
        // The key is still kept below.
    } else {
        CServiceRegistry registry;
        if (registry.OpenAdapter(0) != ERROR_SUCCESS) return;
        ServiceDeviceRecord d = {};
        bool found = false;
        for (LONG r = registry.FirstDevice(d); r == ERROR_SUCCESS; r = registry.NextDevice(d)) {
            if (!IsLinkKeyEntry(d) || std::memcmp(d.address, address, 6) != 0) continue;
            found = true;
            const bool same = key ? (d.keyPresent && std::memcmp(d.linkKey, key, 16) == 0) : !d.keyPresent;
            if (!same) {
                d.keyPresent = key ? 1 : 0;
                std::memset(d.linkKey, 0, sizeof(d.linkKey));
                if (key) std::memcpy(d.linkKey, key, 16);
                registry.WriteDevice(registry.CurrentKey(), d);
            }
            break;
        }
        if (!found) {
            ServiceDeviceRecord fresh = {};
            std::memcpy(fresh.address, address, 6);
            fresh.keyPresent = key ? 1 : 0;
            if (key) std::memcpy(fresh.linkKey, key, 16);
            uint32_t number = 0;
            if (registry.FindFreeNumber(number) == ERROR_SUCCESS) registry.StoreLinkKey(number, fresh);
            explicit_bzero(fresh.linkKey, sizeof(fresh.linkKey));
        }
        explicit_bzero(d.linkKey, sizeof(d.linkKey));
    }
    StoreLinkKey(address, key);
    // The client learns that a device was paired (once both stores hold the key), never the key.
    if (key) SendService(ID_NEW_LINKKEY_IND, 0, nullptr, address);
}

// ---- The remote device check.

DWORD CConnectionManager::CheckLink::Connect(const uint8_t address[6], uint32_t& handle) {
    const DWORD result = BtSvc_CheckConnect(management, address, &check);
    handle = result == 0 && check ? check->handle : 0;
    return result;
}
DWORD CConnectionManager::CheckLink::ReadRemoteName() {
    return BtSvc_ReadRemote(management, check, BT_FAC_READ_REMOTE_NAME);
}
DWORD CConnectionManager::CheckLink::ReadRemoteFeatures() {
    return BtSvc_ReadRemote(management, check, BT_FAC_READ_REMOTE_FEATURES);
}
DWORD CConnectionManager::CheckLink::ReadRemoteVersion() {
    return BtSvc_ReadRemote(management, check, BT_FAC_READ_REMOTE_VERSION);
}
DWORD CConnectionManager::CheckLink::AskService(uint16_t profile) { return BtSvc_AskService(check, profile); }
bool CConnectionManager::CheckLink::HasPlci() { return BtSvc_HasPlci(check); }
DWORD CConnectionManager::CheckLink::Disconnect() { return BtSvc_CheckDisconnect(check); }
void CConnectionManager::CheckLink::FreeConnection() {
    BtSvc_FreeConnection(check);
    check = nullptr;
}
void CConnectionManager::CheckLink::Abandon() {
    BtSvc_Abandon(check);
    check = nullptr;
}
void CConnectionManager::CheckLink::StartConfirmed(const uint8_t address[6]) {
    PipePaket record = m_manager.CallRecord(ID_START_VERIFY_CONF, 0, management);
    std::memcpy(record.call.address, address, 6);
    m_manager.SendToClient(record);
}
void CConnectionManager::CheckLink::StopConfirmed() { m_manager.SendCall(ID_STOP_VERIFY_CONF, 0, management); }
void CConnectionManager::CheckLink::Report(uint32_t result, const CheckResultRecord& body) {
    PipePaket record = m_manager.CallRecord(ID_VERIFY_IND, result, management);
    std::memcpy(record.bytes + 32, &body, sizeof(body));
    m_manager.SendToClient(record);
}

void CConnectionManager::ForgetCheck() { m_check.Forget(); }

void CConnectionManager::OnCheckEvent(uint32_t event, uint32_t info) {
    classlib::CritSecLock lock(m_lock);
    m_check.OnEvent(static_cast<CheckEvent>(event), info);
}

void CConnectionManager::OnCheckFeatures(uint32_t features, uint32_t features2) {
    classlib::CritSecLock lock(m_lock);
    m_check.KeepFeatures(features, features2);
}

void CConnectionManager::OnCheckVersion(uint16_t lmpVersion, uint16_t lmpSubversion, uint16_t companyId) {
    classlib::CritSecLock lock(m_lock);
    m_check.KeepVersion(lmpVersion, lmpSubversion, companyId);
}

bool CConnectionManager::OnCheckService(uint16_t profile, const char* name, size_t length) {
    classlib::CritSecLock lock(m_lock);
    return m_check.AddService(profile, name, length);
}

void CConnectionManager::OnStartVerify(const PipePaket& record, StackConnection* connection) {
    DWORD result = connection ? 0 : kBtSvcUnknownConnection;
    if (!result) {
        if (m_check.IsRunning()) {
            result = kBtSvcBusy;
        } else {
            m_checkLink.management = connection;
            result = m_check.Start(connection->handle, record.call.address, record.call.profileIndex);
        }
    }
    if (!result) return;
    PipePaket reply = CallRecord(ID_START_VERIFY_CONF, result, connection);
    std::memcpy(reply.call.address, record.call.address, 6);
    SendToClient(reply);
}

void CConnectionManager::OnStopVerify(const PipePaket&, StackConnection* connection) {
    if (!connection) return SendCall(ID_STOP_VERIFY_CONF, kBtSvcUnknownConnection, connection);
    m_check.Stop();
}

// ---- The client's requests.

void CConnectionManager::OnDriverTable(const PipePaket& record, StackConnection* connection) {
    const uint32_t remaining = record.call.profileIndex;
    ProfileNameEntry entry = PipeDriverTableEntry(const_cast<PipePaket&>(record));
    CServiceRegistry registry;
    registry.OpenAdapter(0);
    if (!m_driverTableInProgress) {
        registry.ClearDefaults();
        if (remaining == 0 && IsZeroAddress(entry.address)) return SendCall(ID_SET_DRIVERTABLE_CONF, 0, connection);
    }
    m_driverTableInProgress = true;
    // The key is the store's for that device, never the client's.
    TakeStoredKey(entry);
    registry.WriteDefault(remaining, entry);
    explicit_bzero(entry.linkKey, sizeof(entry.linkKey));
    if (remaining == 0) {
        m_driverTableInProgress = false;
        SendProfileNameList(connection, true, true);
    }
    SendCall(ID_SET_DRIVERTABLE_CONF, 0, connection);
}

void CConnectionManager::OnDeleteLinkKey(const PipePaket& record) {
    PipePaket reply = MakePipePaket(ID_DELETE_LINKKEY_CONF, 0);
    std::memcpy(reply.service.address, record.service.address, 6);
    reply.service.managementDeviceHandle = record.service.deviceHandle;
    if (!ClientPrivileged()) {
        reply.header.result = kRefusedAccess;
        return SendToClient(reply);
    }
    StackConnection* connection = BtSvc_FindConnection(record.service.deviceHandle);
    if (!AdapterByManagement(connection)) {
        reply.header.result = kBtSvcUnknownConnection;
        return SendToClient(reply);
    }
    CServiceRegistry registry;
    if (const LONG error = registry.OpenAdapter(0)) {
        reply.header.result = static_cast<uint32_t>(error);
        return SendToClient(reply);
    }
    ServiceDeviceRecord d = {};
    for (LONG r = registry.FirstDevice(d); r == ERROR_SUCCESS; r = registry.NextDevice(d)) {
        if (!IsLinkKeyEntry(d) || std::memcmp(d.address, record.service.address, 6) != 0) continue;
        d.keyPresent = 0;
        explicit_bzero(d.linkKey, sizeof(d.linkKey));
        registry.WriteDevice(registry.CurrentKey(), d);
        break;
    }
    ProfileNameEntry keyless = {};
    std::memcpy(keyless.address, record.service.address, 6);
    keyless.type = kNameListKindLinkKey;
    BtSvc_ProfileNameList(connection, false, 1, &keyless);
    StoreLinkKey(record.service.address, nullptr);
    SendToClient(reply);
}

void CConnectionManager::OnServiceRequest(const PipePaket& record) {
    classlib::CritSecLock lock(m_lock);
    if (record.header.whatToDo == ID_DELETE_LINKKEY_REQ) OnDeleteLinkKey(record);
}

void CConnectionManager::OnCallClientRequest(const PipePaket& record) {
    classlib::CritSecLock lock(m_lock);
    const PipeCallRecord& r = record.call;
    StackConnection* conn = BtSvc_FindConnection(r.deviceHandle);
    const bool privileged = ClientPrivileged();
    // What only the management role may do: refused with result 5 in the request's answer.
    auto refused = [&](uint32_t answer) {
        if (privileged) return false;
        SendCall(answer, kRefusedAccess, conn);
        return true;
    };
    switch (r.header.whatToDo) {
    case ID_PROFILE_CONNECT_REQ: return OnProfileConnectReq(record, conn);
    case ID_PROFILE_DISCONNECT_REQ: return OnProfileDisconnectReq(record, conn);
    case ID_START_INQUIRE_REQ: BtSvc_StartInquiry(conn); return;
    case ID_STOP_INQUIRE_REQ: BtSvc_StopInquiry(conn); return;
    case ID_START_VERIFY_REQ: return OnStartVerify(record, conn);
    case ID_STOP_VERIFY_REQ: return OnStopVerify(record, conn);
    case ID_INFO_CLIENT_REQ: BtSvc_ClientInfo(conn); return;
    case ID_SET_CLIENTNAME_REQ: {
        if (refused(ID_SET_CLIENTNAME_CONF)) return;
        char name[256] = {};
        std::memcpy(name, record.bytes + 32, sizeof(name) - 1);
        BtSvc_SetLocalName(conn, name);
        return SendCall(ID_SET_CLIENTNAME_CONF, 0, conn);
    }
    case ID_GET_CLIENTNAME_REQ: {
        uint16_t number = 0;
        if (BtSvc_SetLocalName(conn, nullptr, &number) == 0) {
            m_nameReadNumber = number;
            m_nameReadPending = true;
        }
        return;
    }
    case ID_STATISTIC_REMOTE_REQ: BtSvc_ReadRemoteStatistic(conn, r.profileIndex); return;
    case ID_STATISTIC_CLIENT_REQ: BtSvc_ReadLocalStatistic(conn, r.profileIndex); return;
    case ID_SET_DATATEST_CLIENT_REQ:
    case ID_SET_DATATEST_REMOTE_REQ: {
        uint32_t value3 = 0;
        std::memcpy(&value3, record.bytes + 40, sizeof(value3));
        BtSvc_DataTest(conn, r.header.whatToDo == ID_SET_DATATEST_REMOTE_REQ ? 1 : 0, r.profileIndex, r.profileId,
                       value3);
        return;
    }
    case ID_SET_QUERY_MODE_REQ:
        if (refused(ID_SET_QUERY_MODE_CONF)) return;
        BtSvc_SetPassiveConnectMode(conn, static_cast<uint16_t>(r.profileIndex), r.zero296);
        return;
    case ID_QUERY_PIN_RESP: {
        if (!privileged) return;
        char pin[kPipePinMax + 1] = {};
        std::memcpy(pin, r.profileName, kPipePinMax);
        BtSvc_PinResponse(conn, r.address, pin, r.profileId);
        explicit_bzero(pin, sizeof(pin));
        return;
    }
    case ID_SET_SCAN_CONFIG_REQ:
        if (refused(ID_SET_SCAN_CONFIG_CONF)) return;
        BtSvc_ScanConfiguration(conn, r.profileIndex, 1);
        return;
    case ID_SET_DRIVERTABLE_REQ:
        if (refused(ID_SET_DRIVERTABLE_CONF)) return;
        return OnDriverTable(record, conn);
    case ID_DEVICE_REMOVED_RESP: {
        // Only an adapter already gone is removed: the entry may still be in use otherwise.
        CBtDevice* adapter = AdapterByEntry(BtSvc_FindDevice(r.deviceNumber));
        if (adapter && adapter->IsRemoved()) RemoveAdapter(*adapter);
        return;
    }
    case ID_QUERY_INCOMING_RESP:
        if (privileged) BtSvc_IncomingResponse(conn, static_cast<uint16_t>(r.profileIndex), r.address,
                                               static_cast<uint16_t>(r.profileId));
        return;
    default: return;
    }
}
