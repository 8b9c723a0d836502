// The FACILITY functions answered through the HCI manager: inquiry, the local name, the remote
// device's name, features and version, link statistics and the baseband connection status, with
// the completions that send their indications and late confirmations.
#include <algorithm>
#include <cstring>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/link_statistics.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility_internal.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/stack_utils.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"

namespace {

// 248 characters still fit the single length byte in front of the text, so the cast in NameStruct
// loses nothing.
inline constexpr uint32_t kNameMax = 248;
// The top bit of a request's DeviceClass says that a class is given. Without it PostClassOfDevice
// posts nothing and reports success.
inline constexpr uint32_t kClassOfDeviceGiven = 0x80000000u;
inline constexpr uint16_t kBasebandNoLink = 0x6402;

bool IsZero(const BdAddr& address) { return BdAddr_Equal(address, BdAddr{}); }

// An address as a completion's two words carry it.
BdAddr AddressOfWords(const uint32_t* words) {
    // Word 0 fills bytes 0 to 3, low byte first, and the low half of word 1 fills bytes 4 and 5;
    // its upper half is dropped. The words 0x44332211 and 0x00006655 give the bytes 11 22 33 44 55
    // 66.
    BdAddr address;
    zeq::WriteLe32(address.b, words[0]);
    zeq::WriteLe16(address.b + 4, static_cast<uint16_t>(words[1]));
    return address;
}

// A name structure: the text up to its first zero, at most 248 characters.
struct NameStruct {
    // The length byte comes first, then the text. The array starts all zero, so whatever follows a
    // short name is zero as well.
    uint8_t Bytes[1 + kNameMax];
    NameStruct(const uint8_t* text, uint32_t length) : Bytes{} {
        uint32_t used = 0;
        // The order of the tests matters: null and both limits are checked before text[used] is
        // read. A length of 5 over "ab", a zero and "cd" gives a name of 2 characters; null text
        // gives an empty name.
        while (text != nullptr && used < length && used < kNameMax && text[used] != 0) {
            ++used;
        }
        Bytes[0] = static_cast<uint8_t>(used);
        if (used != 0) {
            std::memcpy(Bytes + 1, text, used);
        }
    }
};

// classAt is the index of the result class among the completion's words. The mapper gets the words
// from there on, so it finds the class first and the status behind it. A completion too short to
// hold a class is mapped as an empty result.
uint16_t Mapped(const uint32_t* values, uint32_t count, uint32_t classAt) {
    return static_cast<uint16_t>(classAt < count ? Bt_MapHmResult(values + classAt, count - classAt)
                                                 : Bt_MapHmResult(nullptr, 0));
}

// Posts a command answered later: 0, or 0x1008 with nothing left behind.
uint16_t PostForPending(const BtMsgRecord& request, uint32_t word, uint32_t code,
                        HmCompletion completion, void (*fill)(HmRecord*, const void*),
                        const void* context) {
    // The pending request has to exist before the command, because the command carries it and the
    // completion finds its way back to the application through it. The word is kept with it for
    // the completion's use.
    FacPendingRequest* pending = Fac_NewPending(request, word);
    if (pending == nullptr) {
        return FAC_INFO_NO_RESOURCES;
    }
    HmRecord* command = Fac_NewCommand(code, completion, pending);
    if (command != nullptr) {
        // The fill function runs here, before the command is posted and before this function
        // returns. Callers may therefore pass a context that lives on their own stack.
        fill(command, context);
        if (Fac_PostCommand(command)) {
            return 0;
        }
    }
    // Reached when no command could be made and when posting it failed. No completion is expected
    // in either case, so the pending request is ended here.
    Bt_EndPendingRequest(pending);
    return FAC_INFO_NO_RESOURCES;
}

bool IsInquiryProfile(uint32_t profileId) {
    return profileId == BT_PROFILE_MANAGEMENT || profileId == BT_PROFILE_SDP_CLIENT;
}

uint16_t CheckInquiryPlci(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckPlci(request, &plci); info != 0) {
        return info;
    }
    return IsInquiryProfile(plci->ProfileId) ? 0 : FAC_INFO_NOT_AVAILABLE;
}

// The return value only says whether the inquiry was started; Fac_RemoteRequest confirms with it
// at once. The devices found and the end of the inquiry arrive later through Bt_IndInquiry.
uint16_t Inquiry(const BtMsgRecord& request) {
    if (const uint16_t info = CheckInquiryPlci(request); info != 0) {
        return info;
    }
    return PostForPending(request, 0, HM_CMD_INQUIRY, Bt_IndInquiry,
                          [](HmRecord* command, const void* context) {
                              const auto& inquiry = *static_cast<const BtFacInquiry*>(context);
                              command->w[3] = inquiry.MaximumWaitInterval;
                              command->w[4] = inquiry.NumberOfResponses;
                          },
                          &request.FacDepParams.Inquiry);
}

// A stop that was posted is confirmed by Bt_ConfInquiryStop when the HCI manager answers. Only a
// failure is confirmed here, so the application gets one confirmation and not two.
void InquiryStop(const BtMsgRecord& request) {
    uint16_t info = CheckInquiryPlci(request);
    if (info == 0) {
        info = PostForPending(request, 0, HM_CMD_INQUIRY_CANCEL, Bt_ConfInquiryStop,
                              [](HmRecord*, const void*) {}, nullptr);
    }
    if (info != 0) {
        Fac_Confirm(request, info);
    }
}

// Takes the name's word through the untyped context pointer. The fill functions are plain function
// pointers, so their lambdas can't capture anything.
struct NameRequest {
    uint32_t NameWord;
};

// The confirmation for a change that was never posted. It gives back the name as the request held
// it, while Bt_ConfChangeLocalName reports the name that the completion carries.
void ChangeLocalNameConfirm(const BtMsgRecord& request, uint16_t info) {
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ChangeLocalName(&conf, request.ApplID, request.MessageNumber, request.Address,
                                        info, request.FacDepParams.ChangeLocalName.Name);
    Bt_SendToApplication(&conf);
}

// The command has neither completion nor pending request, so only a failure to post it is seen
// here. The name command that follows is the one whose outcome the application learns.
uint16_t PostClassOfDevice(uint32_t deviceClass) {
    if ((deviceClass & kClassOfDeviceGiven) == 0) {
        return 0;
    }
    HmRecord* command = Fac_NewCommand(HM_CMD_CLASS_OF_DEVICE, nullptr, nullptr);
    if (command == nullptr) {
        return FAC_INFO_NO_RESOURCES;
    }
    // Drops the flag bit and keeps the 24 bits of the class: 0x8020041C is sent as 0x0020041C.
    command->w[3] = deviceClass & 0x00FFFFFF;
    return Fac_PostCommand(command) ? 0 : FAC_INFO_NO_RESOURCES;
}

void ChangeLocalName(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    uint16_t info = Fac_CheckManagement(request, &plci);
    const BtFacChangeLocalName& change = request.FacDepParams.ChangeLocalName;
    if (info == 0) {
        // The class of device goes first. If it can't be posted, the name is left alone and the
        // request is confirmed with the error.
        info = PostClassOfDevice(change.DeviceClass);
    }
    if (info == 0) {
        uint16_t length = 0;
        const uint8_t* text = Bt_ReadStructLen(change.Name, &length);
        const NameStruct name(text, length);
        NameRequest named{0};
        // An empty name makes no copy. NameWord stays 0 and the command is posted all the same,
        // with 0 in the name's place.
        if (name.Bytes[0] != 0) {
            // The length is passed along because a name of 248 characters fills the array and has
            // no zero behind it.
            named.NameWord = Hm_CopyName(reinterpret_cast<const char*>(name.Bytes + 1), name.Bytes[0]);
            info = named.NameWord == 0 ? FAC_INFO_NO_RESOURCES : 0;
        }
        if (info == 0) {
            info = PostForPending(request, 0, HM_CMD_LOCAL_NAME, Bt_ConfChangeLocalName,
                                  [](HmRecord* command, const void* context) {
                                      command->w[3] = static_cast<const NameRequest*>(context)->NameWord;
                                  },
                                  &named);
            // Ownership of the copied name passes on with the posted command, and
            // Bt_ConfChangeLocalName frees it. When posting fails no completion will do so, so it
            // is freed here.
            if (info != 0 && named.NameWord != 0) {
                Hm_FreeOwned(named.NameWord);
            }
        }
    }
    if (info != 0) {
        ChangeLocalNameConfirm(request, info);
    }
}

// The PLCI of a Remote PLCI value: a PLCI, or an NCCI of any application.
PlciRecord* RemotePlci(uint32_t value) {
    if (PlciRecord* plci = Plci_FindByValue(value); plci != nullptr) {
        return plci;
    }
    const NcciRecord* ncci = Fac_FindNcci(value);
    return ncci != nullptr ? ncci->Plci : nullptr;
}

// Two PLCIs are involved: the one the request came in on, whose profile decides whether the caller
// may ask, and the one it asks about, which must be active. The remote pointer is written only
// after the caller has passed its own checks, so callers may use it only when the result is 0.
uint16_t CheckRemoteRequest(const BtMsgRecord& request, uint32_t remoteValue, PlciRecord** remote) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckPlci(request, &plci); info != 0) {
        return info;
    }
    if (!IsInquiryProfile(plci->ProfileId) && Bt_IsUserProfile(plci->ProfileId) == 0) {
        return FAC_INFO_NOT_AVAILABLE;
    }
    *remote = RemotePlci(remoteValue);
    if (*remote == nullptr) {
        return FAC_INFO_NOT_FOUND;
    }
    return (*remote)->State == PLCI_STATE_ACTIVE ? 0 : FAC_INFO_WRONG_STATE;
}

// Borrowed pointers for the fill function. They need to stay valid only until PostForPending
// returns.
struct RemoteCommand {
    const PlciRecord* Plci;
    const BtMsgRecord* Request;
};

// The confirmation is always sent from here and tells whether the command was posted. The data
// follows as an indication from the completion chosen in the switch.
void ReadRemote(const BtMsgRecord& request) {
    uint32_t remoteValue = 0;
    uint32_t code = 0;
    HmCompletion completion = nullptr;
    switch (request.FacilitySelector) {
        case BT_FAC_READ_REMOTE_NAME:
            remoteValue = request.FacDepParams.ReadRemoteName.RemotePLCI;
            code = HM_CMD_REMOTE_NAME;
            completion = Bt_IndReadRemoteName;
            break;
        case BT_FAC_READ_REMOTE_FEATURES:
            remoteValue = request.FacDepParams.ReadRemoteFeatures.RemotePLCI;
            code = HM_CMD_REMOTE_FEATURES;
            completion = Bt_IndReadRemoteFeatures;
            break;
        // Fac_RemoteRequest sends only three selectors here, so the default is the version
        // request. A selector added there needs its own case, or it would be read as a version
        // request.
        default:
            remoteValue = request.FacDepParams.ReadRemoteVersion.RemotePLCI;
            code = HM_CMD_REMOTE_VERSION;
            completion = Bt_IndReadRemoteVersion;
            break;
    }
    PlciRecord* remote = nullptr;
    uint16_t info = CheckRemoteRequest(request, remoteValue, &remote);
    if (info == 0) {
        const RemoteCommand context{remote, &request};
        // The pending word is the value the application gave, not the PLCI found for it. A request
        // made with an NCCI is thus answered with that same NCCI.
        info = PostForPending(request, remoteValue, code, completion,
                              [](HmRecord* command, const void* c) {
                                  const auto& rc = *static_cast<const RemoteCommand*>(c);
                                  // One fill function serves all three commands, told apart by the
                                  // code already in the record. Features and version are asked by
                                  // connection handle, the name by device address.
                                  if (command->w[HM_W_CODE] != HM_CMD_REMOTE_NAME) {
                                      command->w[3] = static_cast<uint32_t>(rc.Plci->HciHandle);
                                      return;
                                  }
                                  // The page scan repetition mode goes as the Inquiry result
                                  // gives it, plus 1 (0: the HCI manager's setting).
                                  const BtFacReadRemoteName& name = rc.Request->FacDepParams.ReadRemoteName;
                                  Fac_PutAddress(command, 3, rc.Plci->RemoteAddress);
                                  command->w[5] = name.ClockOffset;
                                  command->w[6] = name.PageScanRepetitionMode + 1u;
                              },
                              &context);
    }
    Fac_Confirm(request, info);
}

// ---- Statistics: the record's connection, by SLCI.

uint16_t CheckStatistic(const BtMsgRecord& request, const ProfConnRecord** record, const PlciRecord** plci) {
    // Both statistics requests come through here, so the SLCI of a remote request is also read
    // through the ReadLocalStatistic member. The two parameter forms must keep the SLCI in the
    // same place.
    PlciRecord* own = nullptr;
    if (const uint16_t info = Fac_CheckManagement(request, &own); info != 0) {
        return info;
    }
    *record = ProfReg_FindBySlci(request.FacDepParams.ReadLocalStatistic.RemoteSLCI);
    if (*record == nullptr) {
        return FAC_INFO_NO_RECORD;
    }
    const NcciRecord* ncci = Fac_FindNcci((*record)->Ncci);
    // The profile record and its NCCI must both be up, as the record alone doesn't lead to a
    // handle. The null test on the NCCI comes before its state and PLCI are read, and callers can
    // rely on a PLCI when the result is 0.
    if ((*record)->State != PROFREG_STATE_CONNECTED || ncci == nullptr ||
        ncci->State != NCCI_STATE_ACTIVE || ncci->Plci == nullptr) {
        return FAC_INFO_WRONG_STATE;
    }
    *plci = ncci->Plci;
    return 0;
}

void PostHandle(HmRecord* command, const void* context) {
    command->w[3] = static_cast<uint32_t>(static_cast<const PlciRecord*>(context)->HciHandle);
}

// The confirmation of a request that failed before posting: every statistics value is zero, and
// only the SLCI tells the application which connection was meant.
void ConfirmStatistic(const BtMsgRecord& request, uint16_t info) {
    BtFacStatistic values{};
    values.RemoteSLCI = request.FacDepParams.ReadLocalStatistic.RemoteSLCI;
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ReadLocalStatistic(&conf, request.ApplID, request.MessageNumber,
                                           request.Address, info, values);
    Bt_SendToApplication(&conf);
}

void ReadLocalStatistic(const BtMsgRecord& request) {
    const ProfConnRecord* record = nullptr;
    const PlciRecord* plci = nullptr;
    uint16_t info = CheckStatistic(request, &record, &plci);
    if (info == 0) {
        info = PostForPending(request, record->Slci, HM_CMD_LINK_INFORMATION,
                              Bt_ConfReadLocalStatistic, PostHandle, plci);
    }
    if (info != 0) {
        ConfirmStatistic(request, info);
    }
}

// Two sources can answer. Without a remote statistics link to the device, the HCI manager is asked
// by handle; with one, the request goes out over that link. The caller confirms the start in both
// cases and the values follow as an indication.
uint16_t ReadRemoteStatistic(const BtMsgRecord& request) {
    const ProfConnRecord* record = nullptr;
    const PlciRecord* plci = nullptr;
    if (const uint16_t info = CheckStatistic(request, &record, &plci); info != 0) {
        return info;
    }
    if (RemStat_FindLink(plci->RemoteAddress, REMSTAT_EITHER) == nullptr) {
        return PostForPending(request, record->Slci, HM_CMD_LINK_STATISTICS,
                              Bt_IndReadRemoteStatistic, PostHandle, plci);
    }
    FacPendingRequest* pending = Fac_NewPending(request, record->Slci);
    if (pending == nullptr) {
        return FAC_INFO_NO_RESOURCES;
    }
    // The pending request travels as a word, since it has to come back with the answer. Its low 16
    // bits also serve as the first argument of the send.
    const uint32_t word = Fac_PendingWord(pending);
    switch (RemStat_SendRequest(word & 0xFFFF, plci->RemoteAddress, word)) {
        // With 0 the pending request is no longer this function's concern. The other results end
        // it here, because the caller then confirms with an error and no indication is to follow.
        case 0: return 0;
        // A failed send has delivered its failure, which ended the pending request.
        case 1: Bt_EndPendingRequest(pending); return FAC_INFO_NOT_FOUND;
        default: Bt_EndPendingRequest(pending); return FAC_INFO_NO_RESOURCES;
    }
}

// The statistics values of a completion: the eleven values (Remote statistics' form:
// handle, eleven values, class, status, user) or the HCI manager's link record (handle, eight
// words, class, status, seconds, user): the four bytes of word 1, words 5, 2, 6, 3, 7, 4 and the
// seconds connected.
bool StatisticValues(const uint32_t* values, uint32_t count, BtFacStatistic* out, uint32_t* classAt) {
    // The eleven values are written as an array starting at SendPwrLevel. They must remain eleven
    // consecutive 32-bit fields in BtFacStatistic; inserting or reordering a field would shift the
    // values.
    uint32_t* fields = &out->SendPwrLevel;
    // The word count alone tells the two forms apart. One handle, eleven values, class, status and
    // user make 15, with the class at index 12. One handle, eight words, class, status, seconds
    // and user make 13, with the class at index 9 and the seconds at 11.
    if (count == 15) {
        std::memcpy(fields, values + 1, 11 * sizeof(uint32_t));
        *classAt = 12;
        return true;
    }
    if (count != 13) {
        return false;
    }
    Hm_StatisticValues(values + 1, values[9], values[11], fields);
    *classAt = 9;
    return true;
}

// The Device Name of a record's device, as the device database holds it.
BtStruct DeviceNameOf(uint32_t slci) {
    // The record is looked up again by SLCI when the answer arrives, since it may have gone in the
    // meantime. No record, or one without an address, gives a null name.
    const ProfConnRecord* record = ProfReg_FindBySlci(slci);
    return record != nullptr && record->AddressLength != 0 ? DevDb_GetName(record->Address) : nullptr;
}

// ---- Baseband Connect Status

uint16_t BasebandConnectStatus(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckPlci(request, &plci); info != 0) {
        return info;
    }
    if (Bt_IsUserProfile(plci->ProfileId) == 0) {
        return FAC_INFO_NOT_AVAILABLE;
    }
    // The command identifies the link by device address, so a PLCI that has none yet can't be
    // asked about.
    if (IsZero(plci->RemoteAddress)) {
        return FAC_INFO_WRONG_STATE;
    }
    // The PLCI's value is kept as the pending word rather than its pointer. The completion looks
    // it up again and so notices when the PLCI has gone.
    return PostForPending(request, plci->Value, HM_CMD_LINK_REPORT, Bt_IndBasebandConnectStatus,
                          [](HmRecord* command, const void* context) {
                              Fac_PutAddress(command, 3, static_cast<const PlciRecord*>(context)->RemoteAddress);
                          },
                          plci);
}

// AuthMode is 1 when authentication succeeded, 0 when it was not run and 2 when it failed. Only a
// failure sets AuthReason: a status of 5 becomes FAC_INFO_HCI_STATUS + 5, and otherwise it stays
// 0.
BtFacBasebandConnectStatus BasebandStatus(const HmLinkReport& report, uint16_t reason, bool active) {
    BtFacBasebandConnectStatus status{};
    status.Reason = reason;
    if (report.AuthenticationStatus == 0) {
        status.AuthMode = 1;
    } else if (report.AuthenticationStatus == HM_STEP_NOT_RUN) {
        status.AuthMode = 0;
    } else {
        status.AuthMode = 2;
        status.AuthReason = static_cast<uint16_t>(FAC_INFO_HCI_STATUS + (report.AuthenticationStatus & 0xFF));
    }
    status.EncryptMode = report.EncryptionEnable;
    status.Role = report.Role;
    status.PacketCapabil = report.PacketType;
    status.ScoConnectExist = report.ScoPresent;
    status.L2capLinks = report.Channels;
    status.Active = active ? 1 : 0;
    return status;
}

// The status is taken by value so that its BdAddress can point at the local address structure,
// which lives until the send has returned.
void SendBasebandStatus(uint16_t applId, uint32_t address, BtFacBasebandConnectStatus status,
                        const BdAddr& device) {
    const FacAddressStruct bdAddress(device);
    status.BdAddress = bdAddress.Bytes;
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_BasebandConnectStatus(&ind, applId, static_cast<uint16_t>(Bt_NextId()), address,
                                             status);
    Bt_SendToApplication(&ind);
}

// Management "Baseband Connect Status" of a link change the HCI manager reported.
struct DeferredReport {
    // Holds a copy of the address instead of the connection pointer, so a waiting report doesn't
    // depend on the connection still existing.
    BdAddr Address;
    HmLinkReport Report;
    uint32_t Class;
};
inline constexpr uint32_t kDeferredReports = 8;
DeferredReport g_deferred[kDeferredReports];
uint32_t g_deferredCount = 0;

void SendLinkChange(const DeferredReport& change) {
    uint16_t applId = 0;
    uint32_t address = 0;
    // Link changes go to the management application. When there is none, the change is dropped
    // without a message.
    if (!Fac_Management(&applId, &address)) {
        return;
    }
    // Builds the class and status pair that the mapper expects, with status 0, because a link
    // change brings only a class. Active is taken from the class itself and not from the mapped
    // reason.
    const uint32_t result[2] = {change.Class, 0};
    SendBasebandStatus(applId, address,
                       BasebandStatus(change.Report, static_cast<uint16_t>(Bt_MapHmResult(result, 2)),
                                      change.Class == HM_CLASS_SUCCESS),
                       change.Address);
}

}  // namespace

// ---- Lookups

NcciRecord* Fac_FindNcci(uint32_t value) {
    // An NCCI holds its PLCI in the low 16 bits and something nonzero above them: 0x00010203
    // belongs to PLCI 0x0203. A value up to 0xFFFF is a bare PLCI and finds nothing, which lets
    // RemotePlci try both kinds.
    const PlciRecord* plci = Plci_FindByValue(value & 0xFFFF);
    if (plci == nullptr || plci->Nccis == nullptr || plci->Owner == nullptr || value <= 0xFFFF) {
        return nullptr;
    }
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        NcciRecord* ncci = plci->Nccis[i];
        // A slot can be empty or hold a record no longer in use, so both are ruled out before the
        // full 32-bit value is compared.
        if (ncci != nullptr && ncci->InUse == NCCI_IN_USE && ncci->Value == value) {
            return ncci;
        }
    }
    return nullptr;
}

// ---- Requests

bool Fac_RemoteRequest(const BtMsgRecord& request) {
    // True means the selector belongs here, even if the request failed and was confirmed with an
    // error; false leaves the request to the caller. Stopping an inquiry, changing the name and
    // reading local statistics are confirmed by their completions. The others are confirmed at
    // once and answered later by indications.
    switch (request.FacilitySelector) {
        case BT_FAC_INQUIRY: Fac_Confirm(request, Inquiry(request)); return true;
        case BT_FAC_INQUIRY_STOP: InquiryStop(request); return true;
        case BT_FAC_CHANGE_LOCAL_NAME: ChangeLocalName(request); return true;
        case BT_FAC_READ_REMOTE_NAME:
        case BT_FAC_READ_REMOTE_FEATURES:
        case BT_FAC_READ_REMOTE_VERSION: ReadRemote(request); return true;
        case BT_FAC_READ_LOCAL_STATISTIC: ReadLocalStatistic(request); return true;
        case BT_FAC_READ_REMOTE_STATISTIC: Fac_Confirm(request, ReadRemoteStatistic(request)); return true;
        case BT_FAC_BASEBAND_CONNECT_STATUS: Fac_Confirm(request, BasebandConnectStatus(request)); return true;
        default: return false;
    }
}

// ---- Completions: address (2 words), class of device, clock offset, repetition mode + 1,
// class, status, user; the end of the inquiry has an all-zero address.

void Bt_IndInquiry(const uint32_t* values, uint32_t count) {
    // Runs once for each device found and once more for the end. The pending request is kept
    // across the devices and ended only by the all-zero address, since ending it sooner would cut
    // off the remaining results.
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    if (pending == nullptr || count < 8) {
        return;
    }
    const BdAddr address = AddressOfWords(values);
    const FacAddressStruct bdAddress(address);
    BtMsgRecord ind;
    if (IsZero(address)) {
        BtMsg_FACILITY_IND_InquiryStop(&ind, pending->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                       pending->Address, Mapped(values, count, 5));
        Bt_EndPendingRequest(pending);
    } else {
        // The repetition mode arrives plus 1, with 0 for none: 2 is reported as 1, and 0 stays 0
        // instead of wrapping to 0xFFFF.
        BtMsg_FACILITY_IND_Inquiry(&ind, pending->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                   pending->Address, bdAddress.Bytes, values[2],
                                   static_cast<uint16_t>(values[3]),
                                   static_cast<uint16_t>(values[4] != 0 ? values[4] - 1 : 0));
    }
    Bt_SendToApplication(&ind);
}

void Bt_ConfInquiryStop(const uint32_t* values, uint32_t count) {
    if (FacPendingRequest* pending = Fac_PendingOfValues(values, count); pending != nullptr) {
        Fac_ConfirmPending(pending, BT_FAC_INQUIRY_STOP, Mapped(values, count, 0));
    }
}

void Bt_ConfChangeLocalName(const uint32_t* values, uint32_t count) {
    if (count < 4) {
        return;
    }
    const uint32_t nameWord = values[0];
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    if (pending != nullptr) {
        const char* text = static_cast<const char*>(Hm_WordPointer(nameWord));
        // The completion gives no length, so the text is read up to its zero or 248 characters. A
        // null pointer yields an empty name.
        const NameStruct name(reinterpret_cast<const uint8_t*>(text), kNameMax);
        BtMsgRecord conf;
        BtMsg_FACILITY_CONF_ChangeLocalName(&conf, pending->ApplID, pending->MessageNumber,
                                            pending->Address, Mapped(values, count, 1), name.Bytes);
        // The message already has its fields from the pending request, so that can be ended before
        // the message is sent. The other completions keep this order too.
        Bt_EndPendingRequest(pending);
        Bt_SendToApplication(&conf);
    }
    Hm_FreeOwned(nameWord);  // the completion owns the name
}

void Bt_IndReadRemoteName(const uint32_t* values, uint32_t count) {
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    if (pending == nullptr || count < 6) {
        return;
    }
    // The remote name event's copy: a length byte, then the name.
    const auto* copy = static_cast<const uint8_t*>(Hm_WordPointer(values[2]));
    // The length byte bounds the copy, and NameStruct still stops at a zero or at 248. Without a
    // copy, an empty name is reported together with the mapped result.
    const NameStruct name(copy != nullptr ? copy + 1 : nullptr, copy != nullptr ? copy[0] : 0);
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ReadRemoteName(&ind, pending->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                      pending->Address, pending->Word, Mapped(values, count, 3),
                                      name.Bytes);
    Bt_EndPendingRequest(pending);
    Bt_SendToApplication(&ind);
}

void Bt_IndReadRemoteFeatures(const uint32_t* values, uint32_t count) {
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    if (pending == nullptr || count < 6) {
        return;
    }
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ReadRemoteFeatures(&ind, pending->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                          pending->Address, pending->Word, Mapped(values, count, 3),
                                          values[1], values[2]);
    Bt_EndPendingRequest(pending);
    Bt_SendToApplication(&ind);
}

// Three version values come before the class, so it sits at index 4 and not at 3 as for name and
// features, and at least 7 words are needed.
void Bt_IndReadRemoteVersion(const uint32_t* values, uint32_t count) {
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    if (pending == nullptr || count < 7) {
        return;
    }
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ReadRemoteVersion(&ind, pending->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                         pending->Address, pending->Word, Mapped(values, count, 4),
                                         static_cast<uint16_t>(values[1]), static_cast<uint16_t>(values[2]),
                                         static_cast<uint16_t>(values[3]));
    Bt_EndPendingRequest(pending);
    Bt_SendToApplication(&ind);
}

void Bt_ConfReadLocalStatistic(const uint32_t* values, uint32_t count) {
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    BtFacStatistic statistic{};
    uint32_t classAt = 0;
    if (pending == nullptr || !StatisticValues(values, count, &statistic, &classAt)) {
        return;
    }
    // The pending word is the SLCI stored when the request was posted. It identifies the
    // connection to the application and finds the device's name.
    statistic.RemoteSLCI = pending->Word;
    statistic.DeviceName = DeviceNameOf(pending->Word);
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ReadLocalStatistic(&conf, pending->ApplID, pending->MessageNumber,
                                           pending->Address, Mapped(values, count, classAt), statistic);
    Bt_EndPendingRequest(pending);
    Bt_SendToApplication(&conf);
}

void Bt_IndReadRemoteStatistic(const uint32_t* values, uint32_t count) {
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    BtFacStatistic statistic{};
    uint32_t classAt = 0;
    if (pending == nullptr) {
        return;
    }
    // This result stands when the completion has neither known form. The indication is then still
    // sent, with zero values, so the application isn't left waiting.
    uint16_t info = FAC_INFO_NO_RESOURCES;
    if (StatisticValues(values, count, &statistic, &classAt)) {
        // A failure class is not put through Mapped here. Its low byte is placed in the 0x6800
        // range, so a failure class of 2 gives 0x6802.
        info = values[classAt] == HM_CLASS_SUCCESS ? 0 : static_cast<uint16_t>(0x6800 | (values[classAt] & 0xFF));
    }
    statistic.RemoteSLCI = pending->Word;
    statistic.DeviceName = DeviceNameOf(pending->Word);
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ReadRemoteStatistic(&ind, pending->ApplID, static_cast<uint16_t>(Bt_NextId()),
                                           pending->Address, info, statistic);
    Bt_EndPendingRequest(pending);
    Bt_SendToApplication(&ind);
}

// Command 270: the link report (kind, packet type, authentication, encryption, role, SCO,
// channels), the link's word, class, status, user.
void Bt_IndBasebandConnectStatus(const uint32_t* values, uint32_t count) {
    FacPendingRequest* pending = Fac_PendingOfValues(values, count);
    if (pending == nullptr || count < 11) {
        return;
    }
    // The first seven words fill the report by position, so their order must match the fields of
    // HmLinkReport.
    const HmLinkReport report{values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
    const HmConnection* link = Hm_ConnectionOfWord(values[7]);
    const PlciRecord* plci = Plci_FindByValue(pending->Word);
    const BdAddr reported = link != nullptr ? link->Address : BdAddr{};
    uint16_t reason = 0;
    // The order of the tests decides the reason. A missing link comes first, as there is no
    // address to compare then. Next comes a PLCI that has gone or now belongs to another device,
    // and only after that does the command's own result count.
    if (values[8] == HM_CLASS_NO_SUCH_HANDLE || link == nullptr) {
        reason = kBasebandNoLink;
    } else if (plci == nullptr || !BdAddr_Equal(reported, plci->RemoteAddress)) {
        reason = FAC_INFO_NO_ADDRESS;
    } else {
        reason = Mapped(values, count, 8);
    }
    // These two are copied because the pending request is ended before the indication is built.
    const uint16_t applId = pending->ApplID;
    const uint32_t address = pending->Address;
    Bt_EndPendingRequest(pending);
    SendBasebandStatus(applId, address, BasebandStatus(report, reason, reason == 0), reported);
}

void Bt_BasebandStatusChanged(HmConnection* link, const HmLinkReport& report, uint32_t cls) {
    if (link == nullptr) {
        return;
    }
    // L2CAP reports its channel count under the stack lock, where nothing may be sent: the
    // report waits for the message step.
    if (Bt_IsLocked()) {
        // Up to eight reports wait at a time. When the queue is full the new report is dropped and
        // the earlier ones are kept in order.
        if (g_deferredCount < kDeferredReports) {
            g_deferred[g_deferredCount++] = {link->Address, report, cls};
        }
        return;
    }
    SendLinkChange({link->Address, report, cls});
}

// Must be called without the stack lock, since it sends. The loop works on a local copy, so a
// change queued while messages go out doesn't disturb it.
void Bt_SendDeferredFacility() {
    DeferredReport reports[kDeferredReports];
    const uint32_t count = Fac_TakeDeferred(g_deferred, &g_deferredCount, reports);
    for (uint32_t i = 0; i < count; ++i) {
        SendLinkChange(reports[i]);
    }
    Bt_SendDeferredPassiveConnects();
    Bt_SendDeferredProfileInformation();
}
