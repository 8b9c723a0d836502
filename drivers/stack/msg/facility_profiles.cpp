// The FACILITY functions of profiles and profile connections: Profile depended status, SDP
// Client, Profile Connect and Disconnect, Passive-Connect Mode and Profile Information.
#include <cstring>
#include <initializer_list>
#include <string>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility_internal.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/sdp_manager.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/stack_utils.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("facility");

inline constexpr uint32_t kEchoLimit = 2024;
inline constexpr uint32_t kKeepGain = 0xFFFFFFFFu;
inline constexpr uint32_t kRfcFailed = 0xFFFF;
inline constexpr uint32_t kProfileCmtp = 1;
inline constexpr uint32_t kMessageLimit = 2034;
inline constexpr uint32_t kHcrpFunctions = 4;  // 1..4 belong to the flow control
inline constexpr uint32_t kNamedClientKind = 1;

// A raw parameter's contents.
struct Raw {
    const uint8_t* Data = nullptr;
    uint16_t Length = 0;
    explicit Raw(BtStruct structure) { Data = Bt_ReadStructLen(structure, &Length); }
    bool Has(uint32_t bytes) const { return Data != nullptr && Length >= bytes; }
    uint32_t Dword(uint32_t at) const { return zeq::ReadLe32(Data + at); }
};

uint16_t HeadsetResult(uint32_t result) {
    switch (result) {
        case 0: return 0;
        case 1: case 2: return FAC_INFO_NO_RESOURCES;
        case 3: return FAC_INFO_OUT_OF_RANGE;
        default: return FAC_INFO_LOWER_LAYER;
    }
}

uint16_t HeadsetGains(PlciRecord* plci, const Raw& raw) {
    if (plci->State != PLCI_STATE_ACTIVE) {
        return FAC_INFO_WRONG_STATE;
    }
    if (!raw.Has(8)) {
        return FAC_INFO_BAD_PARAMETER;
    }
    uint32_t result = 0;
    if (const uint32_t speaker = raw.Dword(0); speaker != kKeepGain) {
        result = Hs_SetSpeakerGain(plci, speaker);
    }
    if (const uint32_t mic = raw.Dword(4); result == 0 && mic != kKeepGain) {
        result = Hs_SetMicGain(plci, mic);
    }
    return HeadsetResult(result);
}

uint16_t RfcommSignals(PlciRecord* plci, const Raw& raw) {
    if (!raw.Has(8)) {
        return FAC_INFO_BAD_PARAMETER;
    }
    auto* mux = static_cast<RfcMux*>(plci->Channel);
    bool ok = true;
    if (const uint32_t speed = raw.Dword(4); speed != 0) {
        ok = Rfc_SetPortSpeed(mux, plci->ChannelNumber, speed) != kRfcFailed;
    }
    ok = Rfc_SetModemStatus(mux, plci->ChannelNumber, Bt_V24FromSignals(raw.Dword(0))) != kRfcFailed && ok;
    return ok ? 0 : FAC_INFO_BAD_PARAMETER;
}

uint16_t EchoTest(NcciRecord* ncci, uint32_t value) {
    if (value >= kEchoLimit) {
        return FAC_INFO_OUT_OF_RANGE;
    }
    Cmtp_EchoTest(value, static_cast<CmtpSession*>(ncci->Channel));
    return 0;
}

uint16_t ProfileDependedStatus(const BtMsgRecord& request) {
    NcciRecord* ncci = Fac_FindNcci(request.Address);
    if (ncci == nullptr || ncci->Plci == nullptr || Bt_ApplOwnsPlci(request.ApplID, ncci->Plci) == 0) {
        return FAC_INFO_NOT_FOUND;
    }
    if (ncci->State != NCCI_STATE_ACTIVE) {
        return FAC_INFO_WRONG_STATE;
    }
    const Raw raw(request.FacilityReqParam);
    if (raw.Data == nullptr) {
        return FAC_INFO_BAD_PARAMETER;
    }
    PlciRecord* plci = ncci->Plci;
    switch (plci->ProfileId) {
        case kProfileCmtp: return raw.Has(4) ? EchoTest(ncci, raw.Dword(0)) : FAC_INFO_BAD_PARAMETER;
        case 2: case 4: case 5: case 6: return RfcommSignals(plci, raw);
        case 7: case 16: return HeadsetGains(plci, raw);
        default: return FAC_INFO_NOT_AVAILABLE;
    }
}

uint16_t SdpClient(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckPlci(request, &plci); info != 0) {
        return info;
    }
    const uint32_t profileId = request.FacDepParams.SdpClient.Profile;
    if (Bt_IsUserProfile(profileId) == 0) {
        return FAC_INFO_BAD_SDP_PROFILE;
    }
    if (plci->ProfileId != BT_PROFILE_SDP_CLIENT) {
        return FAC_INFO_NOT_AVAILABLE;
    }
    return Sdm_QueryProfile(plci->Owner, plci, profileId) == 0 ? 0 : FAC_INFO_NO_RESOURCES;
}

uint16_t PassiveConnectMode(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckManagement(request, &plci); info != 0) {
        return info;
    }
    const BtFacPassiveConnectMode& mode = request.FacDepParams.PassiveConnectMode;
    if (mode.Profile > 31) {
        return FAC_INFO_OUT_OF_RANGE;
    }
    Plci_SetPassiveMode(mode.Profile, mode.Mode);
    return 0;
}

// ---- Profile Connect

struct Text {
    const char* Chars = nullptr;
    uint32_t Length = 0;
};

Text TextOf(BtStruct structure, uint32_t limit) {
    uint16_t length = 0;
    const uint8_t* data = Bt_ReadStructLen(structure, &length);
    return {reinterpret_cast<const char*>(data), length < limit ? length : limit};
}

// The one application in use whose client set holds the profile under that name.
const BtApplRecord* UniqueClient(uint32_t profileId, const std::string& name) {
    const BtApplRecord* found = Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, profileId, name.c_str());
    if (found == nullptr || Bt_FindApplByProfileName(found, BT_SET_CLIENT, profileId, name.c_str()) != nullptr) {
        return nullptr;
    }
    return found;
}

void ConfirmConnect(const BtMsgRecord& request, uint16_t info, uint32_t slci) {
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ProfileConnect(&conf, request.ApplID, request.MessageNumber, request.Address,
                                       info, slci);
    Bt_SendToApplication(&conf);
}

void AskToConnect(const ProfConnRecord& record, bool addressGiven) {
    const FacAddressStruct address(record.Address, addressGiven);
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ConnectToProfileRequest(
        &ind, record.ApplID, static_cast<uint16_t>(Bt_NextId()), 1, static_cast<uint16_t>(record.ProfileId),
        &record.ProfileName.Length, address.Bytes, addressGiven ? &record.RemoteProfileName.Length : nullptr);
    Bt_SendToApplication(&ind);
}

void ProfileConnect(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckManagement(request, &plci); info != 0) {
        ConfirmConnect(request, info, 0);
        return;
    }
    const BtFacProfileConnect& connect = request.FacDepParams.ProfileConnect;
    const Text name = TextOf(connect.ProfileName, PROFREG_NAME_MAX);
    const std::string nameText(name.Chars != nullptr ? name.Chars : "", name.Length);
    const BtApplRecord* appl = UniqueClient(connect.Profile, nameText);
    if (appl == nullptr) {
        ConfirmConnect(request, FAC_INFO_NO_UNIQUE_APPL, 0);
        return;
    }
    uint16_t addressLength = 0;
    const uint8_t* given = Bt_ReadStructLen(connect.BdAddress, &addressLength);
    const bool addressGiven = given != nullptr && addressLength == sizeof(BdAddr);
    BdAddr address{};
    Text remote = TextOf(connect.DestinationProfileName, PROFREG_NAME_MAX);
    if (addressGiven) {
        std::memcpy(address.b, given, sizeof(BdAddr));
    } else {
        const DevDbName entry{reinterpret_cast<const uint8_t*>(nameText.data()), name.Length};
        const BdAddr* stored = DevDb_GetAddress(kNamedClientKind, entry, connect.Profile);
        if (stored == nullptr) {
            ConfirmConnect(request, FAC_INFO_NO_ADDRESS, 0);
            return;
        }
        address = *stored;
        const char* text = reinterpret_cast<const char*>(DevDb_GetEntryText(kNamedClientKind, entry, connect.Profile));
        remote = {text, text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0};
    }
    const ProfRegNames names{name.Chars, name.Length, &address, remote.Chars, remote.Length};
    ProfConnRecord* record = nullptr;
    const uint32_t result = ProfReg_CreateForConnect(appl->ApplID, connect.Profile, names, &record);
    ConfirmConnect(request, static_cast<uint16_t>(result), record != nullptr ? record->Slci : 0);
    if (result == 0 && record != nullptr) {
        AskToConnect(*record, addressGiven);
        ProfReg_MarkIndicated(record);
    }
}

// ---- Profile Disconnect

bool StateIn(uint32_t state, std::initializer_list<uint32_t> states) {
    for (const uint32_t s : states) {
        if (s == state) {
            return true;
        }
    }
    return false;
}

void ProfileDisconnect(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    uint16_t info = Fac_CheckManagement(request, &plci);
    ProfConnRecord* record = nullptr;
    const NcciRecord* ncci = nullptr;
    if (info == 0) {
        record = ProfReg_FindBySlci(request.FacDepParams.ProfileDisconnect.SLCI);
        info = record == nullptr ? FAC_INFO_NO_RECORD : 0;
    }
    if (info == 0 && !StateIn(record->State, {1, 2, 3, 4, PROFREG_STATE_CONNECTED})) {
        info = FAC_INFO_NO_ADDRESS;
    }
    if (info == 0 && record->Ncci != 0) {
        ncci = Fac_FindNcci(record->Ncci);
        if (ncci == nullptr || ncci->Plci == nullptr || ncci->Plci->Owner == nullptr) {
            info = FAC_INFO_NOT_FOUND;
        } else if (!StateIn(ncci->State, {1, 2, 3, NCCI_STATE_ACTIVE})) {
            info = FAC_INFO_WRONG_STATE;
        }
    }
    if (info == 0 && ProfReg_End(record) != 0) {
        info = FAC_INFO_NO_RECORD;
    }
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ProfileDisconnect(&conf, request.ApplID, request.MessageNumber, request.Address, info);
    Bt_SendToApplication(&conf);
    if (info == 0 && ncci != nullptr) {
        Bt_IndDisconnectFromProfileRequest(ncci->Plci->Owner->ApplID, ncci->Plci->Value, ncci->Value);
        ProfReg_MarkDisconnectAsked(record);
    }
}

// ---- Profile Information

// An HCRP answer's data: the LPT status's four octets as they are, the other answers' structure
// without its length.
void HcrpAnswered(uint32_t errorClass, uint32_t code, uint32_t pduId, const uint8_t* data, uint32_t userValue) {
    FacPendingRequest* pending = Fac_PendingOfWord(userValue);
    constexpr uint32_t kLptStatusPdu = 5;
    constexpr uint16_t kLptStatusLength = 4;
    uint16_t length = 0;
    const uint8_t* contents = data;
    if (pduId == kLptStatusPdu) {
        length = data != nullptr ? kLptStatusLength : 0;
    } else {
        contents = Bt_ReadStructLen(data, &length);
    }
    Bt_IndProfileInformation(pending, errorClass, code, pduId, contents, length);
}

// Answers that came under the stack lock (the HCRP control channel's receive path), with a copy
// of their data, waiting for the message step.
struct DeferredAnswer {
    FacPendingRequest* Pending;
    uint32_t Result, Value1, Value2;
    uint8_t* Data;
    uint32_t Length;
};
constexpr uint32_t kDeferredAnswers = 8;
DeferredAnswer g_answers[kDeferredAnswers];
uint32_t g_answerCount = 0;

void SendProfileInformation(FacPendingRequest* pending, uint32_t result, uint32_t value1, uint32_t value2,
                            const uint8_t* data, uint32_t length);

// An HCRP control request's result, at its start and in its answer.
uint16_t HcrpResultInfo(uint32_t result) {
    switch (result) {
        case 0: return 0;
        case 1: return FAC_INFO_WRONG_STATE;
        case 2: case 3: return FAC_INFO_OUT_OF_RANGE;
        case 4: return FAC_INFO_BAD_PARAMETER;
        default: return FAC_INFO_LOWER_LAYER;
    }
}

uint16_t HcrpControl(const BtMsgRecord& request, PlciRecord* plci) {
    const Raw raw(request.FacilityReqParam);
    if (!raw.Has(5)) {
        return FAC_INFO_BAD_PARAMETER;
    }
    const uint32_t function = raw.Dword(0);
    if (function >= 1 && function <= kHcrpFunctions) {
        return FAC_INFO_OUT_OF_RANGE;
    }
    // The parameter structure follows the function; it must lie within the parameter and leave
    // room for the answer in one message.
    const uint8_t* parameters = raw.Data + 4;
    const uint32_t room = raw.Length - 4u;
    const uint32_t size = parameters[0] == 0xFF ? (room >= 3 ? 3u + zeq::ReadLe16(parameters + 1) : room + 1)
                                                : 1u + parameters[0];
    if (size > room || size > kMessageLimit) {
        return FAC_INFO_BAD_PARAMETER;
    }
    FacPendingRequest* pending = Fac_NewPending(request, function);
    if (pending == nullptr) {
        return FAC_INFO_NO_RESOURCES;
    }
    const uint32_t result = Hcrp_SendControlRequest(static_cast<HcrpConnection*>(plci->Channel), function,
                                                    parameters, Fac_PendingWord(pending), HcrpAnswered);
    if (result != 0) {
        Bt_EndPendingRequest(pending);
    }
    return HcrpResultInfo(result);
}

// Management: a CMTP connection's round-trip measurement, asked through its record.
uint16_t CmtpControl(const BtMsgRecord& request) {
    const Raw raw(request.FacilityReqParam);
    if (!raw.Has(16)) {
        return FAC_INFO_BAD_PARAMETER;
    }
    const ProfConnRecord* record = ProfReg_FindBySlci(raw.Dword(0));
    if (record == nullptr) {
        return FAC_INFO_NO_RECORD;
    }
    NcciRecord* ncci = Fac_FindNcci(record->Ncci);
    if (ncci == nullptr || ncci->State != NCCI_STATE_ACTIVE) {
        return FAC_INFO_WRONG_STATE;
    }
    const BtApplRecord* owner = ncci->Plci->Owner;
    const bool client = owner != nullptr && owner->InUse != 0 && (owner->ClientProfiles >> kProfileCmtp & 1) != 0;
    if (!client) {
        return FAC_INFO_NOT_AVAILABLE;
    }
    const uint32_t flag = raw.Dword(4);
    const uint32_t value = raw.Dword(8);
    if (flag == 0 && value >= kEchoLimit) {
        return FAC_INFO_OUT_OF_RANGE;
    }
    uint8_t status[1 + 12] = {12};
    zeq::WriteLe32(status + 1, flag);
    zeq::WriteLe32(status + 5, flag != 0 ? value : 0);
    zeq::WriteLe32(status + 9, raw.Dword(12));
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ProfileDependedStatus(&ind, owner->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                             ncci->Value, status);
    Bt_SendToApplication(&ind);
    if (flag == 0) {
        Cmtp_EchoTest(value, static_cast<CmtpSession*>(ncci->Channel));
    }
    return 0;
}

uint16_t ProfileInformation(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckPlci(request, &plci); info != 0) {
        return info;
    }
    switch (plci->ProfileId) {
        case 11: case 12: return HcrpControl(request, plci);
        case BT_PROFILE_MANAGEMENT: return CmtpControl(request);
        default: return FAC_INFO_NOT_AVAILABLE;
    }
}

}  // namespace

uint32_t Bt_V24FromSignals(uint32_t signals) {
    return (signals & 1) << 2 | (signals >> 1 & 1) << 3 | (signals >> 6 & 1) << 4 |
           (signals >> 5 & 1) << 6 | (signals >> 3 & 1) << 7;
}

uint32_t Bt_SignalsFromV24(uint32_t v24) {
    return (v24 >> 2 & 1) | (v24 >> 3 & 1) << 1 | (v24 >> 4 & 1) << 6 | (v24 >> 6 & 1) << 5 |
           (v24 >> 7 & 1) << 3;
}

bool Fac_ProfileRequest(const BtMsgRecord& request) {
    switch (request.FacilitySelector) {
        case BT_FAC_PROFILE_DEPENDED_STATUS: {
            BtMsgRecord conf;
            BtMsg_FACILITY_CONF_ProfileDependedStatus(&conf, request.ApplID, request.MessageNumber,
                                                      request.Address, ProfileDependedStatus(request));
            Bt_SendToApplication(&conf);
            return true;
        }
        case BT_FAC_SDP_CLIENT: Fac_Confirm(request, SdpClient(request)); return true;
        case BT_FAC_PROFILE_CONNECT: ProfileConnect(request); return true;
        case BT_FAC_PROFILE_DISCONNECT: ProfileDisconnect(request); return true;
        case BT_FAC_PASSIVE_CONNECT_MODE: Fac_Confirm(request, PassiveConnectMode(request)); return true;
        case BT_FAC_PROFILE_INFORMATION: Fac_Confirm(request, ProfileInformation(request)); return true;
        default: return false;
    }
}

void Bt_IndProfileInformation(FacPendingRequest* pending, uint32_t result, uint32_t value1,
                              uint32_t value2, const uint8_t* data, uint32_t length) {
    if (pending == nullptr || !Bt_IsPendingRequest(pending)) {
        return;
    }
    if (!Bt_IsLocked()) {
        SendProfileInformation(pending, result, value1, value2, data, length);
        return;
    }
    CStackLockScope lock;
    const uint32_t kept = length < kMessageLimit ? length : kMessageLimit;
    auto* copy = kept != 0 ? static_cast<uint8_t*>(Os_Alloc(kept)) : nullptr;
    if (g_answerCount == kDeferredAnswers || (kept != 0 && copy == nullptr)) {
        ZEQ_TRACE(kTag, "a Profile Information answer is dropped: no room to keep it");
        Os_Free(copy);
        Bt_EndPendingRequest(pending);
        return;
    }
    if (kept != 0) {
        std::memcpy(copy, data, kept);
    }
    g_answers[g_answerCount++] = {pending, result, value1, value2, copy, kept};
}

void Bt_SendDeferredProfileInformation() {
    DeferredAnswer answers[kDeferredAnswers];
    const uint32_t count = Fac_TakeDeferred(g_answers, &g_answerCount, answers);
    for (uint32_t i = 0; i < count; ++i) {
        const DeferredAnswer& a = answers[i];
        if (Bt_IsPendingRequest(a.Pending)) {
            SendProfileInformation(a.Pending, a.Result, a.Value1, a.Value2, a.Data, a.Length);
        }
        Os_Free(a.Data);
    }
}

namespace {

void SendProfileInformation(FacPendingRequest* pending, uint32_t result, uint32_t value1, uint32_t value2,
                            const uint8_t* data, uint32_t length) {
    // {Info u16, value u32, value u32, the answer's data} in the three-byte length form.
    constexpr uint32_t kHead = 2 + 4 + 4;
    const uint32_t kept = length < kMessageLimit - kHead ? length : kMessageLimit - kHead;
    uint8_t param[3 + kMessageLimit] = {0xFF};
    zeq::WriteLe16(param + 1, static_cast<uint16_t>(kHead + kept));
    zeq::WriteLe16(param + 3, HcrpResultInfo(result));
    zeq::WriteLe32(param + 5, value1);
    zeq::WriteLe32(param + 9, value2);
    if (kept != 0) {
        std::memcpy(param + 3 + kHead, data, kept);
    }
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ProfileInformation(&ind, pending->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                          pending->Address, param);
    Bt_EndPendingRequest(pending);
    Bt_SendToApplication(&ind);
}

}  // namespace
