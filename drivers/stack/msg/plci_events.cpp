// The PLCI event processor: one event per call, found by its PLCI and run by the row of the step
// table for the PLCI's step and the event's kind.
#include <cstring>

#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_setup.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci_internal.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/sdp_manager.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/stack_utils.h"
#include "drivers/stack/stack_variant.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kPlciEventsTag("plci");

constexpr uint32_t kInfoServiceNotFound = 0x6605;
constexpr uint32_t kInfoHeadsetRefused = 0x670A;
constexpr uint32_t kInfoRoleConflict = 0x6702;
constexpr uint32_t kInfoNoStatus = 0x68FF;
constexpr uint32_t kInfoHciBase = 0x6400;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
constexpr uint32_t kFirstSetupPolicy = 0x20A68;  // multi-slot, data types tolerated, name,
                                                 // authentication, encryption and key change tolerated

bool IsRfcommProfile(uint32_t profileId) {
    switch (profileId) {
        case 2: case 4: case 5: case 7: case 13: case 14: case 16: return true;
        default: return false;
    }
}

bool IsHeadset(uint32_t profileId) { return profileId == 7 || profileId == 16; }

// The service class an outgoing connection searches the remote for; 0 for none.
uint32_t SearchClass(uint32_t profileId) {
    switch (profileId) {
        case 1: return 0x1128;
        case 2: return 0x1103;
        case 3: return 0x1115;
        case 4: return 0x1101;
        case 7: return 0x1108;
        case 9: return 0x1117;
        case 10: return 0x1116;
        case 11: return 0x1126;
        case 13: return 0x1105;
        case 14: return 0x1106;
        default: return 0;
    }
}

bool AnyPlciOf(uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        const PlciRecord* other = Plci_At(i);
        if (other->InUse != PLCI_FREE && (other->ProfileId == a || other->ProfileId == b)) {
            return true;
        }
    }
    return false;
}

// Another PLCI in use of a profile below 32 whose link this side serves as slave.
bool AnotherIsSlave(const PlciRecord* plci) {
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        const PlciRecord* other = Plci_At(i);
        if (other != plci && other->InUse != PLCI_FREE && other->ProfileId < 32 && other->Role == 1) {
            return true;
        }
    }
    return false;
}

// Roles 3, 4 want this side master on the link, 5, 6 slave: every other connection to the
// device must already have that role.
bool RoleConflict(const PlciRecord* plci) {
    const uint32_t want = plci->RoleRequested == 3 || plci->RoleRequested == 4   ? 0
                          : plci->RoleRequested == 5 || plci->RoleRequested == 6 ? 1
                                                                                 : 2;
    if (want == 2) {
        return false;
    }
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        const PlciRecord* other = Plci_At(i);
        if (other != plci && other->InUse != PLCI_FREE && other->ProfileId != BT_PROFILE_MANAGEMENT &&
            other->Step != PLCI_STEP_NEW && BdAddr_Equal(other->RemoteAddress, plci->RemoteAddress) &&
            other->Role != want) {
            return true;
        }
    }
    return false;
}

// ---- Messages

void SendDisconnectInd(PlciRecord* plci, uint32_t reason) {
    if (!Plci_OwnerInUse(plci)) {
        return;
    }
    BtMsgRecord record;
    BtMsg_DISCONNECT_IND(&record, plci->Owner->ApplID, static_cast<uint16_t>(Bt_NextId()), plci->Value,
                         static_cast<uint16_t>(reason));
    Bt_SendToApplication(&record);
}

void SendConnectActiveInd(PlciRecord* plci) {
    if (!Plci_OwnerInUse(plci)) {
        return;
    }
    uint8_t address[1 + 6] = {6};
    std::memcpy(address + 1, plci->RemoteAddress.b, 6);
    const uint8_t* deviceName = DevDb_GetName(plci->RemoteAddress);
    uint8_t name[1 + 254];
    name[0] = static_cast<uint8_t>(strnlen(plci->ProfileName, 254));
    std::memcpy(name + 1, plci->ProfileName, name[0]);
    BtMsgRecord record;
    BtMsg_CONNECT_ACTIVE_IND(&record, plci->Owner->ApplID, static_cast<uint16_t>(Bt_NextId()), plci->Value,
                             address, deviceName, name, static_cast<uint16_t>(plci->SecurityAttribute));
    Bt_SendToApplication(&record);
}

void GoActive(PlciRecord* plci) {
    plci->Step = PLCI_STEP_CONNECTED;
    plci->State = PLCI_STATE_ACTIVE;
    SendConnectActiveInd(plci);
}

// ---- The HCI manager's commands and their completions

HmRecord* NewCommand(uint32_t code, HmCompletion completion, uint32_t user) {
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        return nullptr;
    }
    std::memset(command, 0, sizeof(*command));
    command->w[HM_W_CODE] = code;
    command->w[HM_W_COMPLETION] = completion != nullptr ? Hm_CompletionWord(completion) : 0;
    command->w[HM_W_USER] = user;
    return command;
}

bool Post(HmRecord* command) {
    if (command != nullptr && Hm_Post(command) == 0) {
        return true;
    }
    if (command != nullptr) {
        Hm_FreeRecord(command);
    }
    return false;
}

// Completion of command 3: address, ACL handle or -1, link type, class, status, user word.
// Queues a completion of the PLCI's link as its event (value: the handle and the flag word). Lost,
// the PLCI would wait for ever (its application may be gone): without a block it waits on the
// record.
void QueueCompletion(uint32_t kind, uint32_t plciValue, uint32_t result, uint32_t status, uint32_t value) {
    PlciEvent* event = Plci_NewEvent(kind);
    if (event != nullptr) {
        event->Plci = plciValue;
        event->Result = result;
        event->Status = status;
        event->Handle = static_cast<int32_t>(value);
        event->Flag = value;
        if (Plci_QueueEvent(event)) {
            return;
        }
    }
    if (PlciRecord* plci = Plci_FindByValue(plciValue)) {
        plci->CompletionDue = kind;
        plci->CompletionResult = result;
        plci->CompletionStatus = status;
        plci->CompletionValue = value;
    }
}

// Completion of command 3: address, handle, link type, class, status, user word.
void AclCreated(const uint32_t* values, uint32_t count) {
    if (count >= 7) {
        QueueCompletion(PLCI_EV_ACL_RESULT, values[6], values[4], values[5], values[2]);
    }
}

// Completion of command 2: address, handle, class, status, the six link status words, name, user
// word. The flag word read here is the link status's role.
void SetupDone(const uint32_t* values, uint32_t count) {
    if (count >= 13) {
        QueueCompletion(PLCI_EV_SETUP_RESULT, values[12], values[3], values[4], values[9]);
    }
}

// Completion of command 4: address, handle, class, status, user word.
void AclReleased(const uint32_t* values, uint32_t count) {
    if (count >= 6) {
        QueueCompletion(PLCI_EV_ACL_RELEASED, values[5], values[3], values[4], 0);
    }
}

void CreateAcl(PlciRecord* plci) {
    HmRecord* command = NewCommand(HM_CMD_CONNECT, AclCreated, plci->Value);
    if (command != nullptr) {
        Hm_PutAddress(command, 3, plci->RemoteAddress);
        command->w[5] = 0;
        command->w[6] = plci->PageScanRepetitionMode;
        command->w[7] = 1;  // ACL
    }
    if (!Post(command)) {
        Plci_QueueSimple(PLCI_EV_ACL_RESULT, plci->Value, HM_CLASS_NO_CONNECTION_RECORD, 0, 0);
        return;
    }
    plci->LinkUser = 1;
}

void SetUpLink(PlciRecord* plci, bool outgoing, uint32_t timeout) {
    HmRecord* command = NewCommand(HM_CMD_LINK_SETUP, SetupDone, 0);
    if (command != nullptr) {
        command->w[4] = plci->Value;
        command->w[5] = outgoing ? 1 : 0;
        command->w[6] = plci->LinkPolicy;
        command->w[7] = static_cast<uint32_t>(plci->HciHandle);
        Hm_PutAddress(command, 8, plci->RemoteAddress);
        command->w[10] = timeout;
    }
    if (!Post(command)) {
        Plci_QueueSimple(PLCI_EV_SETUP_RESULT, plci->Value, HM_CLASS_NO_CONNECTION_RECORD, 0, 0);
    }
}

bool HasConnectedPlci(const BdAddr& address) {
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        const PlciRecord* other = Plci_At(i);
        if (other->InUse != PLCI_FREE && other->Step == PLCI_STEP_CONNECTED &&
            BdAddr_Equal(other->RemoteAddress, address)) {
            return true;
        }
    }
    return false;
}

void ReleaseLink(PlciRecord* plci, uint32_t mode) {
    RemStat_DisconnectUnused(HasConnectedPlci);
    if (plci->LinkUser == 0) {
        // It never asked for its link: a release by address would take another PLCI's user of a
        // link to the same device.
        const uint32_t values[] = {0, 0, 0, HM_CLASS_NOTHING_TO_DISCONNECT, 0, plci->Value};
        AclReleased(values, 6);
        return;
    }
    // Always given back, also while another PLCI has a DLC on the same RFCOMM multiplexer: the HCI
    // manager counts the link's users and keeps it up (modes 0 and 1) until the last one has gone.
    HmRecord* command = NewCommand(HM_CMD_DISCONNECT, AclReleased, plci->Value);
    if (command != nullptr) {
        command->w[3] = mode;
        command->w[4] = static_cast<uint32_t>(plci->HciHandle);
        Hm_PutAddress(command, 5, plci->RemoteAddress);
        command->w[7] = 1;
        command->w[8] = HCI_REASON_USER_ENDED;
    }
    if (!Post(command)) {
        Plci_QueueSimple(PLCI_EV_ACL_RELEASED, plci->Value, HM_CLASS_NO_CONNECTION_RECORD, 0, 0);
    }
}

uint32_t ProfilePolicy(const PlciRecord* plci) {
    return Plci_BuildPolicyWord(Plci_DefaultPolicy(plci->ProfileId), plci->SecurityMode, plci->RoleRequested,
                                plci->Role);
}

void StartSdpSearch(PlciRecord* plci) {
    plci->Step = PLCI_STEP_SDP_SEARCH;
    const SdpUuid pattern = Sdp_Uuid16(static_cast<uint16_t>(SearchClass(plci->ProfileId)));
    if (Sdm_SearchForPlci(plci, pattern, Plci_SdpSearchDone) != 0) {
        Plci_SdpSearchDone(plci, nullptr, SDM_FAILED);
    }
}

void CloseTransport(PlciRecord* plci) {
    Plci_RefuseChannel(plci->ProfileId, plci->Channel, plci->ChannelNumber);
}

// ---- SDP results

// The values the profile needs from the record (by the profile name when one is set); false when
// the record does not have them.
bool TakeSdpValues(PlciRecord* plci, const SdpResultList* results) {
    const char* name = plci->ProfileName[0] != '\0' ? plci->ProfileName : nullptr;
    const auto psm = [&] { return name ? Sdp_ResultPsmByName(results, name, SDP_TEXT_BASE, 0) : Sdp_ResultPsm(results, 1); };
    const auto channel = [&] {
        return name ? Sdp_ResultChannelByName(results, name, SDP_TEXT_BASE, 0) : Sdp_ResultChannel(results, 1);
    };
    switch (plci->ProfileId) {
        case 1: case 3: case 9: case 10: {
            const int64_t value = psm();
            plci->FirstPsm = value > 0 ? static_cast<uint32_t>(value) : 0;
            return value > 0;
        }
        case 2: case 4: case 7: case 14: {
            const int64_t value = channel();
            plci->ChannelNumber = value > 0 ? static_cast<uint32_t>(value) : 0;
            return value > 0;
        }
        case 11: {
            const int64_t control = psm();
            SdpDataElement* data = name ? Sdp_ResultAddlPsmByName(results, name, SDP_TEXT_BASE, 0)
                                        : Sdp_ResultAddlPsm(results, 1);
            // The first PSM of the additional lists: a 16-bit number, kept in host order as the SDP
            // elements keep their numbers.
            uint16_t second = 0;
            if (data != nullptr && data->Value != nullptr && data->Length == sizeof second) {
                std::memcpy(&second, data->Value, sizeof second);
            }
            Sdp_FreeList(data);
            plci->FirstPsm = control > 0 ? static_cast<uint32_t>(control) : 0;
            plci->SecondPsm = second;
            return control > 0 && second != 0;
        }
        case 13: {
            const int64_t value = channel();
            plci->ChannelNumber = value > 0 ? static_cast<uint32_t>(value) : 0;
            SdpDataElement* formats = name ? Sdp_ResultList0303ByName(results, name, SDP_TEXT_BASE, 0)
                                           : Sdp_ResultList0303(results, 1);
            Plci_StoreObexFormats(plci, formats);
            Sdp_FreeList(formats);
            return value > 0;
        }
        default:
            return true;
    }
}

// ---- Rows

// The HCIconfigSet of BT_CONNECT_REQ or BT_CONNECT_RESP.
void StoreSettings(PlciRecord* plci, const PlciSettings& settings) {
    plci->LowerLayerSettings = settings.LowerLayerSettings;
    plci->SecurityMode = settings.SecurityMode;
    plci->SecurityAttribute = settings.SecurityAttribute;
    plci->RoleRequested = settings.Role;
    plci->ClockOffset = settings.ClockOffset;
    plci->PageScanRepetitionMode = settings.PageScanRepetitionMode;
}

using Row = void (*)(PlciRecord* plci, const PlciEvent* event);

void ConnectRequested(PlciRecord* plci, const PlciEvent* event) {
    plci->ProfileId = event->ProfileId;
    StoreSettings(plci, event->Settings);
    if (plci->ProfileId == BT_PROFILE_MANAGEMENT || plci->ProfileId == BT_PROFILE_HCI_PASSTHROUGH) {
        plci->HciHandle = -1;
        GoActive(plci);
        return;
    }
    if (plci->ProfileId == 7 && AnotherIsSlave(plci)) {
        Plci_DisconnectWith(plci, kInfoHeadsetRefused);
        return;
    }
    if (RoleConflict(plci)) {
        Plci_DisconnectWith(plci, kInfoRoleConflict);
        return;
    }
    CreateAcl(plci);
}

void ReleaseWithMode(PlciRecord* plci, const PlciEvent* event) {
    plci->Step = PLCI_STEP_RELEASING;
    ReleaseLink(plci, event->Flag);
}

void ReleaseIdle(PlciRecord* plci, const PlciEvent*) {
    plci->Step = PLCI_STEP_RELEASING;
    ReleaseLink(plci, HM_DISCONNECT_IDLE);
}

void AclResult(PlciRecord* plci, const PlciEvent* event) {
    if (event->Result != HM_CLASS_SUCCESS) {
        Plci_DisconnectWith(plci, Plci_ResultInfo(event->Result, event->Status));
        return;
    }
    plci->Role = 0;
    plci->HciHandle = event->Handle;
    plci->Step = PLCI_STEP_LINK_BEFORE_SDP;
    plci->LinkPolicy = kFirstSetupPolicy;
    SetUpLink(plci, true, Stack_Variant().LinkSupervisionTimeout);
}

void ReleaseRequested(PlciRecord* plci, const PlciEvent*) {
    if (IsRfcommProfile(plci->ProfileId) && plci->Channel != nullptr && plci->ChannelNumber != 0) {
        return;  // RFCOMM's disconnect callback ends it
    }
    switch (plci->ProfileId) {
        case BT_PROFILE_MANAGEMENT:
            Plci_SweepDelayed(nullptr, 0, PlciDelayed::Refuse);
            plci->Step = PLCI_STEP_NEW;
            plci->State = PLCI_STATE_DISCONNECT_IND_SENT;
            SendDisconnectInd(plci, 0);
            Plci_FreeIfOrphaned(plci);
            break;
        case BT_PROFILE_HCI_PASSTHROUGH:
            Plci_DisconnectWith(plci, 0);
            break;
        default:
            ReleaseLink(plci, plci->DisconnectMode);
            break;
    }
}

void LinkReleased(PlciRecord* plci, const PlciEvent* event) {
    plci->Step = PLCI_STEP_NEW;
    plci->State = PLCI_STATE_DISCONNECT_IND_SENT;
    // Nothing to disconnect: the link is already gone (lost), which is what the release wanted; the
    // info stored at the loss stands.
    const bool failed = event->Result == HM_CLASS_HCI_ERROR ||
                        (event->Result == HM_CLASS_NOT_DISCONNECTED && plci->DisconnectMode == HM_DISCONNECT_NOW) ||
                        (event->Result != HM_CLASS_SUCCESS && event->Result != HM_CLASS_NOT_DISCONNECTED &&
                         event->Result != HM_CLASS_NOTHING_TO_DISCONNECT);
    if (event->Result == HM_CLASS_HCI_ERROR) {
        plci->DisconnectInfo = kInfoHciBase + event->Status;
    } else if (failed) {
        plci->DisconnectInfo = event->Status != 0 ? kInfoHciBase + event->Status : kInfoNoStatus;
    }
    Plci_DisconnectWith(plci, plci->DisconnectInfo);
}

void FirstSetupDone(PlciRecord* plci, const PlciEvent* event) {
    if (event->Result != HM_CLASS_SUCCESS) {
        plci->DisconnectInfo = Plci_ResultInfo(event->Result, event->Status);
        plci->Step = PLCI_STEP_RELEASING;
        ReleaseLink(plci, HM_DISCONNECT_IDLE);
        return;
    }
    if (plci->ProfileId == BT_PROFILE_SDP_CLIENT) {
        plci->Step = PLCI_STEP_LINK_FOR_PROFILE;
        plci->LinkPolicy = ProfilePolicy(plci);
        SetUpLink(plci, true, Stack_Variant().LinkSupervisionTimeout);
        return;
    }
    StartSdpSearch(plci);
}

void ResponseTaken(PlciRecord* plci, const PlciEvent* event) {
    if (event->Result != 0) {
        CloseTransport(plci);
        plci->Step = PLCI_STEP_RELEASING;
        ReleaseLink(plci, HM_DISCONNECT_IDLE);
        return;
    }
    StoreSettings(plci, event->Settings);
    uint32_t word = ProfilePolicy(plci);
    if (plci->ProfileId == 1) {
        word = (word | HM_REQ_POLICY_ROLE_SWITCH | HM_REQ_SWITCH_ROLE) & ~(HM_REQ_ROLE_SLAVE | HM_REQ_ROLE_TOLERATED);
    } else if (plci->ProfileId == 9 || plci->ProfileId == 10) {
        word = (word | HM_REQ_POLICY_ROLE_SWITCH | HM_REQ_SWITCH_ROLE | HM_REQ_ROLE_TOLERATED) & ~HM_REQ_ROLE_SLAVE;
    }
    plci->LinkPolicy = word;
    SetUpLink(plci, false, kNoTimeout);
}

void DisconnectWhileOffered(PlciRecord* plci, const PlciEvent* event) {
    plci->Step = PLCI_STEP_RELEASING;
    CloseTransport(plci);
    ReleaseLink(plci, event->Flag);
}

void IncomingSetupDone(PlciRecord* plci, const PlciEvent* event) {
    if (event->Result != HM_CLASS_SUCCESS) {
        plci->DisconnectInfo = Plci_ResultInfo(event->Result, event->Status);
        plci->Step = PLCI_STEP_RELEASING;
        CloseTransport(plci);
        ReleaseLink(plci, HM_DISCONNECT_IDLE);
        return;
    }
    if (plci->ProfileId == 16 && event->Flag != 0) {
        CloseTransport(plci);
        plci->Step = PLCI_STEP_RELEASING;
        ReleaseLink(plci, HM_DISCONNECT_IDLE);
        return;
    }
    GoActive(plci);
    if (plci->ProfileId == 16) {
        Hs_StartGateway(plci);
    }
    Ncci_OfferB3(plci, plci->Link, plci->Channel);
}

void SdpResult(PlciRecord* plci, const PlciEvent* event) {
    const bool listed = event->Results != nullptr && Sdp_ResultCount(event->Results) != 0;
    if (plci->State == PLCI_STATE_DISCONNECT_REQUESTED || !listed || !TakeSdpValues(plci, event->Results)) {
        plci->Step = PLCI_STEP_RELEASING;
        plci->DisconnectInfo = kInfoServiceNotFound;
        ReleaseLink(plci, HM_DISCONNECT_IDLE);
        return;
    }
    plci->Step = PLCI_STEP_LINK_FOR_PROFILE;
    uint32_t word = ProfilePolicy(plci);
    if (plci->SecurityMode == 0) {
        word &= ~(HM_REQ_AUTHENTICATE | HM_REQ_ENCRYPT);
    }
    if (AnyPlciOf(7, 16)) {
        word &= ~0xF000u;
    }
    plci->LinkPolicy = word;
    SetUpLink(plci, true, kNoTimeout);
}

void DisconnectNccis(PlciRecord* plci, const PlciEvent* event) {
    plci->Step = PLCI_STEP_RELEASING;
    plci->DisconnectMode = event->Flag;
    Ncci_DisconnectPlci(plci);
}

void DisconnectDuringSearch(PlciRecord* plci, const PlciEvent* event) {
    DisconnectNccis(plci, event);
    Sdm_Forget(plci->RemoteAddress);
}

void ChannelGone(PlciRecord* plci, const PlciEvent*) { Plci_DisconnectWith(plci, 0); }

uint32_t HcrpInfo(uint32_t code) {
    switch (code) {
        case 1: case 14: return 0x6502;
        case 2: case 3: case 4: case 5: case 6: return 0x6503;
        case 7: return 0x6504;
        case 8: case 9: case 11: return 0x6604;
        case 15: return 0x6501;
        default: return 0x66FF;
    }
}

void ProfileSetupDone(PlciRecord* plci, const PlciEvent* event) {
    if (event->Result != HM_CLASS_SUCCESS) {
        Plci_DisconnectWith(plci, Plci_ResultInfo(event->Result, event->Status));
        ReleaseLink(plci, HM_DISCONNECT_IDLE);
        return;
    }
    if (plci->ProfileId == 11 && plci->Channel == nullptr) {
        HcrpConnection* connection = nullptr;
        const uint32_t code = Hcrp_Connect(&connection, &plci->RemoteAddress, HCRP_CONTROL, plci->FirstPsm, 0);
        if (code == HCRP_OK) {
            plci->Channel = connection;
            return;  // event 12 follows
        }
        Plci_DisconnectWith(plci, HcrpInfo(code));
        ReleaseLink(plci, HM_DISCONNECT_IDLE);
        return;
    }
    GoActive(plci);
}

void HcrpConnected(PlciRecord* plci, const PlciEvent*) { GoActive(plci); }

void ActiveDisconnect(PlciRecord* plci, const PlciEvent* event) {
    plci->Step = PLCI_STEP_RELEASING;
    if (IsHeadset(plci->ProfileId)) {
        Hs_HangUp(plci);
    } else if (plci->ProfileId == 11 && plci->Channel != nullptr) {
        Hcrp_Disconnect(static_cast<HcrpConnection*>(plci->Channel), HCRP_CONTROL, 0);
    }
    if (plci->ProfileId == BT_PROFILE_SDP_CLIENT) {
        Sdm_Forget(plci->RemoteAddress);
    } else {
        Ncci_DisconnectPlci(plci);
    }
    plci->DisconnectMode = event->Flag;
}

void ActiveRelease(PlciRecord* plci, const PlciEvent*) {
    if (plci->InUse != PLCI_RELEASING) {
        return;
    }
    plci->Step = PLCI_STEP_NEW;
    plci->State = PLCI_STATE_IDLE;
    ReleaseLink(plci, HM_DISCONNECT_IDLE);
    if (plci->ProfileId == BT_PROFILE_MANAGEMENT) {
        Plci_SweepDelayed(nullptr, 0, PlciDelayed::Refuse);
    }
    Plci_Free(plci);
}

// A PLCI released with its application before it was connected: nobody waits for it any more.
void ReleaseEarly(PlciRecord* plci, const PlciEvent*) {
    if (plci->InUse != PLCI_RELEASING) {
        return;
    }
    if (plci->Step == PLCI_STEP_WAIT_CONNECT_RESP) {
        CloseTransport(plci);
    }
    plci->Step = PLCI_STEP_RELEASING;
    ReleaseLink(plci, HM_DISCONNECT_IDLE);
}

void ActiveAnswered(PlciRecord* plci, const PlciEvent*) {
    if (plci->ProfileId != BT_PROFILE_MANAGEMENT) {
        return;
    }
    for (ProfConnRecord* record = ProfReg_NextInState(nullptr, PROFREG_STATE_CONNECTED); record != nullptr;
         record = ProfReg_NextInState(record, PROFREG_STATE_CONNECTED)) {
        Bt_IndProfileConnect(record);
    }
}

struct StepRow {
    uint32_t Step;
    uint32_t Kind;
    Row Run;
};

constexpr StepRow kSteps[] = {
    {PLCI_STEP_NEW, PLCI_EV_CONNECT_REQ, ConnectRequested},
    {PLCI_STEP_NEW, PLCI_EV_DISCONNECT, ReleaseWithMode},
    {PLCI_STEP_NEW, PLCI_EV_ACL_RESULT, AclResult},
    {PLCI_STEP_NEW, PLCI_EV_RELEASE, ReleaseEarly},
    {PLCI_STEP_RELEASING, PLCI_EV_RELEASE, ReleaseRequested},
    {PLCI_STEP_RELEASING, PLCI_EV_ACL_RELEASED, LinkReleased},
    {PLCI_STEP_LINK_BEFORE_SDP, PLCI_EV_DISCONNECT, ReleaseWithMode},
    {PLCI_STEP_LINK_BEFORE_SDP, PLCI_EV_SETUP_RESULT, FirstSetupDone},
    {PLCI_STEP_LINK_BEFORE_SDP, PLCI_EV_RELEASE, ReleaseEarly},
    {PLCI_STEP_WAIT_CONNECT_RESP, PLCI_EV_CONNECT_RESP, ResponseTaken},
    {PLCI_STEP_WAIT_CONNECT_RESP, PLCI_EV_CHANNEL_CLOSED, ReleaseIdle},
    {PLCI_STEP_WAIT_CONNECT_RESP, PLCI_EV_DISCONNECT, DisconnectWhileOffered},
    {PLCI_STEP_WAIT_CONNECT_RESP, PLCI_EV_SETUP_RESULT, IncomingSetupDone},
    {PLCI_STEP_WAIT_CONNECT_RESP, PLCI_EV_RELEASE, ReleaseEarly},
    {PLCI_STEP_SDP_SEARCH, PLCI_EV_SDP_RESULT, SdpResult},
    {PLCI_STEP_SDP_SEARCH, PLCI_EV_CHANNEL_CLOSED, ReleaseIdle},
    {PLCI_STEP_SDP_SEARCH, PLCI_EV_DISCONNECT, DisconnectDuringSearch},
    {PLCI_STEP_SDP_SEARCH, PLCI_EV_RELEASE, ReleaseEarly},
    {PLCI_STEP_LINK_FOR_PROFILE, PLCI_EV_CHANNEL_CLOSED, ChannelGone},
    {PLCI_STEP_LINK_FOR_PROFILE, PLCI_EV_DISCONNECT, DisconnectNccis},
    {PLCI_STEP_LINK_FOR_PROFILE, PLCI_EV_SETUP_RESULT, ProfileSetupDone},
    {PLCI_STEP_LINK_FOR_PROFILE, PLCI_EV_HCRP_CONNECTED, HcrpConnected},
    {PLCI_STEP_LINK_FOR_PROFILE, PLCI_EV_RELEASE, ReleaseEarly},
    {PLCI_STEP_CONNECTED, PLCI_EV_CHANNEL_CLOSED, ChannelGone},
    {PLCI_STEP_CONNECTED, PLCI_EV_DISCONNECT, ActiveDisconnect},
    {PLCI_STEP_CONNECTED, PLCI_EV_RELEASE, ActiveRelease},
    {PLCI_STEP_CONNECTED, PLCI_EV_ACTIVE_RESP, ActiveAnswered},
};

// ---- Event 8: the ACL link to a device was lost

// Whether the PLCI used the lost link. One that still waits for its link to the device (no handle
// yet) or already has a newer one is not on it: an older link that ended as its own connect ran
// leaves it alone.
bool OnLostLink(const PlciRecord* plci, const PlciEvent* event) {
    return plci->InUse != PLCI_FREE && plci->ProfileId != BT_PROFILE_MANAGEMENT &&
           BdAddr_Equal(plci->RemoteAddress, event->Address) && plci->HciHandle == event->Handle;
}

void AclLost(const PlciEvent* event) {
    bool releasing = false;
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        PlciRecord* plci = Plci_At(i);
        if (!OnLostLink(plci, event)) {
            continue;
        }
        const bool live = (plci->State >= PLCI_STATE_OUTGOING && plci->State <= 4) || plci->State == PLCI_STATE_ACTIVE;
        if (live && plci->Step != PLCI_STEP_RELEASING) {
            plci->Step = PLCI_STEP_RELEASING;
            plci->DisconnectInfo = event->Status;
            Ncci_DisconnectPlci(plci);
            releasing = true;
        } else if (plci->Step == PLCI_STEP_RELEASING && plci->State >= PLCI_STATE_OUTGOING &&
                   plci->State <= PLCI_STATE_DISCONNECT_REQUESTED) {
            Plci_DisconnectWith(plci, plci->DisconnectInfo);
        }
    }
    if (!releasing) {
        Plci_SweepDelayed(&event->Address, 0, PlciDelayed::Drop);
    }
}

void RunRow(PlciRecord* plci, const PlciEvent* event) {
    for (const StepRow& row : kSteps) {
        if (row.Step == plci->Step && row.Kind == event->Kind) {
            row.Run(plci, event);
            return;
        }
    }
}

PlciRecord* FindFor(const PlciEvent* event) {
    if (event->Kind == PLCI_EV_CHANNEL_CLOSED && event->Plci == 0) {
        return Plci_FindByLowerHandle(event->Link);
    }
    return Plci_FindByValue(event->Plci);
}

// A link completion or a release that found no event block, run from its record on the stack.
uint32_t RunDueOnRecord() {
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        PlciRecord* plci = Plci_At(i);
        if (plci->InUse == PLCI_FREE) {
            continue;
        }
        PlciEvent event{};
        event.Plci = plci->Value;
        if (plci->CompletionDue != 0) {
            event.Kind = plci->CompletionDue;
            event.Result = plci->CompletionResult;
            event.Status = plci->CompletionStatus;
            event.Handle = static_cast<int32_t>(plci->CompletionValue);
            event.Flag = plci->CompletionValue;
            plci->CompletionDue = 0;
        } else if (plci->ReleaseDue != 0) {
            plci->ReleaseDue = 0;
            event.Kind = PLCI_EV_RELEASE;
        } else {
            continue;
        }
        RunRow(plci, &event);
        return 1;
    }
    return 0;
}

}  // namespace

uint32_t Plci_ResultInfo(uint32_t result, uint32_t status) {
    switch (result) {
        case HM_CLASS_SUCCESS:
        case HM_CLASS_NOT_DISCONNECTED: return 0;
        case HM_CLASS_HCI_ERROR: return kInfoHciBase + status;
        default: return kInfoNoStatus;
    }
}

void Plci_DisconnectWith(PlciRecord* plci, uint32_t reason) {
    plci->Step = PLCI_STEP_NEW;
    plci->State = PLCI_STATE_DISCONNECT_IND_SENT;
    SendDisconnectInd(plci, reason);
    Bt_IndProfileDisconnect(plci->Value, reason);
    Plci_FreeIfOrphaned(plci);
}

void Plci_FreeIfOrphaned(PlciRecord* plci) {
    // Released with its application, or never taken by one: no BT_DISCONNECT_RESP will come.
    if (plci->InUse == PLCI_RELEASING || !Plci_OwnerInUse(plci)) {
        Plci_Free(plci);
    }
}

uint32_t Plci_ProcessEvent() {
    PlciEvent* event = Plci_TakeEvent();
    if (event == nullptr) {
        return RunDueOnRecord();
    }
    if (event->Kind == PLCI_EV_INCOMING) {
        Plci_OfferIncoming(event);
        return 1;  // the offer keeps or frees the block
    }
    if (event->Kind == PLCI_EV_ACL_LOST) {
        AclLost(event);
    } else if (PlciRecord* plci = FindFor(event)) {
        RunRow(plci, event);
    } else {
        ZEQ_TRACE(kPlciEventsTag, "event %u for PLCI %#x dropped", event->Kind, event->Plci);
    }
    Plci_FreeEvent(event);
    return 1;
}
