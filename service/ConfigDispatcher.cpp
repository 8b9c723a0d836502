#include "service/ConfigDispatcher.h"

#include <strings.h>

#include <cstring>

#include "lib/classlib/CritSec.h"
#include "service/ServiceRegistry.h"

using namespace cfgstore;

namespace {

template <size_t N>
bool SameKey(const char (&a)[N], const char* b) {
    return strncasecmp(a, b, N) == 0;
}

}  // namespace

CConfigDispatcher::CConfigDispatcher() {
    CStr text;
    m_store.GetLoadError(&text);
}

void CConfigDispatcher::Reply(uint32_t code, uint32_t result, const void* body, size_t size) {
    PipePaket reply = MakePipePaket(code, result);
    if (body && size) std::memcpy(reply.data.body, body, size < kPipeDataBodySize ? size : kPipeDataBodySize);
    QueueRecord(reply);
}

BOOL CConfigDispatcher::OnDataRequest(const PipePaket& record) {
    const uint8_t* body = record.data.body;
    switch (record.header.whatToDo) {
    case ID_SERVICE_STATUS_REQ: OnServiceStatusReq(record); return TRUE;
    case ID_GET_OPTION_SETTINGS_REQ: OnOptions(record, false); return TRUE;
    case ID_SET_OPTION_SETTINGS_REQ: OnOptions(record, true); return TRUE;
    case ID_GET_EXPERT_SETTINGS_REQ: {
        uint32_t values[10] = {};
        const int result = m_store.GetExpertEx(values);
        Reply(ID_GET_EXPERT_SETTINGS_CONF, static_cast<uint32_t>(result), values, sizeof(values));
        return TRUE;
    }
    case ID_SET_EXPERT_SETTINGS_REQ:
        Reply(ID_SET_EXPERT_SETTINGS_CONF, m_store.SetExpertEx(reinterpret_cast<const uint32_t*>(body)));
        return TRUE;
    case ID_GET_FIRST_DATA_REMOTE_REQ: SendRemoteData(ID_GET_FIRST_DATA_REMOTE_CONF, true); return TRUE;
    case ID_GET_NEXT_DATA_REMOTE_REQ: SendRemoteData(ID_GET_NEXT_DATA_REMOTE_CONF, false); return TRUE;
    case ID_GET_ALL_DATA_REMOTE_REQ:
        SendRemoteData(ID_GET_FIRST_DATA_REMOTE_CONF, true);
        for (;;) {
            RemoteDataRecord next = {};
            const int present = m_store.GetNextProfile(&next) ? 1 : 0;
            std::memset(next.linkKey, 0, sizeof(next.linkKey));
            Reply(ID_GET_NEXT_DATA_REMOTE_CONF, static_cast<uint32_t>(present), &next, sizeof(next));
            if (!present) break;
        }
        return TRUE;
    case ID_SET_DATA_REMOTE_REQ: OnRemoteData(record); return TRUE;
    case ID_DEL_DATA_REMOTE_REQ: {
        const auto& remote = PipeBody<RemoteDataRecord>(record);
        char key[sizeof(remote.key) + 1] = {};
        std::memcpy(key, remote.key, sizeof(remote.key));
        int result = m_store.DelProfile(key);
        if (result) result = m_store.ApplyManager();
        Reply(ID_DEL_DATA_REMOTE_CONF, static_cast<uint32_t>(result));
        return TRUE;
    }
    case ID_SET_HABITAT_AP_DATA_REQ:
        Reply(ID_SET_HABITAT_AP_DATA_CONF, m_store.SetHabitatAPData(&PipeBody<HabitatApRecord>(record)));
        return TRUE;
    case ID_SET_HABITAT_PROFILE_DATA_REQ:
        Reply(ID_SET_HABITAT_PROFILE_DATA_CONF, m_store.SetHabitatProfileData(&PipeBody<HabitatProfileRecord>(record)));
        return TRUE;
    case ID_GET_ALL_HABITAT_DATA_REQ: OnHabitats(); return TRUE;
    case ID_GET_ONE_HABITAT_DATA_REQ: OnOneHabitat(record); return TRUE;
    case ID_SET_ONE_CLIENT_DATA_REQ: OnClientData(record); return TRUE;
    case ID_GET_ALL_CLIENT_DATA_REQ: OnClients(); return TRUE;
    case ID_SET_AP_DATA_REQ: {
        ApDataRecord device = PipeBody<ApDataRecord>(record);
        device.key[sizeof(device.key) - 1] = 0;
        StoredKeyOfDevice(device.key, device.linkKey, device.linkKeyKnown);
        Reply(ID_SET_AP_DATA_CONF, m_store.SetOneAPData(&device));
        return TRUE;
    }
    case ID_SET_AP_HABITAT_DATA_REQ:
        Reply(ID_SET_AP_HABITAT_DATA_CONF, m_store.SetOneAPHabitatData(&PipeBody<ApHabitatRecord>(record)));
        return TRUE;
    case ID_GET_AP_DATA_REQ: OnDevices(); return TRUE;
    case ID_SET_WINPOS_REQ: Reply(ID_SET_WINPOS_CONF, m_store.SetWndPosEx(body)); return TRUE;
    case ID_GET_WINPOS_REQ: {
        ServiceWindowPosRecord position = {};
        const int result = m_store.GetWndPosEx(&position);
        Reply(ID_GET_WINPOS_CONF, static_cast<uint32_t>(result), &position, sizeof(position));
        return TRUE;
    }
    case ID_DEL_HABITAT_DATA_REQ: {
        char habitat[256] = {};
        std::memcpy(habitat, body, sizeof(habitat) - 1);
        Reply(ID_DEL_HABITAT_DATA_CONF, m_store.DelHabitat(habitat));
        return TRUE;
    }
    default: return FALSE;
    }
}

void CConfigDispatcher::OnOptions(const PipePaket& record, bool set) {
    m_store.InitOption();
    if (!set) {
        OptionSettingsRecord options = {};
        const int result = m_store.GetOption(&options);
        Reply(ID_GET_OPTION_SETTINGS_CONF, static_cast<uint32_t>(result), &options, sizeof(options));
        return;
    }
    int result = m_store.SetOption(&PipeBody<OptionSettingsRecord>(record));
    if (result) result = m_store.ApplyOption();
    Reply(ID_SET_OPTION_SETTINGS_CONF, static_cast<uint32_t>(result));
}

void CConfigDispatcher::SendRemoteData(uint32_t code, bool first) {
    RemoteDataRecord remote = {};
    const int present = (first ? m_store.GetFirstProfile(&remote) : m_store.GetNextProfile(&remote)) ? 1 : 0;
    std::memset(remote.linkKey, 0, sizeof(remote.linkKey));
    Reply(code, static_cast<uint32_t>(present), &remote, sizeof(remote));
}

void CConfigDispatcher::OnRemoteData(const PipePaket& record) {
    RemoteDataRecord remote = PipeBody<RemoteDataRecord>(record);
    remote.key[sizeof(remote.key) - 1] = 0;
    StoredKeyOfRemote(remote.key, remote.linkKey, remote.linkKeyKnown);
    int result = m_store.SetProfile(&remote);
    if (result) result = m_store.ApplyManager();
    Reply(ID_SET_DATA_REMOTE_CONF, static_cast<uint32_t>(result));
}

void CConfigDispatcher::StoredKeyOfRemote(const char* key, uint8_t (&linkKey)[128], uint32_t& known) {
    std::memset(linkKey, 0, sizeof(linkKey));
    known = 0;
    RemoteDataRecord stored = {};
    for (int found = m_store.GetFirstProfile(&stored); found; found = m_store.GetNextProfile(&stored)) {
        if (!SameKey(stored.key, key)) continue;
        std::memcpy(linkKey, stored.linkKey, sizeof(linkKey));
        known = stored.linkKeyKnown;
        return;
    }
}

void CConfigDispatcher::StoredKeyOfDevice(const char* key, uint8_t (&linkKey)[128], uint32_t& known) {
    std::memset(linkKey, 0, sizeof(linkKey));
    known = 0;
    ApDataRecord stored = {};
    std::strncpy(stored.key, key, sizeof(stored.key) - 1);
    if (!m_store.GetOneAPData(&stored)) return;
    std::memcpy(linkKey, stored.linkKey, sizeof(linkKey));
    known = stored.linkKeyKnown;
}

void CConfigDispatcher::OnHabitats() {
    int count = 0;
    const int result = m_store.GetAllHabitatInfo(&count);
    const uint32_t total = count > 0 ? static_cast<uint32_t>(count) : 0;
    Reply(ID_GET_ALL_HABITAT_DATA_CONF, static_cast<uint32_t>(result), &total, sizeof(total));
    char name[255] = {};
    if (!m_store.GetFirstHabitatData(name)) {
        HabitatNameRecord none = {};
        Reply(ID_GET_ALL_HABITAT_DATA_IND, 1, &none, sizeof(none));
        return SendHabitatRecords(0, 0);
    }
    for (uint32_t index = 0;; ++index) {
        SendHabitat(ID_GET_ALL_HABITAT_DATA_IND, name, index + 1 < total ? total - index - 1 : 0);
        if (index + 1 >= total || !m_store.GetNextHabitatData(name)) break;
    }
}

void CConfigDispatcher::OnOneHabitat(const PipePaket& record) {
    SendHabitat(ID_GET_ONE_HABITAT_DATA_CONF, reinterpret_cast<const char*>(record.data.body), 0);
}

void CConfigDispatcher::SendHabitat(uint32_t code, const char* name, uint32_t remaining) {
    HabitatQuery query = {};
    std::memcpy(query.habitat, name, strnlen(name, sizeof(query.habitat) - 1));
    const int found = m_store.GetHabitatInfo(&query);
    HabitatNameRecord habitat = {};
    std::memcpy(habitat.habitat, query.habitat, sizeof(query.habitat));
    habitat.value256 = query.apCount;
    habitat.value260 = query.profileCount;
    habitat.moreFollow = remaining;
    Reply(code, static_cast<uint32_t>(found), &habitat, sizeof(habitat));
    SendHabitatRecords(query.apCount, query.profileCount);
}

void CConfigDispatcher::SendHabitatRecords(uint32_t apCount, uint32_t profileCount) {
    if (apCount == 0) {
        HabitatApRecord none = {};
        Reply(ID_GET_HABITAT_AP_DATA_IND, 1, &none, sizeof(none));
    }
    for (uint32_t i = 0; i < apCount; ++i) {
        HabitatApRecord ap = {};
        const int result = i == 0 ? m_store.GetFirstHabitatAPData(&ap) : m_store.GetNextHabitatAPData(&ap);
        ap.moreFollow = apCount - i - 1;
        Reply(ID_GET_HABITAT_AP_DATA_IND, static_cast<uint32_t>(result), &ap, sizeof(ap));
    }
    if (profileCount == 0) {
        HabitatProfileRecord none = {};
        Reply(ID_GET_HABITAT_PROFILE_DATA_IND, 1, &none, sizeof(none));
    }
    for (uint32_t i = 0; i < profileCount; ++i) {
        HabitatProfileRecord profile = {};
        const int result =
            i == 0 ? m_store.GetFirstHabitatProfileData(&profile) : m_store.GetNextHabitatProfileData(&profile);
        profile.moreFollow = profileCount - i - 1;
        Reply(ID_GET_HABITAT_PROFILE_DATA_IND, static_cast<uint32_t>(result), &profile, sizeof(profile));
    }
}

void CConfigDispatcher::OnClientData(const PipePaket& record) {
    // The adapter's name, reachability and the all-users autostart are the management role's.
    if (!ClientPrivileged()) return Reply(ID_SET_ONE_CLIENT_DATA_CONF, 0);
    ClientDataRecord client = PipeBody<ClientDataRecord>(record);
    client.key[sizeof(client.key) - 1] = 0;
    client.name[sizeof(client.name) - 1] = 0;
    client.currentHabitat[sizeof(client.currentHabitat) - 1] = 0;
    // Adapter 0's registry key takes the settings even when no adapter of that address is
    // present, so that they apply when it comes.
    CServiceRegistry registry;
    ServiceAdapterSettings settings = {};
    if (registry.OpenAdapter(0) == ERROR_SUCCESS) registry.ReadAdapter(settings);
    {
        classlib::CritSecLock lock(m_lock);
        CBtDevice* adapter = AdapterByAddressText(client.key);
        if (adapter) settings = adapter->Settings();
        settings.inquiryScan = client.inquiryScan;
        settings.autoConnect = client.autoConnect;
        settings.passiveConnectMode = client.incomingCall;
        settings.inquiryScanPresent = settings.autoConnectPresent = settings.passiveConnectModePresent = 1;
        if (client.name[0]) {
            SetPipeText(settings.deviceName, client.name);
            settings.namePresent = 1;
        }
        if (client.currentHabitat[0]) {
            SetPipeText(settings.standortName, client.currentHabitat);
            settings.standortNamePresent = 1;
        }
        if (adapter) {
            adapter->Settings() = settings;
            ApplyAdapterSettings(*adapter);
        }
    }
    registry.WriteAdapter(settings);
    Reply(ID_SET_ONE_CLIENT_DATA_CONF, static_cast<uint32_t>(m_store.SetOneClientData(&client)));
}

void CConfigDispatcher::OnClients() {
    int count = 0;
    const int result = m_store.GetAllClientInfo(&count);
    const uint32_t total = count > 0 ? static_cast<uint32_t>(count) : 0;
    Reply(ID_GET_ALL_CLIENT_DATA_CONF, static_cast<uint32_t>(result), &total, sizeof(total));
    char name[255] = {};
    ClientDataRecord client = {};
    if (m_store.GetFirstClientAddr(name)) {
        name[sizeof(name) - 1] = 0;
        const int found = m_store.GetOneClientData(name, &client);
        Reply(ID_GET_ALL_CLIENT_DATA_IND, static_cast<uint32_t>(found), &client, sizeof(client));
        return;
    }
    client.inquiryScan = 1;
    client.autoConnect = 1;
    client.incomingCall = 0;
    Reply(ID_GET_ALL_CLIENT_DATA_IND, 1, &client, sizeof(client));
}

void CConfigDispatcher::OnDevices() {
    int count = 0;
    const int result = m_store.GetAPDataInfo(&count);
    const uint32_t total = count > 0 ? static_cast<uint32_t>(count) : 0;
    Reply(ID_GET_AP_DATA_CONF, static_cast<uint32_t>(result), &total, sizeof(total));
    char key[255] = {};
    if (!m_store.GetFirstAPAddr(key)) {
        ApDataRecord none = {};
        Reply(ID_GET_AP_DATA_IND, 1, &none, sizeof(none));
        return;
    }
    for (uint32_t index = 0;; ++index) {
        key[sizeof(key) - 1] = 0;
        SendDevice(key, index + 1 < total ? total - index - 1 : 0);
        if (index + 1 >= total || !m_store.GetNextAPAddr(key)) break;
    }
}

void CConfigDispatcher::SendDevice(const char* key, uint32_t remaining) {
    int habitats = 0;
    m_store.GetAPHabitatDataInfo(key, &habitats);
    const uint32_t m = habitats > 0 ? static_cast<uint32_t>(habitats) : 0;
    ApDataRecord device = {};
    std::strncpy(device.key, key, sizeof(device.key) - 1);
    const int found = m_store.GetOneAPData(&device);
    std::memset(device.linkKey, 0, sizeof(device.linkKey));
    device.zero2 = m;
    device.moreFollow = remaining;
    Reply(ID_GET_AP_DATA_IND, static_cast<uint32_t>(found), &device, sizeof(device));
    for (uint32_t i = 0; i < m; ++i) {
        ApHabitatRecord habitat = {};
        const int result = i == 0 ? m_store.GetFirstAPHabitatData(&habitat) : m_store.GetNextAPHabitatData(&habitat);
        habitat.moreFollow = m - i - 1;
        Reply(ID_GET_AP_HABITAT_DATA_IND, static_cast<uint32_t>(result), &habitat, sizeof(habitat));
    }
}

void CConfigDispatcher::OnServiceStatusReq(const PipePaket& record) {
    const auto& request = PipeBody<ServiceStatusRequest>(record);
    if (request.detach) return;
    classlib::CritSecLock lock(m_lock);
    BtSvc_ClearClientInfoPending();
    ForgetCheck();
    if (request.attach != 1) return SendServiceStatus(false, true);
    SendServiceStatus(false, false);
    for (const auto& adapter : m_adapters) {
        // One whose management connection is not active yet takes no request: it is announced
        // when the connection becomes active.
        if (adapter->IsRemoved() || !adapter->IsManagementUp()) continue;
        SendDeviceArrived(*adapter);
        for (int i = 0; i < kProfileSlotCount; ++i) {
            const ProfileSlot* slot = adapter->SlotAt(i);
            if (slot->InUse() && slot->active) SendProfileConnectInd(*adapter, *slot);
        }
        ScheduleProfileNameList(adapter->GetManagementConnection());
    }
}

void CConfigDispatcher::SendServiceStatus(bool closing, bool withoutCount) {
    ServiceStatusAnswer answer = {};
    answer.value = closing ? 1 : 0;
    {
        classlib::CritSecLock lock(m_lock);
        answer.adapterCount = withoutCount ? 0 : PresentAdapterCount();
    }
    answer.one8 = 1;
    answer.one16 = 1;
    Reply(ID_SERVICE_STATUS_CONF, 0, &answer, sizeof(answer));
}
