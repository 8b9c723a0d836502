// The stack message layer's incoming side: every confirmation and indication a device's receive
// thread decodes, answered and handed to the manager.
#include <cstring>
#include <string>
#include <vector>

#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/struct_cursor.h"
#include "service/StackLayerState.h"

namespace {

inline constexpr uint32_t kResponseBuffer = 2048;
inline constexpr uint16_t kFailureInfo = 0x100;  // an Info from here on is a failure
inline constexpr size_t kAddressSize = 6;
inline constexpr size_t kKeySize = 16;

// The bytes of a decoded structure, and how many.
StructCursor Contents(BtStruct s) { return StructCursor::Of(s); }

// A structure's text, at most 254 characters.
std::string Text(BtStruct s) {
    const StructCursor c = Contents(s);
    if (!c.Position) return std::string();
    const uint32_t length = c.Left < 254 ? c.Left : 254;
    std::string text(reinterpret_cast<const char*>(c.Position), length);
    return text.substr(0, strnlen(text.c_str(), text.size()));
}

// The six bytes of an address structure; null unless it holds exactly six.
const uint8_t* Address(BtStruct s) {
    const StructCursor c = Contents(s);
    return c.Left == kAddressSize ? c.Position : nullptr;
}

bool IsEmpty(BtStruct s) { return Contents(s).Left == 0; }

template <typename Match>
StackConnection* Find(Match match) {
    classlib::CritSecLock lock(g_stack.connectionLock);
    for (auto* c = static_cast<StackConnection*>(HListFirst(g_stack.connections, HLIST_FIRST)); c;
         c = static_cast<StackConnection*>(HListNext(g_stack.connections)))
        if (match(*c)) return c;
    return nullptr;
}

StackConnection* FindByPlci(XpliDeviceEntry* entry, uint32_t address) {
    return Find([&](const StackConnection& c) {
        return c.device == entry && c.plci != 0 && (c.plci & 0xFFFF) == (address & 0xFFFF);
    });
}

StackConnection* FindByNcci(XpliDeviceEntry* entry, uint32_t address) {
    return Find([&](const StackConnection& c) { return c.device == entry && c.ncci != 0 && c.ncci == address; });
}

StackConnection* FindByNumber(XpliDeviceEntry* entry, uint16_t number) {
    return Find([&](const StackConnection& c) {
        return c.device == entry && c.state == ConnectionState::ConnectSent &&
               static_cast<uint16_t>(c.messageNumber) == number;
    });
}

StackConnection* FindFor(XpliDeviceEntry* entry, const BtMsgRecord& r) {
    switch (r.Command) {
    case BT_CONNECT:
        return r.Subcommand == BT_CONF ? FindByNumber(entry, r.MessageNumber) : nullptr;
    case BT_CONNECT_B3_ACTIVE:
    case BT_DISCONNECT_B3:
    case BT_DATA_B3: return FindByNcci(entry, r.Address);
    case BT_CONNECT_ACTIVE:
    case BT_DISCONNECT:
    case BT_CONNECT_B3:
    case BT_FACILITY: return FindByPlci(entry, r.Address);
    default: return nullptr;
    }
}

bool Send(const BtMsgRecord& record, const StackConnection& c) {
    return BtSvc_PutMessage(record, kResponseBuffer, c.device->application) == 0;
}

void DisconnectPlci(const StackConnection& c) {
    BtMsgRecord req;
    BtMsg_DISCONNECT_REQ(&req, c.device->applId, NewMessageNumber(), c.plci, 0);
    Send(req, c);
}

StackStatistics Statistics(const BtFacStatistic& s, uint32_t info) {
    return StackStatistics{s.SendPwrLevel, s.ReceiveRSSI, s.SigNoiseRat, s.LineQuality, s.RxError, s.TxError,
                           s.RxPakets, s.TxPakets, s.RxBytes, s.TxBytes, s.ConnectionTime, info};
}

// ---- Indications.

void OnConnectActive(const BtMsgRecord& r, StackConnection& c) {
    BtMsgRecord resp;
    BtMsg_CONNECT_ACTIVE_RESP(&resp, r.ApplID, r.MessageNumber, r.Address);
    if (!Send(resp, c)) return;
    c.state = ConnectionState::Active;
    if (c.profile == kManagementProfile) {
        c.active = 1;
        g_stack.manager->OnManagementConnectInd(&c, 0);
    } else if (c.profile == kCheckProfile) {
        c.active = 1;
        g_stack.manager->OnCheckEvent(1, 0);
    } else {
        BtMsgRecord req;
        BtMsg_CONNECT_B3_REQ(&req, c.device->applId, NewMessageNumber(), c.plci);
        Send(req, c);
    }
}

void OnDisconnect(const BtMsgRecord& r, StackConnection& c) {
    BtMsgRecord resp;
    BtMsg_DISCONNECT_RESP(&resp, r.ApplID, r.MessageNumber, r.Address);
    if (!Send(resp, c)) return;
    c.plci = 0;
    c.state = ConnectionState::Idle;
    const uint16_t reason = r.DisconnectInd.Reason;
    if (c.abandoned)
        BtSvc_FreeConnection(&c);
    else if (c.profile == kManagementProfile)
        g_stack.manager->OnManagementDisconnectInd(&c, reason);
    else if (c.profile == kCheckProfile)
        g_stack.manager->OnCheckEvent(6, reason);
    else
        BtSvc_FreeConnection(&c);
}

void OnSdpClient(const BtMsgRecord& r) {
    const BtFacSdpClient& sdp = r.FacDepParams.SdpClient;
    StructCursor entries = Contents(sdp.SdpProfileData);
    StructCursor entry;
    while (!entries.AtEnd() && entries.Struct(&entry)) {
        StructCursor name{nullptr, 0};
        if (!entry.AtEnd() && !entry.Struct(&name)) name = {nullptr, 0};
        // An entry without a name (or an empty one) counts with an empty name.
        const char* text = name.Position ? reinterpret_cast<const char*>(name.Position) : "";
        if (!g_stack.manager->OnCheckService(sdp.Profile, text, strnlen(text, name.Left))) break;
    }
    g_stack.manager->OnCheckEvent(5, r.Info);
}

void OnFacilityInd(const BtMsgRecord& r, StackConnection& c) {
    const BtFacDepParams& p = r.FacDepParams;
    CStackEvents& m = *g_stack.manager;
    switch (r.FacilitySelector) {
    case BT_FAC_SDP_CLIENT: return OnSdpClient(r);
    case BT_FAC_INQUIRY:
        if (const uint8_t* a = Address(p.Inquiry.BdAddress)) m.OnInquiryResult(&c, a, p.Inquiry.DeviceClass);
        return;
    case BT_FAC_INQUIRY_STOP: return m.OnInquiryStopInd(&c, r.Info);
    case BT_FAC_READ_REMOTE_NAME:
        return m.OnRemoteName(&c, p.ReadRemoteName.RemotePLCI, Text(p.ReadRemoteName.RemoteName).c_str(), r.Info);
    case BT_FAC_READ_REMOTE_FEATURES:
        if (r.Info == 0) m.OnCheckFeatures(p.ReadRemoteFeatures.Features, p.ReadRemoteFeatures.Features2);
        return m.OnCheckEvent(3, r.Info);
    case BT_FAC_READ_REMOTE_VERSION:
        if (r.Info == 0)
            m.OnCheckVersion(p.ReadRemoteVersion.LmpVersion, p.ReadRemoteVersion.LmpSubversion,
                             p.ReadRemoteVersion.CompanyID);
        return m.OnCheckEvent(4, r.Info);
    case BT_FAC_REQUEST_PIN:
        if (const uint8_t* a = Address(p.RequestPin.BdAddress)) m.OnPinRequest(&c, a, p.RequestPin.Handle);
        return;
    case BT_FAC_NOTIFY_LINK_KEY: {
        const uint8_t* a = Address(p.NotifyLinkKey.BdAddress);
        const StructCursor key = Contents(p.NotifyLinkKey.LinkKey);
        if (a && (key.Left == 0 || key.Left == kKeySize)) m.OnLinkKey(&c, a, key.Left ? key.Position : nullptr);
        return;
    }
    case BT_FAC_READ_REMOTE_STATISTIC:
        return m.OnRemoteStatistics(&c, p.ReadRemoteStatistic.RemoteSLCI, Statistics(p.ReadRemoteStatistic, r.Info));
    case BT_FAC_PROFILE_CONNECT: {
        const BtFacProfileConnect& pc = p.ProfileConnect;
        const uint8_t* a = Address(pc.BdAddress);
        if (!a) return;
        const std::string remote = Text(pc.RemoteProfileName), device = Text(pc.DeviceName),
                          name = Text(pc.ProfileName);
        return m.OnProfileConnectInd(
            &c, ProfileConnectInd{pc.SLCI, a, pc.Profile, remote.c_str(), device.c_str(), name.c_str(), pc.DeviceClass});
    }
    case BT_FAC_PROFILE_DISCONNECT: {
        const BtFacProfileDisconnect& pd = p.ProfileDisconnect;
        const uint8_t* a = Address(pd.BdAddress);
        if (!a && !IsEmpty(pd.BdAddress)) return;
        const std::string name = Text(pd.ProfileName), remote = Text(pd.RemoteProfileName);
        return m.OnProfileDisconnectInd(
            &c, ProfileDisconnectInd{pd.SLCI, a, pd.Profile, name.c_str(), r.Info, remote.c_str()});
    }
    case BT_FAC_PROFILE_NAME_LIST: return m.ScheduleProfileNameList(&c);
    case BT_FAC_PASSIVE_CONNECT_MODE:
        if (const uint8_t* a = Address(p.PassiveConnectMode.BdAddress))
            m.OnIncomingQuery(&c, p.PassiveConnectMode.Profile, a);
        return;
    default: return;
    }
}

void OnIndication(const BtMsgRecord& r, StackConnection& c) {
    BtMsgRecord resp;
    switch (r.Command) {
    case BT_CONNECT_ACTIVE: return OnConnectActive(r, c);
    case BT_DISCONNECT: return OnDisconnect(r, c);
    case BT_CONNECT_B3:
        c.ncci = r.Address;
        BtMsg_CONNECT_B3_RESP(&resp, r.ApplID, r.MessageNumber, r.Address);
        if (Send(resp, c)) c.state = ConnectionState::B3Connecting;
        return;
    case BT_CONNECT_B3_ACTIVE:
        BtMsg_CONNECT_B3_ACTIVE_RESP(&resp, r.ApplID, r.MessageNumber, r.Address);
        if (!Send(resp, c)) return;
        c.state = ConnectionState::B3Active;
        c.active = 1;
        return;
    case BT_DISCONNECT_B3:
        BtMsg_DISCONNECT_B3_RESP(&resp, r.ApplID, r.MessageNumber, r.Address);
        if (!Send(resp, c)) return;
        c.ncci = 0;
        c.state = ConnectionState::Active;
        return DisconnectPlci(c);
    case BT_DATA_B3:
        BtMsg_DATA_B3_RESP(&resp, r.ApplID, r.MessageNumber, r.Address, r.DataB3.DataHandle);
        Send(resp, c);
        return;
    case BT_FACILITY: return OnFacilityInd(r, c);
    default: return;
    }
}

// ---- Confirmations.

void OnConnectConf(const BtMsgRecord& r, StackConnection& c, bool ok) {
    CStackEvents& m = *g_stack.manager;
    if (ok) {
        c.plci = r.Address;
        c.state = ConnectionState::Confirmed;
        if (c.profile == kManagementProfile) m.OnManagementConnectConf(&c, 0);
        return;
    }
    if (c.profile == kManagementProfile)
        m.OnManagementConnectConf(&c, r.Info);
    else if (c.profile == kCheckProfile)
        m.OnCheckEvent(6, r.Info);
    else
        BtSvc_FreeConnection(&c);
}

void OnChangeLocalName(const BtMsgRecord& r, StackConnection& c, bool ok) {
    bool forClient = false;
    ClientInfoBlock block;
    EnterCriticalSection(&g_stack.stateLock);
    if (g_stack.clientInfoPending && r.MessageNumber == g_stack.clientInfoNumber) {
        forClient = true;
        const std::string name = ok ? Text(r.FacDepParams.ChangeLocalName.Name) : std::string();
        std::memset(g_stack.clientInfo.localName, 0, sizeof(g_stack.clientInfo.localName));
        std::memcpy(g_stack.clientInfo.localName, name.data(), name.size());
        g_stack.clientInfo.info = r.Info;
        g_stack.clientInfoPending = false;
        block = g_stack.clientInfo;
    }
    LeaveCriticalSection(&g_stack.stateLock);
    if (forClient)
        g_stack.manager->OnClientInfoConf(&c, block);
    else
        g_stack.manager->OnLocalNameConf(&c, r.Info, r.MessageNumber,
                                         ok ? Text(r.FacDepParams.ChangeLocalName.Name).c_str() : "");
}

void OnNameListConf(const BtMsgRecord& r, StackConnection& c) {
    std::vector<ProfileNameEntry> complete;
    bool done = false;
    EnterCriticalSection(&g_stack.stateLock);
    switch (g_stack.accumulator.Feed(r.FacilityConfParam)) {
    case ProfileNameAccumulator::Outcome::Complete:
        complete = g_stack.accumulator.Entries();
        g_stack.accumulator.Reset();
        done = true;
        break;
    case ProfileNameAccumulator::Outcome::Malformed:
        StackTrace("profile name list: a malformed entry; the list gathered so far is dropped");
        break;
    default: break;
    }
    LeaveCriticalSection(&g_stack.stateLock);
    if (done) g_stack.manager->OnProfileNameList(&c, complete.data(), static_cast<uint32_t>(complete.size()));
}

void OnDataTestConf(const BtMsgRecord& r, StackConnection& c) {
    EnterCriticalSection(&g_stack.stateLock);
    for (uint32_t kind = 0; kind < 2; ++kind) {
        DataTestState& test = g_stack.dataTests[kind];
        if (!test.busy || test.number != r.MessageNumber) continue;
        test.busy = false;
        const uint32_t value1 = test.value1;
        LeaveCriticalSection(&g_stack.stateLock);
        g_stack.manager->OnDataTestConf(&c, kind, value1, r.Info);
        return;
    }
    LeaveCriticalSection(&g_stack.stateLock);
}

void OnFacilityConf(const BtMsgRecord& r, StackConnection& c, bool ok) {
    CStackEvents& m = *g_stack.manager;
    const BtFacDepParams& p = r.FacDepParams;
    switch (r.FacilitySelector) {
    case BT_FAC_SDP_CLIENT:
        if (!ok) m.OnCheckEvent(5, r.Info);
        return;
    case BT_FAC_SCAN_CONFIGURATION: return m.OnScanConfigConf(&c, r.Info);
    case BT_FAC_INQUIRY: return m.OnInquiryConf(&c, r.Info);
    case BT_FAC_INQUIRY_STOP: return m.OnInquiryStopConf(&c, r.Info);
    case BT_FAC_CHANGE_LOCAL_NAME: return OnChangeLocalName(r, c, ok);
    case BT_FAC_READ_REMOTE_NAME:
    case BT_FAC_READ_REMOTE_FEATURES:
    case BT_FAC_READ_REMOTE_VERSION:
        // Name, features and version: check events 2, 3 and 4.
        if (!ok) m.OnCheckEvent(r.FacilitySelector - BT_FAC_READ_REMOTE_NAME + 2, r.Info);
        return;
    case BT_FAC_READ_LOCAL_STATISTIC:
        return m.OnLocalStatistics(&c, p.ReadLocalStatistic.RemoteSLCI, r.Info,
                                   ok ? Statistics(p.ReadLocalStatistic, r.Info) : StackStatistics{});
    case BT_FAC_READ_REMOTE_STATISTIC: return m.OnRemoteStatisticsConf(&c, r.Info);
    case BT_FAC_PROFILE_CONNECT:
        return m.OnProfileConnectConf(&c, r.Info, ok ? p.ProfileConnect.SLCI : 0, r.MessageNumber);
    case BT_FAC_PROFILE_DISCONNECT: return m.OnProfileDisconnectConf(&c, r.Info, r.MessageNumber);
    case BT_FAC_PROFILE_NAME_LIST:
        if (ok) OnNameListConf(r, c);
        return;
    case BT_FAC_PASSIVE_CONNECT_MODE: return m.OnPassiveConnectModeConf(&c, r.Info);
    case BT_FAC_PROFILE_INFORMATION: return OnDataTestConf(r, c);
    default: return;
    }
}

void OnConfirmation(const BtMsgRecord& r, StackConnection& c) {
    const bool ok = r.Info < kFailureInfo;
    if (!ok) c.lastInfo = r.Info;
    switch (r.Command) {
    case BT_CONNECT: return OnConnectConf(r, c, ok);
    case BT_DISCONNECT:
        if (!ok) return;
        c.state = c.ncci == 0 ? ConnectionState::Disconnected : ConnectionState::B3Ending;
        if (c.profile == kManagementProfile) g_stack.manager->OnManagementDisconnectConf(&c, r.Info);
        return;
    case BT_CONNECT_B3:
        if (!ok) return DisconnectPlci(c);
        c.ncci = r.Address;
        c.state = ConnectionState::B3Connecting;
        return;
    case BT_DISCONNECT_B3:
        if (ok) c.state = ConnectionState::B3Ending;
        return;
    case BT_FACILITY: return OnFacilityConf(r, c, ok);
    default: return;
    }
}

}  // namespace

void BtSvc_HandleMessage(XpliDeviceEntry* entry, const BtMsgRecord& record) {
    if (record.Subcommand != BT_CONF && record.Subcommand != BT_IND) {
        StackTrace("receive thread: subcommand 0x%02X skipped", record.Subcommand);
        return;
    }
    StackConnection* connection = FindFor(entry, record);
    if (!connection) return;
    if (record.Subcommand == BT_CONF)
        OnConfirmation(record, *connection);
    else
        OnIndication(record, *connection);
}
