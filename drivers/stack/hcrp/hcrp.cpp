// HCRP connections: the list, the three channels of each with their configuration, L2CAP's
// callbacks and the operations of the message interface.
#include "drivers/stack/hcrp/hcrp.h"

#include <cstring>

#include "drivers/stack/hcrp/hcrp_internal.h"
#include "drivers/stack/hcrp/hcrp_pdu.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/rtos/packet_queue.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("hcrp");

constexpr uint32_t kMinControlMtu = 128;
constexpr uint32_t kMinOtherMtu = 48;
constexpr uint32_t kL2capDefaultMtu = 672;  // Bluetooth Core: the MTU of a peer that names none
constexpr uint32_t kFlushInfinite = 0xFFFF;
constexpr uint32_t kContinuation = 1;
constexpr int32_t kMostRejections = -15;  // below it the channel is given up
constexpr uint32_t kConfigRejected = 1;
constexpr uint32_t kConfigResultRejectedParams = 2;
constexpr const char* kQueueNames[] = {"HCRP_CONTROL_SEND", "HCRP_DATA_SEND", "HCRP_NOTIFICATION_SEND"};

struct HcrpLayer {
    HcrpConnection* First;
    PsmRegistration* Registration;
    HcrpOpenCallback Open;
    HcrpClosedCallback Closed;
    L2capQos DefaultFlow;
};
HcrpLayer g_hcrp;

bool ValidKind(uint32_t kind) { return kind >= HCRP_CONTROL && kind <= HCRP_NOTIFICATION; }

// The channel of a kind of a connection in the list; null with 11 or 16 in *result.
HcrpChannel* ChannelOf(HcrpConnection* connection, uint32_t kind, uint32_t* result) {
    HcrpConnection* c = Hcrp_ValidConnection(connection);
    if (c == nullptr || !ValidKind(kind)) {
        *result = c == nullptr ? HCRP_ERR_BAD_CONNECTION : HCRP_ERR_BAD_KIND;
        return nullptr;
    }
    return &Hcrp_Channel(c, kind);
}

HcrpChannel* ByL2capChannel(const L2capChannel* channel) {
    for (HcrpConnection* c = g_hcrp.First; c != nullptr && channel != nullptr; c = c->Next) {
        for (HcrpChannel& ch : c->Channels) {
            if (ch.Channel == channel) {
                return &ch;
            }
        }
    }
    return nullptr;
}

HcrpConnection* NewConnection(const BdAddr& remote, uint32_t* result) {
    const uint32_t maxSdu = L2cap_GetMaxFrameSize();
    if (maxSdu < kMinControlMtu) {
        *result = HCRP_ERR_SMALL_SDU;
        return nullptr;
    }
    auto* c = static_cast<HcrpConnection*>(Os_Calloc(1, sizeof(HcrpConnection)));
    if (c == nullptr) {
        *result = HCRP_ERR_NO_MEMORY;
        return nullptr;
    }
    c->Remote = remote;
    c->Client = 1;
    c->BackoffMs = HCRP_BACKOFF_FIRST_MS;
    for (uint32_t kind = HCRP_CONTROL; kind <= HCRP_NOTIFICATION; ++kind) {
        HcrpChannel& ch = Hcrp_Channel(c, kind);
        ch.Owner = c;
        ch.Kind = kind;
        ch.MinPeerMtu = kind == HCRP_CONTROL ? kMinControlMtu : kMinOtherMtu;
        ch.OutMtu = maxSdu;
        ch.InMtu = maxSdu;
        if (Os_CreateQueue(&ch.SendQueue, kQueueNames[kind - 1], ch.SendRing, HCRP_SEND_WORDS,
                           kOsFixedSize, 1, kOsWaitFifo) != kOsOk) {
            *result = HCRP_ERR_QUEUE;
            Os_Free(c);  // queues over the record's own rings: nothing else to undo
            return nullptr;
        }
    }
    c->Next = g_hcrp.First;
    g_hcrp.First = c;
    return c;
}

void FreeConnection(HcrpConnection* c) {
    for (HcrpConnection** link = &g_hcrp.First; *link != nullptr; link = &(*link)->Next) {
        if (*link == c) {
            *link = c->Next;
            break;
        }
    }
    Os_StopTimer(&c->BackoffTimer);
    for (HcrpChannel& ch : c->Channels) {
        Os_DrainPackets(&ch.SendQueue);
        Os_DeleteQueue(&ch.SendQueue);
    }
    Hcrp_DropTxBuffer(c);
    Os_Free(c);
}

// A record none of whose channels is connected or connecting goes.
void FreeWhenIdle(HcrpConnection* c) {
    for (const HcrpChannel& ch : c->Channels) {
        if (ch.Channel != nullptr) {
            return;
        }
    }
    FreeConnection(c);
}

// The channel is gone: the closed callback hears of it, and the record goes when it was the last.
void ChannelClosed(HcrpChannel& ch, uint32_t reason) {
    HcrpConnection* c = ch.Owner;
    ch.State = HcrpChannelState::Closed;
    ch.Channel = nullptr;
    Os_DrainPackets(&ch.SendQueue);
    if (g_hcrp.Closed != nullptr) {
        g_hcrp.Closed(c, ch.Kind, reason);
    }
    FreeWhenIdle(c);
}

void ChannelOpened(HcrpChannel& ch) {
    ch.State = HcrpChannelState::Open;
    if (g_hcrp.Open != nullptr) {
        g_hcrp.Open(ch.Owner, ch.Kind);
    }
}

bool IsDefaultFlow(const L2capQos* qos) {
    return qos == nullptr || std::memcmp(qos, &g_hcrp.DefaultFlow, sizeof(L2capQos)) == 0;
}

// ---- L2CAP callbacks

void OnConnectCfm(L2capChannel* channel, uint32_t, uint32_t result, uint32_t, uint32_t) {
    HcrpChannel* ch = ByL2capChannel(channel);
    if (ch == nullptr || result == L2CAP_CONN_PENDING || ch->State != HcrpChannelState::Closed) {
        return;
    }
    if (result != L2CAP_CONN_SUCCESS) {
        ChannelClosed(*ch, 0);
        return;
    }
    ch->State = HcrpChannelState::Configuring;
    ch->OwnConfigAccepted = 0;
    ch->PeerConfig = 0;
    if (L2ca_ConfigReq(channel, 0, ch->InMtu, L2CAP_OPTION_ABSENT, nullptr) != L2CAP_OK) {
        ZEQ_TRACE(kTag, "configuration request of channel kind %u failed", ch->Kind);
        ChannelClosed(*ch, HCRP_REASON_OPEN_FAILED);
    }
}

// A configuration of the peer this side cannot take: rejected with the values proposed, or the
// channel given up once the peer insisted too often.
void RejectConfig(HcrpChannel& ch, uint32_t identifier, uint32_t mtu, const L2capQos* qos) {
    if (ch.PeerConfig < kMostRejections) {
        ZEQ_TRACE(kTag, "channel kind %u: the peer's configuration rejected too often", ch.Kind);
        Hcrp_CloseChannel(ch, HCRP_REASON_CONFIG);
        return;
    }
    --ch.PeerConfig;
    L2ca_ConfigRsp(ch.Channel, identifier, 0, kConfigRejected, mtu, kFlushInfinite, qos);
}

void OnConfigInd(L2capChannel* channel, uint32_t identifier, uint32_t flags, uint32_t mtu,
                 uint32_t flushTimeout, const L2capQos* qos) {
    HcrpChannel* ch = ByL2capChannel(channel);
    if (ch == nullptr || ch->State == HcrpChannelState::Closed) {
        return;
    }
    ch->State = HcrpChannelState::Configuring;
    const uint32_t peerMtu = mtu == L2CAP_OPTION_ABSENT ? kL2capDefaultMtu : mtu;
    if (peerMtu < ch->MinPeerMtu) {
        RejectConfig(*ch, identifier, ch->MinPeerMtu, nullptr);
        return;
    }
    if (flushTimeout != L2CAP_OPTION_ABSENT && flushTimeout != kFlushInfinite) {
        RejectConfig(*ch, identifier, peerMtu, nullptr);
        return;
    }
    if (!IsDefaultFlow(qos)) {
        RejectConfig(*ch, identifier, peerMtu, &g_hcrp.DefaultFlow);
        return;
    }
    ch->OutMtu = peerMtu;
    if (L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, mtu, flushTimeout, qos) != L2CAP_OK) {
        Hcrp_CloseChannel(*ch, HCRP_REASON_CONFIG);
        return;
    }
    if ((flags & kContinuation) == 0) {
        ch->PeerConfig = 1;
    }
    if (ch->OwnConfigAccepted != 0 && ch->PeerConfig == 1) {
        ChannelOpened(*ch);
    }
}

void OnConfigCfm(L2capChannel* channel, uint32_t, uint32_t result, uint32_t, uint32_t, const L2capQos*) {
    HcrpChannel* ch = ByL2capChannel(channel);
    if (ch == nullptr || ch->State != HcrpChannelState::Configuring) {
        return;
    }
    if (result != L2CAP_CONF_SUCCESS) {
        Hcrp_CloseChannel(*ch, result == kConfigResultRejectedParams ? HCRP_REASON_QOS : HCRP_REASON_OTHER);
        return;
    }
    ch->OwnConfigAccepted = 1;
    if (ch->PeerConfig == 1) {
        ChannelOpened(*ch);
    }
}

void OnDisconnectInd(L2capChannel* channel, uint32_t identifier, uint32_t) {
    if (HcrpChannel* ch = ByL2capChannel(channel)) {
        ChannelClosed(*ch, 0);
    }
    L2ca_DisconnectRsp(channel, identifier);
}

void OnDisconnectCfm(L2capChannel* channel) {
    if (HcrpChannel* ch = ByL2capChannel(channel)) {
        ChannelClosed(*ch, ch->CloseReason);
    }
}

void OnQosViolationInd(const BdAddr* address) {
    for (HcrpConnection* c = g_hcrp.First; c != nullptr; c = c->Next) {
        if (BdAddr_Equal(c->Remote, *address)) {
            for (HcrpChannel& ch : c->Channels) {
                Hcrp_CloseChannel(ch, HCRP_REASON_QOS);
            }
        }
    }
}

void OnDataInd(L2capChannel* channel, uint32_t length, const uint8_t* data) {
    HcrpChannel* ch = ByL2capChannel(channel);
    if (ch == nullptr || ch->State != HcrpChannelState::Open) {
        return;
    }
    if (ch->Kind == HCRP_CONTROL) {
        Hcrp_ReceiveControl(ch->Owner, data, length);
    } else if (ch->Kind == HCRP_DATA) {
        Hcrp_ReceiveData(ch->Owner, data, length);
    }
}

void OnTransmitPull(L2capChannel* channel, BtPacket** packet) {
    HcrpChannel* ch = ByL2capChannel(channel);
    if (ch == nullptr) {
        return;
    }
    *packet = Os_ReceivePacket(&ch->SendQueue);
    if (*packet == nullptr && ch->Kind == HCRP_DATA) {
        Hcrp_RunSender(ch->Owner);
        *packet = Os_ReceivePacket(&ch->SendQueue);
    }
}

const PsmCallbacks kCallbacks = {
    nullptr,          OnConnectCfm,      OnConfigInd, OnConfigCfm, OnDisconnectInd,
    OnDisconnectCfm,  nullptr,           OnQosViolationInd, OnDataInd, OnTransmitPull,
};

// A length-prefixed structure's contents, within the bytes the caller gave.
const uint8_t* StructContents(const uint8_t* structure, uint16_t* length) {
    *length = 0;
    if (structure == nullptr) {
        return nullptr;
    }
    if (structure[0] != 0xFF) {
        *length = structure[0];
        return structure + 1;
    }
    *length = zeq::ReadLe16(structure + 1);
    return structure + 3;
}

// The request parameters of a control request from its structure; its result (0, 4 or 5).
uint32_t TakeRequestParameters(HcrpConnection* c, uint32_t pduId, const uint8_t* parameters) {
    uint16_t length = 0;
    const uint8_t* p = StructContents(parameters, &length);
    const uint16_t needed = pduId == HCRP_GET_1284_ID ? 8 : pduId == HCRP_REGISTER_NOTIFICATION ? 12 : 0;
    if (length != needed) {
        return HCRP_ERR_NO_MEMORY;
    }
    if (pduId == HCRP_GET_1284_ID) {
        const uint16_t idLength = zeq::ReadLe16(p + 4);
        if (idLength > Hcrp_Channel(c, HCRP_CONTROL).InMtu - 8) {
            return HCRP_ERR_FAILED;
        }
        c->IdStart = zeq::ReadLe16(p);
        c->IdLength = idLength;
    } else if (pduId == HCRP_REGISTER_NOTIFICATION) {
        c->NotifyRegister = p[0];
        c->CallbackContext = zeq::ReadLe32(p + 4);
        c->CallbackTimeout = zeq::ReadLe32(p + 8);
    }
    return HCRP_OK;
}

}  // namespace

HcrpConnection* Hcrp_ValidConnection(HcrpConnection* connection) {
    for (HcrpConnection* c = g_hcrp.First; c != nullptr; c = c->Next) {
        if (c == connection) {
            return c;
        }
    }
    return nullptr;
}

void Hcrp_CloseChannel(HcrpChannel& channel, uint32_t reason) {
    if (channel.Channel == nullptr) {
        return;
    }
    channel.CloseReason = reason;
    channel.State = HcrpChannelState::Closed;
    L2ca_DisconnectReq(channel.Channel);
}

void Hcrp_CloseCreditChannels(HcrpConnection* connection, uint32_t reason) {
    Hcrp_CloseChannel(Hcrp_Channel(connection, HCRP_DATA), reason);
    Hcrp_CloseChannel(Hcrp_Channel(connection, HCRP_CONTROL), reason);
}

uint32_t Hcrp_QueueFrame(HcrpChannel& channel, const uint8_t* frame, uint32_t length, PVOID owner,
                         BtPacketRelease release) {
    if (length > channel.OutMtu) {
        return HCRP_ERR_TOO_LONG;
    }
    BtPacket* packet = Bt_AllocPacket();
    if (packet == nullptr) {
        return HCRP_ERR_NO_MEMORY;
    }
    packet->first = {length, frame};
    if (Os_SendPacket(&channel.SendQueue, packet) != kOsOk) {
        Bt_FreePacket(packet);  // no owner yet: nothing of the caller's is released
        return HCRP_ERR_QUEUE;
    }
    packet->owner = owner;
    packet->release = release;
    L2cap_KickTransmit(channel.Channel);
    return HCRP_OK;
}

void Hcrp_Init() {
    // Best effort, no latency or delay variation asked for.
    g_hcrp.DefaultFlow = {0, 1, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF};
}

uint32_t Hcrp_Register(HcrpOpenCallback open, HcrpClosedCallback closed) {
    PsmRegistration* registration = nullptr;
    if (L2cap_RegisterPsm(L2CAP_PSM_HCRP, kCallbacks, &registration) != L2CAP_OK) {
        return HCRP_ERR_FAILED;  // a registration already there stays as it is
    }
    g_hcrp.Registration = registration;
    g_hcrp.Open = open;
    g_hcrp.Closed = closed;
    return HCRP_OK;
}

void Hcrp_Deregister() {
    // L2CAP frees the channels without callbacks: the records go with them.
    while (g_hcrp.First != nullptr) {
        FreeConnection(g_hcrp.First);
    }
    L2cap_DeregisterPsm(g_hcrp.Registration);
    g_hcrp.Registration = nullptr;
    g_hcrp.Open = nullptr;
    g_hcrp.Closed = nullptr;
}

void Hcrp_Exit() {
    if (g_hcrp.Registration != nullptr) {
        Hcrp_Deregister();
    }
}

uint32_t Hcrp_Connect(HcrpConnection** connection, const BdAddr* remote, uint32_t kind,
                      uint32_t remotePsm, uint32_t dataSize) {
    CStackLockScope lock;
    if (!ValidKind(kind)) {
        return HCRP_ERR_BAD_KIND;
    }
    HcrpConnection* c = *connection;
    const bool created = c == nullptr;
    if (created) {
        uint32_t result = HCRP_OK;
        c = NewConnection(*remote, &result);
        if (c == nullptr) {
            return result;
        }
    } else if (Hcrp_ValidConnection(c) == nullptr) {
        return HCRP_ERR_BAD_CONNECTION;
    }
    HcrpChannel& ch = Hcrp_Channel(c, kind);
    if (ch.Channel != nullptr) {
        return HCRP_ERR_FAILED;
    }
    if (kind == HCRP_DATA) {
        ch.OutMtu = ch.InMtu = c->TxBufferSize = dataSize;
    }
    static constexpr uint8_t kAddressData[1] = {0};
    if (L2ca_ConnectReq(g_hcrp.Registration, &ch.Channel, remotePsm, remote, kind, kAddressData,
                        sizeof kAddressData) != L2CAP_OK) {
        ch.Channel = nullptr;
        if (created) {
            FreeConnection(c);
        }
        return HCRP_ERR_FAILED;
    }
    ch.State = HcrpChannelState::Closed;
    *connection = c;
    return HCRP_OK;
}

uint32_t Hcrp_Disconnect(HcrpConnection* connection, uint32_t kind, uint32_t reason) {
    CStackLockScope lock;
    uint32_t result = HCRP_OK;
    HcrpChannel* ch = ChannelOf(connection, kind, &result);
    if (ch == nullptr) {
        return result;
    }
    if (ch->Channel == nullptr) {
        return HCRP_ERR_FAILED;
    }
    Hcrp_CloseChannel(*ch, reason);
    return HCRP_OK;
}

uint32_t Hcrp_FlushQueue(HcrpConnection* connection, uint32_t kind, HcrpDataReceived dataReceived,
                         uint32_t abandon) {
    CStackLockScope lock;
    uint32_t result = HCRP_OK;
    HcrpChannel* channel = ChannelOf(connection, kind, &result);
    if (channel == nullptr) {
        return result;
    }
    HcrpChannel& ch = *channel;
    HcrpConnection* c = ch.Owner;
    if (abandon != 0) {
        ChannelClosed(ch, 0);
        return HCRP_OK;
    }
    Os_DrainPackets(&ch.SendQueue);
    if (kind == HCRP_DATA) {
        c->DataReceived = dataReceived;
        c->TransmitCredits = 0;
        c->ReceiveCredits = 0;
        c->CreditRequestNeeded = 1;
        c->CreditGrantNeeded = 1;
        Hcrp_RunEngine(c);
    }
    return HCRP_OK;
}

uint32_t Hcrp_SendData(HcrpConnection* connection, HcrpDataSource dataSource) {
    CStackLockScope lock;
    HcrpConnection* c = Hcrp_ValidConnection(connection);
    if (c == nullptr) {
        return HCRP_ERR_BAD_CONNECTION;
    }
    c->DataSource = dataSource;
    L2cap_KickTransmit(Hcrp_Channel(c, HCRP_DATA).Channel);
    return HCRP_OK;
}

uint32_t Hcrp_SendControlRequest(HcrpConnection* connection, uint32_t pduId, const uint8_t* parameters,
                                 uint32_t userValue, HcrpCompletion completion) {
    CStackLockScope lock;
    HcrpConnection* c = Hcrp_ValidConnection(connection);
    if (c == nullptr) {
        return HCRP_ERR_BAD_CONNECTION;
    }
    if (c->PendingPdu != 0) {
        return HCRP_ERR_IN_PROGRESS;
    }
    if (pduId >= HCRP_CREDIT_GRANT && pduId <= HCRP_CREDIT_QUERY) {
        return HCRP_ERR_FLOW_CONTROL_ID;
    }
    if (pduId < HCRP_GET_LPT_STATUS || pduId > HCRP_NOTIFICATION_ALIVE) {
        return HCRP_ERR_BAD_ID;
    }
    const uint32_t result = TakeRequestParameters(c, pduId, parameters);
    if (result != HCRP_OK) {
        return result;
    }
    c->Completion = completion;
    c->UserValue = userValue;
    c->PendingPdu = pduId;
    ++c->Transaction;
    Hcrp_SendPending(c);
    return HCRP_OK;
}

L2capChannel* Hcrp_GetControlChannel(HcrpConnection* connection) {
    CStackLockScope lock;
    HcrpConnection* c = Hcrp_ValidConnection(connection);
    return c != nullptr ? Hcrp_Channel(c, HCRP_CONTROL).Channel : nullptr;
}
