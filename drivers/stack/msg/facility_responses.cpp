// BT_FACILITY_RESP: the applications' answers to Request PIN, Connect To Profile Request,
// Disconnect From Profile Request and Passive-Connect Mode. Responses are never answered.
#include <cstring>

#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/facility_internal.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"

namespace {

// Routes each application answer by its selector to the part of the stack that waits for it: a PIN
// becomes an HCI manager command, connect and disconnect answers go to the profile registry, and
// passive-connect answers go to the PLCI code. An answer that fails its checks is dropped
// silently, since there is no confirmation to carry an error.
inline constexpr uint16_t kPinIgnored = 0x6703;
inline constexpr uint16_t kPinRefused = 0x6704;
inline constexpr uint32_t kPinMax = 16;

// The responding application's own management PLCI.
bool OnManagementPlci(const BtMsgRecord& response) {
    const PlciRecord* plci = Plci_FindByValue(response.Address);
    // The null test must come first, as the others use the PLCI. Its state is not tested, unlike
    // in Fac_CheckManagement.
    return plci != nullptr && plci->ProfileId == BT_PROFILE_MANAGEMENT &&
           Bt_ApplOwnsPlci(response.ApplID, plci) != 0;
}

// The PIN goes to the device the HCI manager asked for under that handle; an empty PIN answers
// negatively.
void AnswerPin(const BtMsgRecord& response) {
    const BtFacRequestPin& answer = response.FacDepParams.RequestPin;
    // This reason sends no reply at all, whereas the refusing one goes on and sends a negative
    // reply.
    if (!OnManagementPlci(response) || answer.Reason == kPinIgnored) {
        return;
    }
    uint16_t length = 0;
    const uint8_t* pin = answer.Reason == kPinRefused ? nullptr : Bt_ReadStructLen(answer.PIN, &length);
    BdAddr address{};
    if (Hm_LookupDeviceId(answer.Handle, &address, true) != 0) {  // 0: found
        return;
    }
    HmRecord* command = Fac_NewCommand(HM_CMD_PIN_REPLY, nullptr, nullptr);
    if (command == nullptr) {
        return;
    }
    Fac_PutAddress(command, 3, address);
    // Words 3 and 4 hold the address, word 5 the PIN length and the PIN bytes start at word 6. A
    // 20-byte PIN is cut to 16; a refused or missing one gives length 0, the negative reply.
    const uint32_t used = pin != nullptr ? (length < kPinMax ? length : kPinMax) : 0;
    command->w[5] = used;
    if (used != 0) {
        std::memcpy(&command->w[6], pin, used);
    }
    Fac_PostCommand(command);
}

void AnswerConnect(const BtMsgRecord& response) {
    const BtFacConnectToProfileRequest& answer = response.FacDepParams.ConnectToProfileRequest;
    ProfConnRecord* record = nullptr;
    ProfReg_Answer(PROFREG_KIND_OUTGOING, response.ApplID, answer.Profile, answer.Reason, &record);
    // The record stays null when the registry hands none back, so a refusal is indicated as a
    // disconnect only if there is a connection record for it.
    if (answer.Reason != 0 && record != nullptr) {
        Bt_IndProfileDisconnectRecord(record, answer.Reason);
    }
}

void AnswerDisconnect(const BtMsgRecord& response) {
    if (Plci_FindByValue(response.Address) != nullptr) {
        ProfReg_DisconnectAnswered(response.ApplID, response.Address);
    }
}

void AnswerPassiveConnect(const BtMsgRecord& response) {
    const BtFacPassiveConnectMode& answer = response.FacDepParams.PassiveConnectMode;
    uint16_t length = 0;
    const uint8_t* bytes = Bt_ReadStructLen(answer.BdAddress, &length);
    // The address must be exactly six bytes, or the copy below would read past a shorter
    // structure. Profile numbers end at 31.
    if (!OnManagementPlci(response) || bytes == nullptr || length != sizeof(BdAddr) || answer.Profile > 31) {
        return;
    }
    BdAddr address;
    std::memcpy(address.b, bytes, sizeof(BdAddr));
    Plci_AnswerPassiveConnect(address, answer.Profile, answer.Reason);
}

}  // namespace

void Bt_FacilityResp(BtMsgRecord* record) {
    switch (record->FacilitySelector) {
        case BT_FAC_REQUEST_PIN: AnswerPin(*record); return;
        case BT_FAC_CONNECT_TO_PROFILE_REQUEST: AnswerConnect(*record); return;
        case BT_FAC_DISCONNECT_FROM_PROFILE_REQUEST: AnswerDisconnect(*record); return;
        case BT_FAC_PASSIVE_CONNECT_MODE: AnswerPassiveConnect(*record); return;
        default: return;
    }
}
