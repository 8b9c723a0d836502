// Incoming channels: the profile layers' callbacks, the passive-connect modes and "DLY_CONN",
// the offer to the listening applications and each layer's refusal; the HCI manager's callbacks.
#include <cstring>
#include <initializer_list>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci_internal.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/stack_utils.h"

namespace {

constexpr uint32_t kRfcRefuse = 1;
constexpr uint32_t kBnepRefuse = 2;
constexpr uint32_t kCmtpRefuse = 1;
constexpr uint32_t kRejectVoice = 0x13;  // HCI: remote user terminated connection
constexpr uint32_t kDeviceClassValid = 0x80000000u;
constexpr uint32_t kRfcChannelMask = 0x7F;  // a channel word's server channel

bool IsRfcommProfilePlciIncoming(uint32_t profileId) {
    switch (profileId) {
        case 2: case 4: case 7: case 13: case 14: case 16: return true;
        default: return false;
    }
}

bool IsBnepProfile(uint32_t profileId) { return profileId == 3 || profileId == 9 || profileId == 10; }

bool Serves(const BtApplRecord* appl, uint32_t profileId) { return (appl->ServerProfiles >> profileId & 1) != 0; }

bool AnotherIsSlave() {
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        const PlciRecord* other = Plci_At(i);
        if (other->InUse != PLCI_FREE && other->ProfileId < 32 && other->Role == 1) {
            return true;
        }
    }
    return false;
}

bool PassiveAccepts(uint32_t profileId, const BdAddr& address) {
    const uint32_t mode = Plci_PassiveMode(profileId);
    uint32_t type = 0;
    switch (mode) {
        case 0: return false;
        case 1: return DevDb_GetLinkKey(address, &type) != nullptr;
        case 2: return DevDb_FindByAddress(address) != nullptr;
        default: return true;
    }
}

void SendConnectInd(const BtApplRecord* appl, const PlciRecord* plci) {
    uint8_t address[1 + 6] = {6};
    std::memcpy(address + 1, plci->RemoteAddress.b, 6);
    uint8_t name[1 + 254];
    name[0] = static_cast<uint8_t>(strnlen(plci->ProfileName, 254));
    std::memcpy(name + 1, plci->ProfileName, name[0]);
    BtMsgRecord record;
    BtMsg_CONNECT_IND(&record, appl->ApplID, static_cast<uint16_t>(Bt_NextId()), plci->Value, address,
                      DevDb_GetName(plci->RemoteAddress), name, static_cast<uint16_t>(plci->ProfileId),
                      static_cast<uint16_t>(plci->Role),
                      DevDb_GetClassOfDevice(plci->RemoteAddress) | kDeviceClassValid);
    Bt_SendToApplication(&record);
}

void AddLinkUser(PlciRecord* plci) {
    HmRecord* command = plci->HciHandle != -1 ? Hm_AllocRecord() : nullptr;
    if (command == nullptr) {
        return;
    }
    std::memset(command, 0, sizeof(*command));
    command->w[HM_W_CODE] = HM_CMD_ADD_LINK_USER;
    command->w[1] = static_cast<uint32_t>(plci->HciHandle);
    if (Hm_Post(command) != 0) {
        Hm_FreeRecord(command);
        return;
    }
    plci->LinkUser = 1;
}

// The local SDP record the remote reached: by server channel for RFCOMM profiles, else by the
// profile's service class; 0 when none.
uint32_t LocalRecord(uint32_t profileId, uint32_t channelNumber) {
    SdpUuid serviceClass{};
    if (IsRfcommProfilePlciIncoming(profileId)) {
        return Sdp_FindRecordByChannel(channelNumber & kRfcChannelMask, &serviceClass);
    }
    const uint32_t uuid = ProfReg_LocalProfileToUuid(profileId);
    return uuid != 0 ? Sdp_FindRecordByClass(Sdp_Uuid16(static_cast<uint16_t>(uuid)), nullptr, 0) : 0;
}

void FillIncoming(PlciRecord* plci, const PlciEvent* event) {
    plci->Step = PLCI_STEP_WAIT_CONNECT_RESP;
    plci->State = PLCI_STATE_INCOMING;
    plci->Outgoing = 0;
    plci->Link = event->Link;
    plci->Channel = event->Channel;
    plci->ChannelNumber = event->ChannelNumber;
    plci->HciHandle = event->Handle;
    plci->FirstPsm = event->Result;
    plci->ProfileId = event->ProfileId;
    plci->RemoteAddress = event->Address;
    if (const HmConnection* link = Hm_FindConnection(event->Handle)) {
        plci->Role = link->Status.Role;
    }
    const char* name = nullptr;
    uint32_t length = 0;
    if (Sdp_GetRecordName(LocalRecord(event->ProfileId, event->ChannelNumber), &name, &length) == 0) {
        length = length < PLCI_PROFILE_NAME_MAX ? length : PLCI_PROFILE_NAME_MAX;
        std::memcpy(plci->ProfileName, name, length);
        plci->ProfileName[length] = '\0';
    }
}

bool HasNccis(const PlciRecord* plci) {
    if (plci->Nccis == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        if (plci->Nccis[i] != nullptr) {
            return true;
        }
    }
    return false;
}

L2capLink* LinkOf(const L2capChannel* channel) { return channel != nullptr ? channel->Link : nullptr; }

}  // namespace

// The PLCI whose channel a profile layer reports closed; null when none holds it.
PlciRecord* Plci_OfChannel(const void* channel, uint32_t channelNumber) {
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        PlciRecord* plci = Plci_At(i);
        if (plci->InUse != PLCI_FREE && plci->Channel == channel && channel != nullptr &&
            (channelNumber == 0 || plci->ChannelNumber == channelNumber)) {
            return plci;
        }
    }
    return nullptr;
}

// A channel that closed before any NCCI took it ends its PLCI (event 3), or lets a release
// that waited for it go on (event 10); with NCCIs the NCCI layer hears of it.
void Plci_ChannelClosed(PlciRecord* plci) {
    if (plci == nullptr || HasNccis(plci)) {
        return;
    }
    if (plci->Step == PLCI_STEP_RELEASING) {
        Plci_QueueRelease(plci);
        return;
    }
    PlciEvent* event = Plci_NewEvent(PLCI_EV_CHANNEL_CLOSED);
    if (event != nullptr) {
        event->Plci = plci->Value;
        event->Link = plci->Link;
        Plci_QueueEvent(event);
    }
}

// ---- Refusal and closing by layer

void Plci_RefuseChannel(uint32_t profileId, void* channel, uint32_t channelNumber) {
    if (channel == nullptr) {
        return;
    }
    if (profileId == 1) {
        Cmtp_AnswerConnect(static_cast<L2capChannel*>(channel), kCmtpRefuse);
    } else if (IsRfcommProfilePlciIncoming(profileId)) {
        Rfc_AcceptDlc(static_cast<RfcMux*>(channel), channelNumber, nullptr, nullptr, nullptr, 0, kRfcRefuse);
    } else if (IsBnepProfile(profileId)) {
        Bnep_AnswerConnect(static_cast<BnepConnection*>(channel), kBnepRefuse);
    }
}

void Plci_CloseChannel(uint32_t profileId, void* channel, uint32_t channelNumber) {
    if (channel == nullptr) {
        return;
    }
    if (profileId == 1) {
        Cmtp_Disconnect(static_cast<L2capChannel*>(channel));
    } else if (IsRfcommProfilePlciIncoming(profileId) || profileId == 5) {
        Rfc_CloseDlc(static_cast<RfcMux*>(channel), channelNumber);
    } else if (IsBnepProfile(profileId)) {
        Bnep_Disconnect(static_cast<BnepConnection*>(channel));
    } else if (profileId == 11) {
        Hcrp_Disconnect(static_cast<HcrpConnection*>(channel), HCRP_CONTROL, 0);
    }
}

uint32_t Plci_LayerReason(uint32_t code, bool bnep) {
    switch (code) {
        case 0: return 0;
        case 1: return 0x6500;
        case 2: return 0x6505;
        case 3: return 0x6502;
        case 4: return 0x6501;
        case 5: return 0x6602;
        case 6: return bnep ? 0x6604 : 0x6601;
        case 7: return bnep ? 0x6601 : 0x66FF;
        case 8: return bnep ? 0x6503 : 0x66FF;
        default: return 0x66FF;
    }
}

// ---- Offers

void Plci_IncomingChannel(L2capLink* link, const BdAddr& address, uint32_t channelNumber, void* channel,
                          uint32_t profileId, uint32_t psm) {
    PlciEvent* event = Plci_NewEvent(PLCI_EV_INCOMING);
    if (event == nullptr) {
        Plci_RefuseChannel(profileId, channel, channelNumber);
        return;
    }
    event->Link = link;
    event->Handle = link != nullptr ? static_cast<int32_t>(link->Handle) : -1;
    event->Address = address;
    event->ChannelNumber = channelNumber;
    event->Channel = channel;
    event->ProfileId = profileId;
    event->Result = psm;
    if (PassiveAccepts(profileId, address)) {
        if (!Plci_QueueEvent(event)) {
            Plci_RefuseChannel(profileId, channel, channelNumber);
        }
        return;
    }
    if (!Bt_IndPassiveConnectMode(profileId, address) || !Plci_QueueDelayed(event)) {
        Plci_FreeEvent(event);
        Plci_RefuseChannel(profileId, channel, channelNumber);
    }
}

void Plci_AnswerPassiveConnect(const BdAddr& address, uint32_t profileId, uint32_t reason) {
    Plci_SweepDelayed(&address, profileId, reason != 0 ? PlciDelayed::Refuse : PlciDelayed::Offer);
}

bool Plci_OfferedTo(const PlciRecord* plci, const BtApplRecord* appl) {
    return plci->Outgoing == 0 && Serves(appl, plci->ProfileId);
}

void Plci_OfferIncoming(PlciEvent* event) {
    if (event->ProfileId == 16 && AnotherIsSlave()) {
        Plci_RefuseChannel(event->ProfileId, event->Channel, event->ChannelNumber);
        Plci_FreeEvent(event);
        return;
    }
    PlciRecord* plci = nullptr;
    bool listened = false;
    for (BtApplRecord* appl = Bt_NextApplInUse(nullptr); appl != nullptr; appl = Bt_NextApplInUse(appl)) {
        if (!Serves(appl, event->ProfileId)) {
            continue;
        }
        listened = true;
        if (plci == nullptr) {
            plci = Plci_Alloc(nullptr);
            if (plci == nullptr) {
                break;
            }
            FillIncoming(plci, event);
        }
        SendConnectInd(appl, plci);
    }
    if (!listened || plci == nullptr) {
        Plci_RefuseChannel(event->ProfileId, event->Channel, event->ChannelNumber);
    } else {
        AddLinkUser(plci);  // once for the PLCI, whoever takes it
    }
    Plci_FreeEvent(event);
}

// ---- The HCI manager's callbacks

uint32_t Plci_AclRequestCallback(const BdAddr& address, uint32_t classOfDevice, uint32_t linkType) {
    if (linkType == 0) {
        return kRejectVoice;  // voice links are opened from this side only
    }
    HmRecord* command = Hm_AllocRecord();
    if (command != nullptr) {
        std::memset(command, 0, sizeof(*command));
        command->w[HM_W_CODE] = HM_CMD_REMOTE_NAME;
        Hm_PutAddress(command, 3, address);
        if (Hm_Post(command) != 0) {
            Hm_FreeRecord(command);
        }
    }
    DevDb_SetClassOfDevice(address, classOfDevice);
    return 0;
}

void Plci_AclLostCallback(HmConnection* link, bool acl, uint32_t reason) {
    if (!acl || link == nullptr) {
        return;
    }
    PlciEvent* event = Plci_NewEvent(PLCI_EV_ACL_LOST);
    if (event != nullptr) {
        event->Address = link->Address;
        event->Handle = link->AclHandle;
        event->Status = 0x6400 + reason;
        Plci_QueueEvent(event);
    }
}

void Plci_RoleChangeCallback(HmConnection* link, uint32_t role) {
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        PlciRecord* plci = Plci_At(i);
        if (plci->InUse != PLCI_FREE && link != nullptr && plci->HciHandle == link->AclHandle &&
            plci->HciHandle != -1) {
            plci->Role = role;
        }
    }
}

// ---- BNEP

int Plci_BnepIncomingCallback(BnepConnection* connection, const BdAddr* remote) {
    for (BtApplRecord* appl = Bt_NextApplInUse(nullptr); appl != nullptr; appl = Bt_NextApplInUse(appl)) {
        for (uint32_t profileId : {10u, 9u, 3u}) {
            if (Serves(appl, profileId)) {
                Plci_IncomingChannel(LinkOf(Bnep_GetL2capChannel(connection)), *remote, 0, connection, profileId,
                                     connection->Psm);
                return 0;
            }
        }
    }
    Bnep_AnswerConnect(connection, kBnepRefuse);
    return 0;
}

int Plci_BnepDisconnectCallback(BnepConnection* connection, uint32_t code) {
    Ncci_LayerDisconnected(connection, 0, Plci_LayerReason(code, true));
    Plci_ChannelClosed(Plci_OfChannel(connection, 0));
    return 0;
}

// ---- HCRP

void Plci_HcrpConnectCallback(HcrpConnection* connection, uint32_t kind) {
    if (kind == HCRP_DATA) {
        Ncci_LayerConnected(connection, 0);
        return;
    }
    PlciRecord* plci = Plci_OfChannel(connection, 0);
    if (plci != nullptr && kind == HCRP_CONTROL) {
        Plci_QueueSimple(PLCI_EV_HCRP_CONNECTED, plci->Value, 0, 0, 0);
    }
}

void Plci_HcrpDisconnectCallback(HcrpConnection* connection, uint32_t kind, uint32_t reason) {
    if (kind == HCRP_DATA) {
        Ncci_LayerDisconnected(connection, 0, Plci_LayerReason(reason, false));
    } else if (kind == HCRP_CONTROL) {
        Plci_ChannelClosed(Plci_OfChannel(connection, 0));
    }
}

// ---- CMTP

int32_t Plci_CmtpConnectCallback(const BdAddr* address, L2capChannel* channel) {
    Plci_IncomingChannel(LinkOf(channel), *address, 0, channel, 1, channel != nullptr ? channel->Psm : 0);
    return -1;  // answered with Cmtp_AnswerConnect
}
