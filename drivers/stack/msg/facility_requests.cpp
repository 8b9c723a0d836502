// BT_FACILITY_REQ: the common checks, the selector table and the requests answered through the
// HCI manager.
#include <cstring>

#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility_internal.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/plci.h"
#include "platform/base/byteorder.h"

namespace {

// Answers facility requests by selector: what is not settled here is offered first to the remote
// handler and then to the profile handler. A scan configuration is checked against the sender's
// management PLCI, turned into a command record and posted to the HCI manager. The remaining
// functions are helpers that build confirmations, allocate, fill and post command records, and
// check the PLCI a request names. The checks return 0 for success or the info value that the
// confirmation carries back.
inline constexpr uint32_t kNoValue = 0xFFFFFFFFu;
inline constexpr uint16_t kScanMin = 18;
inline constexpr uint16_t kScanMax = 4096;

// A present part's enable above 2, or enable 1 with its interval or window out of range.
bool ScanPartValid(uint32_t empty, uint16_t enable, uint16_t interval, uint16_t window) {
    // An empty part is not being changed, so its other fields are not looked at.
    if (empty != 0) {
        return true;
    }
    if (enable > 2) {
        return false;
    }
    const auto inRange = [](uint16_t value) { return value >= kScanMin && value <= kScanMax; };
    // Interval and window count only for enable 1. Enable 0 or 2 passes whatever they hold, while
    // enable 1 with interval 4096 and window 17 fails, because 17 is below 18.
    return enable != 1 || (inRange(interval) && inRange(window));
}

// The result becomes the confirmation's info. The checks all come before the allocation, so a
// refused request has no record to free.
uint16_t ScanConfiguration(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    if (const uint16_t info = Fac_CheckManagement(request, &plci); info != 0) {
        return info;
    }
    const BtFacScanConfiguration& scan = request.FacDepParams.ScanConfiguration;
    const BtPageScanConfig& page = scan.PageScanConfig;
    const BtInquiryScanConfig& inquiry = scan.InquiryScanConfig;
    // With both parts empty there is nothing to set, so the request is refused instead of posting
    // a command without effect.
    if (page.Empty != 0 && inquiry.Empty != 0) {
        return FAC_INFO_BAD_PARAMETER;
    }
    if (!ScanPartValid(page.Empty, page.PageScanEnable, page.PageScanInterval, page.PageScanWindow) ||
        !ScanPartValid(inquiry.Empty, inquiry.InquiryScanEnable, inquiry.InquiryScanInterval,
                       inquiry.InquiryScanWindow)) {
        return FAC_INFO_SCAN_RANGE;
    }
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        return FAC_INFO_NO_RESOURCES;
    }
    // Command 256 has no completion: words 1 and 2 are the page and inquiry scan enables, then
    // the inquiry scan's window and interval, then the page scan's; -1 leaves a part as it is.
    *command = {};
    command->w[HM_W_CODE] = HM_CMD_SCAN_SETTINGS;
    command->w[1] = page.Empty != 0 ? kNoValue : page.PageScanEnable;
    command->w[2] = inquiry.Empty != 0 ? kNoValue : inquiry.InquiryScanEnable;
    command->w[3] = inquiry.Empty != 0 ? kNoValue : inquiry.InquiryScanWindow;
    command->w[4] = inquiry.Empty != 0 ? kNoValue : inquiry.InquiryScanInterval;
    command->w[5] = page.Empty != 0 ? kNoValue : page.PageScanWindow;
    command->w[6] = page.Empty != 0 ? kNoValue : page.PageScanInterval;
    // Fac_PostCommand frees the record if the post fails, so it must not be touched or freed after
    // this call.
    return Fac_PostCommand(command) ? 0 : FAC_INFO_NO_RESOURCES;
}

// No command is posted for a raw HCI request: it is confirmed as not available, with its opcode
// handed back and no result data.
void HciGeneric(const BtMsgRecord& request) {
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_HCIGeneric(&conf, request.ApplID, request.MessageNumber, request.Address,
                                   FAC_INFO_NOT_AVAILABLE, request.FacDepParams.HciGeneric.Opcode,
                                   nullptr);
    Bt_SendToApplication(&conf);
}

}  // namespace

// ---- Confirmations

void Fac_InitConf(BtMsgRecord* conf, uint16_t applId, uint16_t messageNumber, uint32_t address,
                  uint16_t selector, uint16_t info) {
    const uint32_t block[2] = {selector, 0};
    BtMsg_Init(conf, applId, BT_FACILITY, BT_CONF, messageNumber, address, block, 2);
    conf->Info = info;
}

void Fac_Confirm(const BtMsgRecord& request, uint16_t info) {
    BtMsgRecord conf;
    Fac_InitConf(&conf, request.ApplID, request.MessageNumber, request.Address,
                 request.FacilitySelector, info);
    Bt_SendToApplication(&conf);
}

void Fac_ConfirmPending(FacPendingRequest* pending, uint16_t selector, uint16_t info) {
    BtMsgRecord conf;
    // The confirmation is built before the pending request is ended, because application, message
    // number and address are read from that entry.
    Fac_InitConf(&conf, pending->ApplID, pending->MessageNumber, pending->Address, selector, info);
    Bt_EndPendingRequest(pending);
    Bt_SendToApplication(&conf);
}

// ---- HCI manager commands

HmRecord* Fac_NewCommand(uint32_t code, HmCompletion completion, const FacPendingRequest* pending) {
    // Null means that no record could be had, and callers must test for it. A new record is
    // cleared first, so parameter words a caller leaves alone are 0, as are the completion and
    // user words when null is passed for them.
    HmRecord* command = Hm_AllocRecord();
    if (command != nullptr) {
        *command = {};
        command->w[HM_W_CODE] = code;
        command->w[HM_W_COMPLETION] = completion != nullptr ? Hm_CompletionWord(completion) : 0;
        command->w[HM_W_USER] = pending != nullptr ? Fac_PendingWord(pending) : 0;
    }
    return command;
}

// The six address bytes take two consecutive words, little-endian: 11 22 33 44 55 66 gives
// 0x44332211 in the first and 0x6655 in the second.
void Fac_PutAddress(HmRecord* command, unsigned word, const BdAddr& address) {
    command->w[word] = zeq::ReadLe32(address.b);
    command->w[word + 1] = zeq::ReadLe16(address.b + 4);
}

bool Fac_PostCommand(HmRecord* command) {
    if (Hm_Post(command) == 0) {
        return true;
    }
    // A record that was not accepted is still ours, so it is freed here and callers need no
    // cleanup of their own.
    Hm_FreeRecord(command);
    return false;
}

// ---- Checks

uint16_t Fac_CheckPlci(const BtMsgRecord& request, PlciRecord** plci) {
    // A PLCI of another application is not this one's to use: it is not found.
    PlciRecord* found = Plci_FindByValue(request.Address);
    if (found == nullptr || Bt_ApplOwnsPlci(request.ApplID, found) == 0) {
        return FAC_INFO_NOT_FOUND;
    }
    // State is tested after ownership, so an application learns nothing about the state of a PLCI
    // it does not own. The output is written only once both tests pass.
    if (found->State != PLCI_STATE_ACTIVE) {
        return FAC_INFO_WRONG_STATE;
    }
    *plci = found;
    return 0;
}

// The PLCI pointer is already filled when the profile test fails, so callers must go by the
// returned info and not by the pointer.
uint16_t Fac_CheckManagement(const BtMsgRecord& request, PlciRecord** plci) {
    if (const uint16_t info = Fac_CheckPlci(request, plci); info != 0) {
        return info;
    }
    return (*plci)->ProfileId == BT_PROFILE_MANAGEMENT ? 0 : FAC_INFO_NOT_AVAILABLE;
}

// Both outputs are written only when a management application exists; on false they keep their old
// values.
bool Fac_Management(uint16_t* applId, uint32_t* plciValue) {
    const BtApplRecord* appl = Bt_FindManagementAppl();
    if (appl == nullptr) {
        return false;
    }
    *applId = appl->ApplID;
    *plciValue = Bt_GetManagementPlci(appl)->Value;
    return true;
}

// ---- The selector table

void Bt_FacilityReq(BtMsgRecord* record) {
    const BtMsgRecord& request = *record;
    switch (request.FacilitySelector) {
        case BT_FAC_HCI_GENERIC: HciGeneric(request); return;
        case BT_FAC_SDP_SERVER: return;
        case BT_FAC_SCAN_CONFIGURATION: Fac_Confirm(request, ScanConfiguration(request)); return;
        case BT_FAC_PROFILE_NAME_LIST: Fac_ProfileNameList(request); return;
        default:
            // A handler returns true once it has taken the request, and the profile handler is
            // asked only if the remote one declined. The confirmation below is therefore sent only
            // when neither took it.
            if (!Fac_RemoteRequest(request) && !Fac_ProfileRequest(request)) {
                Fac_Confirm(request, FAC_INFO_NOT_AVAILABLE);
            }
            return;
    }
}
