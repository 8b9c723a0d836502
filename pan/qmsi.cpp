#include "pan/qmsi.h"

#include <algorithm>
#include <chrono>

#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "pan/pan_log.h"
#include "platform/base/handle_table.h"

namespace pan {
namespace {

constexpr DWORD kRegisterBufferSize = 0xFFFF;
constexpr DWORD kRegisterConnections = 8;
constexpr DWORD kRegisterBlocks = 32;
constexpr DWORD kRegisterBlockLength = 2048;
constexpr uint32_t kController = 1;
constexpr uint16_t kRejectNoResources = 0x640D;
constexpr uint16_t kProfileNameRefused = 0x6706;
constexpr uint16_t kProfileBusy = 0x6707;
constexpr DWORD kQueueEmpty = 0x1104;
constexpr uint32_t kMessageRoom = 8192;  // the library's message buffer

// A structure's content and length; empty for null.
struct StructView {
    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
};
StructView View(BtStruct s) {
    if (s == nullptr) {
        return {};
    }
    if (s[0] == 0xFF) {
        return {s + 3, static_cast<uint32_t>(s[1] | s[2] << 8)};
    }
    return {s + 1, s[0]};
}

bool ReadAddress(BtStruct s, BdAddr* address) {
    const StructView v = View(s);
    if (v.Length != address->size()) {
        return false;
    }
    std::memcpy(address->data(), v.Data, v.Length);
    return true;
}

bool SamePlci(uint32_t plci, uint32_t id) {
    return plci != 0 && plci != kQmsiGone && (plci & 0xFFFF) == (id & 0xFFFF);
}

bool IsPanProfile(uint16_t p) { return p == 3 || p == 9 || p == 10; }

// Appends a coded structure of `length` content bytes.
void AppendStruct(std::vector<uint8_t>& to, const void* content, size_t length) {
    to.push_back(static_cast<uint8_t>(length));
    const auto* p = static_cast<const uint8_t*>(content);
    to.insert(to.end(), p, p + length);
}
void AppendStruct(std::vector<uint8_t>& to, const std::vector<uint8_t>& content) {
    AppendStruct(to, content.data(), content.size());
}
std::vector<uint8_t> TextStruct(const char* text) {
    std::vector<uint8_t> s;
    AppendStruct(s, text, std::strlen(text));
    return s;
}

}  // namespace

struct QmsiLink::Device {
    XpliDevice* Xdev = nullptr;
    XpliApplication* Appl = nullptr;
    uint16_t ApplId = 0;
    std::thread Receiver;
    std::atomic<bool> Exit{false};
    std::list<QmsiConnection> Records;

    QmsiConnection* ByPlci(uint32_t id) {
        for (QmsiConnection& c : Records) {
            if (SamePlci(c.Plci, id)) {
                return &c;
            }
        }
        return nullptr;
    }
    QmsiConnection* ByMessageNumber(uint16_t number) {
        for (QmsiConnection& c : Records) {
            if (c.MessageNumber == number) {
                return &c;
            }
        }
        return nullptr;
    }
    void Free(const QmsiConnection* c) {
        Records.remove_if([c](const QmsiConnection& r) { return &r == c; });
    }
};

// The messages a handler decided to put: an answer and at most one further request.
struct QmsiLink::Outgoing {
    static constexpr int kMax = 3;
    uint8_t Buffers[kMax][kMessageBuffer];
    int Count = 0;

    void Add(const BtMsgRecord& r) {
        if (Count < kMax && BtMsg_Encode(&r, Buffers[Count], kMessageBuffer) == BT_INFO_SUCCESS) {
            ++Count;
        }
    }
};

QmsiLink::QmsiLink(QmsiEvents& events) : m_events(events) {
    for (uint32_t i = 0; i < kSendBuffers; ++i) {
        m_sendHandles[i] = zeq::RegisterAddress(m_sendBuffers[i]);
    }
    BtMsg_StartUp();
}

QmsiLink::~QmsiLink() {
    Deinit(true);
    for (uint32_t handle : m_sendHandles) {
        zeq::ReleaseHandle(handle);
    }
}

int QmsiLink::KSV_Init() {
    if (m_registration != nullptr) {
        return 0;
    }
    m_registration = XPLI_PNP_ADD_IF_GUID(XPLI_PNP_ID_TO_GUID(1), &QmsiLink::PnpNotificationCallback, this);
    PanTrace(LogInfoQmsi, "KSV_Init: (Called XPLI_PNP_ADD_IF_GUID) hGUID=%p", static_cast<void*>(m_registration));
    return m_registration != nullptr ? 0 : 1;
}

void QmsiLink::KSV_Deinit() {
    if (m_registration == nullptr) {
        return;
    }
    PanTrace(LogInfoQmsi, "KSV_Deinit: (Call XPLI_PNP_REMOVE_IF_GUID) hGUID=%p", static_cast<void*>(m_registration));
    XPLI_PNP_REMOVE_IF_GUID(m_registration);
    m_registration = nullptr;
}

int QmsiLink::PnpNotificationCallback(int event, XpliDevice* device, XpliApplication*, XpliRegistration* registration,
                                      void* context) {
    auto* self = static_cast<QmsiLink*>(context);
    switch (event) {
    case enXPLI_PNP_DEV_ARRIVAL:
        if (self->m_registration == nullptr) {
            self->m_registration = registration;  // devices present are reported before the add returns
        }
        return self->OnArrival(device);
    case enXPLI_PNP_DEV_REMOVE_REQUEST:
        self->OnRemoveRequest(device);
        return 1;
    case enXPLI_PNP_DEV_REMOVED:
        self->FreeDevice(self->Unlink(device));
        return 1;
    default:
        return 1;
    }
}

int QmsiLink::OnArrival(XpliDevice* device) {
    auto d = std::make_unique<Device>();
    d->Xdev = device;
    DWORD applId = 0;
    const DWORD r = XPLI_REGISTER2(device, m_registration, kRegisterBufferSize, kRegisterConnections, kRegisterBlocks,
                                   kRegisterBlockLength, &applId, &d->Appl);
    PanTrace(LogInfoQmsi,
             "PnpNotificationCallback(enXPLI_PNP_DEV_ARRIVAL): (Called XPLI_REGISTER) RetVal(sollte 0 sein)=0x%X, ApplId=0x%X",
             static_cast<unsigned>(r), static_cast<unsigned>(applId));
    if (r != 0) {
        errmsg("PnpNotificationCallback: XPLI_REGISTER2 failed with 0x%X", static_cast<unsigned>(r));
        return 1;
    }
    d->ApplId = static_cast<uint16_t>(applId);
    Device* raw = d.get();
    {
        std::lock_guard lock(m_lock);
        m_devices.push_back(std::move(d));
    }
    try {
        raw->Receiver = std::thread(&QmsiLink::ReceiveThread, this, raw);
    } catch (const std::system_error&) {
        errmsg("PnpNotificationCallback: the receive thread cannot be started");
        FreeDevice(Unlink(device));
        return 1;
    }
    Listen(*raw);
    uint8_t profile[64] = {};
    if (XPLI_GET_PROFILE(device, profile, kController) != 0) {
        return 1;
    }
    BdAddr local;
    std::memcpy(local.data(), profile + 50, local.size());
    m_events.LocalAddress(local);
    return 1;
}

void QmsiLink::Listen(Device& d) {
    // The client listen names each PAN profile it connects from.
    std::vector<uint8_t> client;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> profile = TextStruct(kPanClientName);
        profile.push_back(0);  // no parameters
        AppendStruct(client, profile);
    }
    std::vector<uint8_t> clientInfo;
    AppendStruct(clientInfo, client);

    // The server listen serves the group network: its packet types and service description.
    std::vector<uint8_t> types;
    for (uint16_t t : {0x0800, 0x0806, 0x8863, 0x8864}) {
        types.push_back(static_cast<uint8_t>(t));
        types.push_back(static_cast<uint8_t>(t >> 8));
    }
    std::vector<uint8_t> parameters;
    AppendStruct(parameters, types);
    AppendStruct(parameters, TextStruct("ZEQ PAN Group Ad-hoc Network"));
    parameters.push_back(0);
    parameters.push_back(0);
    std::vector<uint8_t> server = TextStruct("Group Ad-hoc Network");
    AppendStruct(server, parameters);
    std::vector<uint8_t> serverProfiles;
    AppendStruct(serverProfiles, server);
    std::vector<uint8_t> serverInfo;
    AppendStruct(serverInfo, serverProfiles);

    Outgoing out;
    BtMsgRecord r;
    BtMsg_LISTEN_REQ(&r, d.ApplId, NextMessageNumber(), kController, 0, kClientListenMask, 0, clientInfo.data(), 0);
    out.Add(r);
    BtMsg_LISTEN_REQ(&r, d.ApplId, NextMessageNumber(), kController, 0, kServerListenMask, 0, serverInfo.data(), 0);
    out.Add(r);
    Put(d, out);
}

std::unique_ptr<QmsiLink::Device> QmsiLink::Unlink(XpliDevice* device) {
    std::lock_guard lock(m_lock);
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        if ((*it)->Xdev == device) {
            std::unique_ptr<Device> d = std::move(*it);
            m_devices.erase(it);
            m_recordsChanged.notify_all();
            return d;
        }
    }
    return nullptr;
}

void QmsiLink::FreeDevice(std::unique_ptr<Device> d) {
    if (d == nullptr) {
        return;
    }
    d->Records.clear();
    d->Exit = true;
    if (d->Appl != nullptr) {
        PanTrace(LogInfoQmsi, "KSV_FreeDevice: (Called XPLI_RELEASE) hAppl=%p", static_cast<void*>(d->Appl));
        XPLI_RELEASE(d->Appl);  // ends the receive thread's wait
    }
    if (d->Receiver.joinable()) {
        if (d->Receiver.get_id() == std::this_thread::get_id()) {
            d->Receiver.detach();
        } else {
            d->Receiver.join();
        }
    }
}

void QmsiLink::OnRemoveRequest(XpliDevice* device) {
    Device* found = nullptr;
    {
        std::lock_guard lock(m_lock);
        for (auto& d : m_devices) {
            if (d->Xdev == device) {
                found = d.get();
            }
        }
        if (found != nullptr) {
            Outgoing out;
            for (QmsiConnection& c : found->Records) {
                Disconnect(*found, c, out);
            }
            Put(*found, out);
        }
    }
    if (found != nullptr) {
        WaitUntilNoRecords(found);
    }
    FreeDevice(Unlink(device));
}

void QmsiLink::WaitUntilNoRecords(const Device* only) {
    std::unique_lock lock(m_lock);
    m_recordsChanged.wait_for(lock, std::chrono::milliseconds(11 * 500), [&] {
        for (const auto& d : m_devices) {
            if ((only == nullptr || d.get() == only) && !d->Records.empty()) {
                return false;
            }
        }
        return true;
    });
}

void QmsiLink::DisconnectAll() {
    bool any = false;
    {
        std::lock_guard lock(m_lock);
        for (auto& d : m_devices) {
            Outgoing out;
            for (QmsiConnection& c : d->Records) {
                Disconnect(*d, c, out);
                any = true;
            }
            Put(*d, out);
        }
    }
    if (any) {
        WaitUntilNoRecords(nullptr);
    }
}

void QmsiLink::DisconnectPeer(const BdAddr& peer) {
    std::lock_guard lock(m_lock);
    for (auto& d : m_devices) {
        for (QmsiConnection& c : d->Records) {
            if (c.Address == peer) {
                Outgoing out;
                Disconnect(*d, c, out);
                Put(*d, out);
                return;
            }
        }
    }
}

void QmsiLink::Deinit(bool release) {
    DisconnectAll();
    std::list<std::unique_ptr<Device>> devices;
    {
        std::lock_guard lock(m_lock);
        devices.swap(m_devices);
        m_recordsChanged.notify_all();
    }
    for (auto& d : devices) {
        FreeDevice(std::move(d));
    }
    if (release) {
        KSV_Deinit();
    }
}

void QmsiLink::Disconnect(Device& d, QmsiConnection& c, Outgoing& out) {
    BtMsgRecord r;
    switch (c.State) {
    case QmsiState::ConnectConfirmed:
    case QmsiState::Connected:
    case QmsiState::Disconnecting:
        c.MessageNumber = NextMessageNumber();
        BtMsg_DISCONNECT_REQ(&r, d.ApplId, c.MessageNumber, c.Plci, 0);
        out.Add(r);
        PanTrace(LogInfoQmsi, "Qmsi_Disconnect: DISCONNECT_REQ MsgNumber=0x%X", c.MessageNumber);
        break;
    case QmsiState::B3Connecting:
    case QmsiState::B3Active:
        c.MessageNumber = NextMessageNumber();
        BtMsg_DISCONNECT_B3_REQ(&r, d.ApplId, c.MessageNumber, c.Ncci);
        out.Add(r);
        PanTrace(LogInfoQmsi, "Qmsi_Disconnect: DISCONNECT_B3_REQ MsgNumber=0x%X", c.MessageNumber);
        break;
    default:
        break;
    }
}

void QmsiLink::Put(Device& d, Outgoing& out) {
    for (int i = 0; i < out.Count; ++i) {
        const DWORD r = XPLI_PUT_MESSAGE(d.Appl, out.Buffers[i]);
        if (r != 0) {
            PanTrace(LogInfoQmsi, "XPLI_PUT_MESSAGE Error=0x%X", static_cast<unsigned>(r));
        }
    }
    out.Count = 0;
}

void QmsiLink::ReceiveThread(Device* d) {
    PanTrace(LogInfoQmsi, "QmsiThread-Id started");
    for (;;) {
        DWORD r = XPLI_WAIT_FOR_SIGNAL(d->Appl);
        if (d->Exit) {
            return;
        }
        if (r == 0x1009 || r == 0x1109 || r == 0x1101) {
            errmsg("QmsiThreadFunction: Thread Exit (CapiError 0x%X)", static_cast<unsigned>(r));
            m_events.LinkTerminated(r);
            return;
        }
        void* message = nullptr;
        r = XPLI_GET_MESSAGE(d->Appl, &message);
        if (d->Exit) {
            return;
        }
        if (r != 0) {
            if (r == kQueueEmpty) {
                errmsg("QmsiThreadFunction: messagequeue is empty");
            } else {
                errmsg("QmsiThreadFunction: Error: CAPI_GET_CMSG returns 0x%04x  in function Handle_CAPI_Msg",
                       static_cast<unsigned>(r));
            }
            m_events.LinkTerminated(r);
            return;
        }
        BtMsgRecord m;
        if (BtMsg_Decode(&m, static_cast<const uint8_t*>(message), kMessageRoom) != BT_INFO_SUCCESS) {
            errmsg("QmsiThreadFunction: a message that cannot be decoded is dropped");
            continue;
        }
        if (m.Subcommand != BT_CONF && m.Subcommand != BT_IND) {
            errmsg("QmsiThreadFunction: Error: Unknown subcommand in function Handle_CAPI_Msg 0x%X", m.Subcommand);
            m_events.LinkTerminated(r);
            return;
        }
        Outgoing out;
        {
            std::lock_guard lock(m_lock);
            if (m.Subcommand == BT_IND) {
                HandleIndication(*d, m, out);
            } else {
                HandleConfirmation(*d, m, out);
            }
            m_recordsChanged.notify_all();
        }
        Put(*d, out);
    }
}

DWORD QmsiLink::Qmsi_SendData(const BdAddr& peer, uint32_t length, const uint8_t* frame) {
    uint8_t message[64];
    XpliApplication* appl = nullptr;
    {
        std::lock_guard lock(m_lock);
        Device* device = nullptr;
        QmsiConnection* c = Carrying(peer, &device);
        if (c == nullptr || length > kMessageBuffer) {
            return 1;
        }
        const uint32_t buffer = m_nextBuffer;
        std::memcpy(m_sendBuffers[buffer], frame, length);
        BtMsgRecord r;
        BtMsg_DATA_B3_REQ(&r, device->ApplId, NextMessageNumber(), c->Ncci, m_sendHandles[buffer],
                          static_cast<uint16_t>(length), m_dataHandle++);
        if (BtMsg_Encode(&r, message, sizeof message) != BT_INFO_SUCCESS) {
            return 2;
        }
        ++c->OpenConfirmations;
        m_nextBuffer = (buffer + 1) % kSendBuffers;
        appl = device->Appl;
        PanTrace(LogInfoQmsi, "Qmsi_SendData: (Call XPLI_PUT_MESSAGE(DATA_B3_REQ) UseDataBuffer=%u, MsgNumber=0x%X)", buffer,
                 r.MessageNumber);
    }
    const DWORD info = XPLI_PUT_MESSAGE(appl, message);
    if (info != 0) {
        // Refused: no confirmation will come for it.
        std::lock_guard lock(m_lock);
        Device* device = nullptr;
        if (QmsiConnection* c = Carrying(peer, &device); c != nullptr && c->OpenConfirmations > 0) {
            --c->OpenConfirmations;
        }
    }
    return info;
}

QmsiConnection* QmsiLink::Carrying(const BdAddr& peer, Device** device) {
    QmsiConnection* found = nullptr;
    for (auto& d : m_devices) {
        for (QmsiConnection& r : d->Records) {
            if (r.Address == peer && r.State == QmsiState::B3Active) {
                found = &r;
                *device = d.get();
            }
        }
    }
    return found;
}

size_t QmsiLink::DeviceCount() const {
    std::lock_guard lock(m_lock);
    return m_devices.size();
}

size_t QmsiLink::RecordCount() const {
    std::lock_guard lock(m_lock);
    size_t n = 0;
    for (const auto& d : m_devices) {
        n += d->Records.size();
    }
    return n;
}

std::vector<QmsiConnection> QmsiLink::Records() const {
    std::lock_guard lock(m_lock);
    std::vector<QmsiConnection> all;
    for (const auto& d : m_devices) {
        all.insert(all.end(), d->Records.begin(), d->Records.end());
    }
    return all;
}

// ---- Indications

void QmsiLink::HandleIndication(Device& d, const BtMsgRecord& m, Outgoing& out) {
    BtMsgRecord r;
    const uint16_t n = m.MessageNumber;
    QmsiConnection* c = d.ByPlci(m.Address);
    switch (m.Command) {
    case BT_CONNECT: {
        const uint16_t profile = m.ConnectInd.ServiceIndication.Profile;
        if (d.Records.size() >= kMaxRecords) {
            BtMsg_CONNECT_RESP(&r, d.ApplId, n, m.Address, kRejectNoResources, 0, 1, profile);
            out.Add(r);
            return;
        }
        QmsiConnection& fresh = d.Records.emplace_back();
        fresh.Incoming = 1;
        fresh.Plci = m.Address;
        ReadAddress(m.ConnectInd.OriginationDevice.BdAddress, &fresh.Address);
        BtMsg_CONNECT_RESP(&r, d.ApplId, n, m.Address, 0, 0, 1, profile);
        out.Add(r);
        return;
    }
    case BT_CONNECT_ACTIVE:
        BtMsg_CONNECT_ACTIVE_RESP(&r, d.ApplId, n, m.Address);
        out.Add(r);
        if (c == nullptr) {
            c = d.ByMessageNumber(n);
        }
        if (c == nullptr) {
            for (QmsiConnection& x : d.Records) {
                if (x.Plci == 0 && c == nullptr) {
                    c = &x;
                }
            }
        }
        if (c == nullptr) {
            return;
        }
        c->Plci = m.Address;
        ReadAddress(m.ConnectActiveInd.ConnectedDevice.BdAddress, &c->Address);
        c->State = QmsiState::Connected;
        if (c->Incoming == 0) {
            c->MessageNumber = NextMessageNumber();
            BtMsg_CONNECT_B3_REQ(&r, d.ApplId, c->MessageNumber, c->Plci);
            out.Add(r);
        }
        return;
    case BT_DISCONNECT:
        BtMsg_DISCONNECT_RESP(&r, d.ApplId, n, m.Address);
        out.Add(r);
        if (c != nullptr) {
            c->Plci = kQmsiGone;
            if (c->State != QmsiState::None) {
                c->State = QmsiState::None;
                m_events.ConnectionDown(c->Address, m.DisconnectInd.Reason, c->OpenConfirmations);
            }
            d.Free(c);
        }
        return;
    case BT_FACILITY:
        if (m.FacilitySelector == BT_FAC_CONNECT_TO_PROFILE_REQUEST) {
            HandleConnectToProfileRequest(d, m, out);
        } else if (m.FacilitySelector == BT_FAC_DISCONNECT_FROM_PROFILE_REQUEST) {
            BtMsg_FACILITY_RESP_DisconnectFromProfileRequest(&r, d.ApplId, n, m.Address);
            out.Add(r);
            const uint32_t ncci = m.FacDepParams.DisconnectFromProfileRequest.IncomingNCCI;
            for (QmsiConnection& x : d.Records) {
                if (x.Ncci == ncci && ncci != 0 && ncci != kQmsiGone) {
                    Disconnect(d, x, out);
                    break;
                }
            }
        }
        return;
    case BT_CONNECT_B3:
        BtMsg_CONNECT_B3_RESP(&r, d.ApplId, n, m.Address);
        out.Add(r);
        if (c != nullptr) {
            c->Ncci = m.Address;
            c->State = QmsiState::B3Connecting;
        }
        return;
    case BT_CONNECT_B3_ACTIVE:
        BtMsg_CONNECT_B3_ACTIVE_RESP(&r, d.ApplId, n, m.Address);
        out.Add(r);
        if (c != nullptr) {
            c->Ncci = m.Address;
            c->State = QmsiState::B3Active;
            m_events.ConnectionUp(c->Address, c->Incoming);
        }
        return;
    case BT_DISCONNECT_B3:
        BtMsg_DISCONNECT_B3_RESP(&r, d.ApplId, n, m.Address);
        out.Add(r);
        if (c != nullptr) {
            c->Ncci = kQmsiGone;
            c->State = QmsiState::Connected;
            c->MessageNumber = NextMessageNumber();
            BtMsg_DISCONNECT_REQ(&r, d.ApplId, c->MessageNumber, c->Plci, 0);
            out.Add(r);
        }
        return;
    case BT_DATA_B3: {
        if (c != nullptr) {
            const auto* data = static_cast<const uint8_t*>(zeq::ResolveHandle(m.DataB3.Data));
            if (data != nullptr) {
                m_events.DataReceived(c->Address, data, m.DataB3.DataLength);
            }
        }
        BtMsg_DATA_B3_RESP(&r, d.ApplId, n, m.Address, m.DataB3.DataHandle);
        out.Add(r);
        return;
    }
    default:
        return;
    }
}

void QmsiLink::HandleConnectToProfileRequest(Device& d, const BtMsgRecord& m, Outgoing& out) {
    const BtFacConnectToProfileRequest& f = m.FacDepParams.ConnectToProfileRequest;
    const StructView name = View(f.Name);
    uint16_t info = 0;
    if (name.Length != 10 || std::memcmp(name.Data, kPanClientName, 4) != 0) {
        PanTrace(LogInfoQmsi, "QMSI_FACILITY_IND Function=%d Wrong Name", m.FacilitySelector);
        info = kProfileNameRefused;
    } else if (!IsPanProfile(f.Profile)) {
        PanTrace(LogInfoQmsi, "QMSI_FACILITY_IND Function=%d Wrong Profile Number (%d)", m.FacilitySelector, f.Profile);
        info = kProfileNameRefused;
    } else if (std::any_of(d.Records.begin(), d.Records.end(), [](const QmsiConnection& c) { return c.Incoming == 0; })) {
        PanTrace(LogInfoQmsi, "QMSI_FACILITY_IND Function=%d Have already an outgoing connection.", m.FacilitySelector);
        info = kProfileBusy;
    } else if (d.Records.size() >= kMaxRecords) {
        PanTrace(LogInfoQmsi, "QMSI_FACILITY_IND Function=%d Maximum Number of Connections reached.", m.FacilitySelector);
        info = kProfileBusy;
    }
    BtMsgRecord r;
    BtMsg_FACILITY_RESP_ConnectToProfileRequest(&r, d.ApplId, m.MessageNumber, m.Address, f.Profile, f.Name, info);
    out.Add(r);
    if (info != 0) {
        return;
    }
    PanTrace(LogInfoQmsi, "QMSI_FACILITY_IND Function=%d Connect", m.FacilitySelector);
    QmsiConnection& c = d.Records.emplace_back();
    c.Plci = m.Address;
    c.MessageNumber = NextMessageNumber();
    uint8_t called[8] = {0};
    if (ReadAddress(f.BdAddress, &c.Address)) {
        called[0] = 7;
        called[1] = 1;
        std::memcpy(called + 2, c.Address.data(), 6);
    }
    BtMsg_CONNECT_REQ(&r, d.ApplId, c.MessageNumber, kController, called, f.DestinationProfileName, 0, 1, f.Profile);
    out.Add(r);
}

// ---- Confirmations

void QmsiLink::HandleConfirmation(Device& d, const BtMsgRecord& m, Outgoing& out) {
    QmsiConnection* c = d.ByPlci(m.Address);
    if (c == nullptr) {
        c = d.ByMessageNumber(m.MessageNumber);
    }
    if (m.ApplID != d.ApplId) {
        errmsg("HandleConfirmation: ERROR ApplID (0x%04X) is not equal to the ApplID belonging to this channel", m.ApplID);
        return;
    }
    if (c == nullptr) {
        return;
    }
    if (m.Command == BT_DATA_B3) {
        if (c->OpenConfirmations > 0) {
            --c->OpenConfirmations;
            m_events.DataConfirmed();
        }
        return;
    }
    if (m.Info < 0x0100) {
        switch (m.Command) {
        case BT_CONNECT:
            c->Plci = m.Address;
            c->State = QmsiState::ConnectConfirmed;
            break;
        case BT_DISCONNECT:
            c->State = c->Ncci == kQmsiGone ? QmsiState::Disconnected : QmsiState::Disconnecting;
            break;
        case BT_CONNECT_B3:
            c->Ncci = m.Address;
            c->State = QmsiState::B3Connecting;
            break;
        case BT_DISCONNECT_B3:
            c->State = QmsiState::Disconnecting;
            break;
        default:
            break;
        }
        return;
    }
    if (m.Command == BT_CONNECT) {
        // A refused connect leaves nothing behind: the next connect must find no outgoing record.
        c->State = QmsiState::None;
        m_events.ConnectionDown(c->Address, m.Info, c->OpenConfirmations);
        d.Free(c);
    } else if (m.Command == BT_CONNECT_B3 && SamePlci(c->Plci, m.Address)) {
        BtMsgRecord r;
        c->MessageNumber = NextMessageNumber();
        BtMsg_DISCONNECT_REQ(&r, d.ApplId, c->MessageNumber, c->Plci, 0);
        out.Add(r);
    }
}

}  // namespace pan
