// The NCCI's channel by profile: opened, accepted, brought up with the NCCI's callbacks, kicked
// to send and closed; the profile layers' data callbacks and CMTP's callbacks.
#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/ncci_internal.h"
#include "drivers/stack/msg/plci_internal.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/rtos/rtos.h"

namespace {

constexpr uint32_t kReasonPassThrough = 0x6503;
constexpr uint32_t kCapiHeader = 8;
constexpr uint32_t kCapiDataLength = 16;  // the u16 data length of a DATA_B3 message
constexpr uint8_t kDataB3 = 0x86;
constexpr uint8_t kReq = 0x80;
constexpr uint8_t kInd = 0x82;

RfcMux* MuxOf(const NcciRecord* ncci) { return static_cast<RfcMux*>(ncci->Channel); }
uint32_t WordOf(const NcciRecord* ncci) { return ncci->Plci->ChannelNumber; }
BnepConnection* BnepOf(const NcciRecord* ncci) { return static_cast<BnepConnection*>(ncci->Channel); }
HcrpConnection* HcrpOf(const NcciRecord* ncci) { return static_cast<HcrpConnection*>(ncci->Channel); }
HcipState* HcipOf(const NcciRecord* ncci) { return static_cast<HcipState*>(ncci->Channel); }
L2capChannel* CmtpChannelOf(const NcciRecord* ncci) { return static_cast<L2capChannel*>(ncci->Channel); }
L2capLink* LinkOf(const L2capChannel* channel) { return channel != nullptr ? channel->Link : nullptr; }

// ---- The profile layers' data callbacks

void RfcReceived(RfcMux* mux, uint32_t word, const uint8_t* data, uint32_t length) {
    Ncci_Received(Ncci_FindByChannelNumber(mux, word), data, length);
}

void RfcSignals(RfcMux* mux, uint32_t word, uint32_t signals) {
    if (const NcciRecord* ncci = Ncci_FindByChannelNumber(mux, word)) {
        Ncci_QueueSimple(NCCI_EV_MODEM_STATUS, ncci->Value, signals);
    }
}

uint32_t RfcSource(RfcMux* mux, uint32_t word, uint8_t* buffer) {
    return Ncci_TakeTxData(Ncci_FindByChannelNumber(mux, word), buffer);
}

void BnepReceived(BnepConnection* connection, const uint8_t* frame, uint32_t length) {
    Ncci_Received(Ncci_FindByChannel(connection), frame, length);
}

uint32_t BnepSource(BnepConnection* connection, uint8_t* buffer) {
    return Ncci_TakeTxData(Ncci_FindByChannel(connection), buffer);
}

void HcrpReceived(HcrpConnection* connection, const uint8_t* data, uint32_t length) {
    Ncci_Received(Ncci_FindByChannel(connection), data, length);
}

uint32_t HcrpSource(HcrpConnection* connection, uint8_t* buffer) {
    return Ncci_TakeTxData(Ncci_FindByChannel(connection), buffer);
}

void HcipReceived(HcipState* state, const uint8_t* packet, uint32_t length) {
    Ncci_Received(Ncci_FindByChannel(state), packet, length);
}

uint32_t HcipPull(HcipState* state, uint8_t* buffer) { return Ncci_TakeTxData(Ncci_FindByChannel(state), buffer); }

// ---- CMTP: whole CAPI messages

void CmtpMessageReceived(uint8_t* message, L2capChannel* channel) {
    Ncci_Received(Ncci_FindByLink(LinkOf(channel)), message, Ncci_CmtpMessageLength(message, 0xFFFFFFFFu));
    Os_Free(message);
}

void CmtpConnected(L2capChannel* channel) { Ncci_LayerConnected(channel, 0); }

void CmtpLinkEvent(L2capChannel* channel, uint32_t kind, uint32_t cause) {
    const uint32_t reason = Bt_MapDisconnectReason(kind, cause);
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        NcciRecord* ncci = Ncci_At(i);
        if (ncci != nullptr && ncci->InUse == NCCI_IN_USE && ncci->Channel == channel && Ncci_ProfileOf(ncci) == 1) {
            Cmtp_DeleteSession(static_cast<CmtpSession*>(ncci->Session));
            ncci->Session = nullptr;
            Ncci_QueueSimple(NCCI_EV_DISCONNECTED, ncci->Value, reason);
        }
    }
    Plci_ChannelClosed(Plci_OfChannel(channel, 0));
}

const CmtpCallbacks kCmtpCallbacks = {
    CmtpMessageReceived,
    [](void* buffer) { Os_Free(buffer); },
    [](uint32_t size) { return Os_Alloc(size); },
    Plci_CmtpConnectCallback,
    CmtpConnected,
    CmtpLinkEvent,
    nullptr,
};

void CmtpSendQueued(NcciRecord* ncci) {
    for (;;) {
        auto* buffer = static_cast<uint8_t*>(Os_Alloc(NCCI_CMTP_BUFFER));
        const uint32_t length = buffer != nullptr ? Ncci_TakeTxData(ncci, buffer) : 0;
        if (length == 0) {
            Os_Free(buffer);
            return;
        }
        Cmtp_SendMessage(static_cast<CmtpSession*>(ncci->Session), buffer);
    }
}

// Another NCCI of the PLCI whose CMTP link came up or is coming up: its link is shared.
const NcciRecord* CmtpLinkOwner(const NcciRecord* ncci) {
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        const NcciRecord* other = Ncci_At(i);
        if (other != nullptr && other != ncci && other->InUse == NCCI_IN_USE && other->Plci == ncci->Plci &&
            other->State != NCCI_STATE_NONE && other->Channel != nullptr) {
            return other;
        }
    }
    return nullptr;
}

bool CmtpShared(const NcciRecord* ncci) {
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        const NcciRecord* other = Ncci_At(i);
        if (other != nullptr && other != ncci && other->InUse == NCCI_IN_USE && Ncci_ProfileOf(other) == 1 &&
            other->Channel == ncci->Channel && other->ClosingShared == 0) {
            return true;
        }
    }
    return false;
}

bool OpenCmtp(NcciRecord* ncci, uint32_t* reason) {
    if (const NcciRecord* owner = CmtpLinkOwner(ncci)) {
        ncci->Link = owner->Link;
        ncci->Channel = owner->Channel;
        ncci->SharedLink = 1;
        Ncci_ChannelUp(ncci);
        return true;
    }
    L2capChannel* channel = nullptr;
    const uint32_t result = Cmtp_Connect(&ncci->Plci->RemoteAddress, ncci->Plci->FirstPsm, nullptr, 0, &channel);
    if (result != 0 || channel == nullptr) {
        *reason = Bt_MapL2capResult(result);
        return false;
    }
    ncci->Channel = channel;
    ncci->Link = LinkOf(channel);
    return true;
}

bool OpenRfcomm(NcciRecord* ncci, uint32_t* reason) {
    PlciRecord* plci = ncci->Plci;
    uint32_t word = plci->ChannelNumber;
    uint32_t status = 0;
    RfcMux* mux = Rfc_Connect(&plci->RemoteAddress, &word, &status);
    if (mux == nullptr) {
        *reason = Bt_MapL2capResult(status);
        return false;
    }
    plci->ChannelNumber = word;
    ncci->Channel = mux;
    ncci->Link = LinkOf(Rfc_GetL2capChannel(mux));
    return true;
}

bool OpenBnep(NcciRecord* ncci, uint32_t* reason) {
    const uint32_t profileId = Ncci_ProfileOf(ncci);
    const uint32_t role = profileId == 3 ? 0 : profileId == 9 ? 2 : 1;
    uint32_t status = 0;
    BnepConnection* connection = Bnep_Connect(&ncci->Plci->RemoteAddress, nullptr, 0, &status, role);
    if (connection == nullptr) {
        *reason = Bt_MapL2capResult(status);
        return false;
    }
    ncci->Channel = connection;
    ncci->Link = LinkOf(Bnep_GetL2capChannel(connection));
    return true;
}

bool OpenHeadset(NcciRecord* ncci) {
    PlciRecord* plci = ncci->Plci;
    uint32_t word = plci->ChannelNumber;
    RfcMux* mux = Hs_Connect(plci->RemoteAddress, &word);
    if (mux == nullptr) {
        return false;
    }
    plci->ChannelNumber = word;
    ncci->Channel = mux;
    return true;
}

bool OpenHcrp(NcciRecord* ncci, uint32_t* reason) {
    PlciRecord* plci = ncci->Plci;
    auto* connection = static_cast<HcrpConnection*>(plci->Channel);
    if (connection == nullptr ||
        Hcrp_Connect(&connection, &plci->RemoteAddress, HCRP_DATA, plci->SecondPsm, ncci->BlockSize) != HCRP_OK) {
        *reason = 0;
        return false;
    }
    ncci->Channel = connection;
    ncci->Link = plci->Link;
    return true;
}

}  // namespace

uint32_t Ncci_CmtpMessageLength(const uint8_t* message, uint32_t available) {
    if (available < kCapiHeader) {
        return 0;
    }
    const uint32_t length = message[0] | message[1] << 8;
    const bool data = message[4] == kDataB3 && (message[5] == kReq || message[5] == kInd);
    if (length < kCapiHeader || length > available || (data && length < kCapiDataLength + 2)) {
        return 0;
    }
    const uint32_t whole = data ? length + (message[kCapiDataLength] | message[kCapiDataLength + 1] << 8) : length;
    return whole <= available ? whole : 0;
}

const CmtpCallbacks& Msg_CmtpCallbacks() { return kCmtpCallbacks; }

uint32_t Bt_MapL2capResult(uint32_t result) {
    switch (result) {
        case 0: return 0x6500;
        case 0x1000: case 0x1002: case 0x1005: case 0x1008: case 0x1009: case 0x100A: case 0x100B:
        case 0x100C: case 0x1010: case 0x1011: return 0x6601;
        case 0x1001: case 0x1003: case 0x1004: case 0x1006: case 0x1007: case 0x1012: case 0x1013: return 0x6503;
        default: return 0x66FF;
    }
}

uint32_t Bt_MapDisconnectReason(uint32_t kind, uint32_t cause) {
    switch (kind) {
        case 0: return 0;
        case 1: return 0x6501;
        case 2: return 0x6502;
        case 3: return 0x6503;
        case 4: return 0x6604;
        case 7:
            if (cause == 0x13 || cause == 0x16) {
                return 0;
            }
            [[fallthrough]];
        case 9: return cause == 0 ? 0 : 0x6400 + cause;
        default: return 0x66FF;
    }
}

bool Ncci_OpenChannel(NcciRecord* ncci, uint32_t* reason) {
    const uint32_t profileId = Ncci_ProfileOf(ncci);
    *reason = 0;
    if (profileId == 1) {
        return OpenCmtp(ncci, reason);
    }
    if (Ncci_IsRfcomm(profileId)) {
        return OpenRfcomm(ncci, reason);
    }
    if (Ncci_IsBnep(profileId)) {
        return OpenBnep(ncci, reason);
    }
    switch (profileId) {
        case 7: return OpenHeadset(ncci);
        case 11: return OpenHcrp(ncci, reason);
        case BT_PROFILE_HCI_PASSTHROUGH:
            // Raw mode comes with the entered callback.
            ncci->Channel = Hcip_Enter();
            *reason = kReasonPassThrough;
            return ncci->Channel != nullptr;
        default: return false;
    }
}

void Ncci_AcceptChannel(NcciRecord* ncci) {
    const uint32_t profileId = Ncci_ProfileOf(ncci);
    if (profileId == 1) {
        Cmtp_AnswerConnect(CmtpChannelOf(ncci), 0);
    } else if (Ncci_IsRfcomm(profileId) || profileId == 11) {
        Ncci_ChannelUp(ncci);
    } else if (Ncci_IsBnep(profileId)) {
        Bnep_AnswerConnect(BnepOf(ncci), 0);
    } else if ((profileId == 7 || profileId == 16) && Hs_AudioConnected(MuxOf(ncci), WordOf(ncci))) {
        // The audio link came up while the offer waited for its answer: its report found no
        // NCCI connecting.
        Ncci_ChannelUp(ncci);
    }
}

void Ncci_ChannelUp(NcciRecord* ncci) {
    const uint32_t profileId = Ncci_ProfileOf(ncci);
    if (profileId == 1) {
        ncci->Session = Cmtp_CreateSession(CmtpChannelOf(ncci));
    } else if (Ncci_IsRfcomm(profileId)) {
        Rfc_AcceptDlc(MuxOf(ncci), WordOf(ncci), RfcReceived, RfcSignals, RfcSource, ncci->BlockSize, 0);
    } else if (Ncci_IsBnep(profileId)) {
        Bnep_SetCallbacks(BnepOf(ncci), BnepReceived, BnepSource, NCCI_BNEP_LIMIT, 0);
    } else if (profileId == 11) {
        Hcrp_FlushQueue(HcrpOf(ncci), HCRP_DATA, HcrpReceived, 0);
    } else if (profileId == BT_PROFILE_HCI_PASSTHROUGH) {
        Hcip_Start(HcipOf(ncci), HcipReceived, HcipPull);
    }
    Ncci_QueueSimple(NCCI_EV_CONNECTED, ncci->Value, 0);
}

// A layer object may carry several NCCIs (BNEP answers a second connect with the connection it
// has): each hears of it.
bool Ncci_LayerConnected(const void* channel, uint32_t channelNumber) {
    bool any = false;
    for (NcciRecord* ncci = Ncci_NextOnChannel(nullptr, channel, channelNumber); ncci != nullptr;
         ncci = Ncci_NextOnChannel(ncci, channel, channelNumber)) {
        if (ncci->State == NCCI_STATE_CONNECTING) {
            Ncci_ChannelUp(ncci);
            any = true;
        }
    }
    return any;
}

void Ncci_LayerDisconnected(const void* channel, uint32_t channelNumber, uint32_t reason) {
    for (const NcciRecord* ncci = Ncci_NextOnChannel(nullptr, channel, channelNumber); ncci != nullptr;
         ncci = Ncci_NextOnChannel(ncci, channel, channelNumber)) {
        Ncci_QueueSimple(NCCI_EV_DISCONNECTED, ncci->Value, reason);
    }
}

bool Ncci_CloseChannel(NcciRecord* ncci) {
    const uint32_t profileId = Ncci_ProfileOf(ncci);
    if (profileId == 1) {
        Cmtp_DeleteSession(static_cast<CmtpSession*>(ncci->Session));
        ncci->Session = nullptr;
        if (CmtpShared(ncci)) {
            ncci->ClosingShared = 1;
            Ncci_QueueSimple(NCCI_EV_DISCONNECTED, ncci->Value, 0);
        } else {
            Cmtp_Disconnect(CmtpChannelOf(ncci));
        }
        return true;
    }
    if (Ncci_IsRfcomm(profileId)) {
        Rfc_CloseDlc(MuxOf(ncci), WordOf(ncci));
        return true;
    }
    if (Ncci_IsBnep(profileId)) {
        Bnep_Disconnect(BnepOf(ncci));
        return true;
    }
    switch (profileId) {
        case 7:
        case 16: Hs_ReleaseAudio(MuxOf(ncci), WordOf(ncci)); return true;
        case 11: Hcrp_Disconnect(HcrpOf(ncci), HCRP_DATA, 0); return true;
        case BT_PROFILE_HCI_PASSTHROUGH: Hcip_Leave(HcipOf(ncci)); return true;
        default: return false;
    }
}

void Ncci_StartSend(NcciRecord* ncci) {
    const uint32_t profileId = Ncci_ProfileOf(ncci);
    if (profileId == 1) {
        CmtpSendQueued(ncci);
    } else if (Ncci_IsRfcomm(profileId)) {
        Rfc_KickDlc(MuxOf(ncci), WordOf(ncci));
    } else if (Ncci_IsBnep(profileId)) {
        Bnep_Kick(BnepOf(ncci));
    } else if (profileId == 11) {
        Hcrp_SendData(HcrpOf(ncci), HcrpSource);
    } else if (profileId == 7 || profileId == 16) {
        Hs_DataReady(MuxOf(ncci), WordOf(ncci));
    } else if (profileId == BT_PROFILE_HCI_PASSTHROUGH) {
        Hcip_RequestSend(HcipOf(ncci));
    }
}

void Ncci_ReleaseHold(NcciRecord* ncci, bool on) {
    if (Ncci_IsRfcomm(Ncci_ProfileOf(ncci))) {
        Rfc_HoldReceive(MuxOf(ncci), WordOf(ncci), on ? 1 : 0);
    }
}

// ---- The HCI pass-through's answers

void Ncci_HcipEntered(void*, HcipState* state) { Ncci_LayerConnected(state, 0); }

// Raw mode left, or never entered: the NCCI waiting for it failed to start.
void Ncci_HcipLeft(void*, HcipState* state) {
    if (const NcciRecord* ncci = Ncci_FindByChannel(state)) {
        Ncci_QueueSimple(NCCI_EV_DISCONNECTED, ncci->Value,
                         ncci->State == NCCI_STATE_CONNECTING ? kReasonPassThrough : 0);
    }
}

// ---- The message interface's BNEP callback for a connection that came up

int Plci_BnepConnectedCallback(BnepConnection* connection, uint32_t) {
    if (!Ncci_LayerConnected(connection, 0)) {
        Bnep_SetCallbacks(connection, nullptr, nullptr, 0, 1);  // it carries nothing
    }
    return 0;
}
