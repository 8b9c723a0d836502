// BT_LISTEN_REQ: the profiles an application serves or uses, checked in order, applied, and
// only then answered with the outcome.
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/plci.h"

namespace {

inline constexpr uint32_t kInfoNoServerChannel = 0x2005;
inline constexpr uint32_t kInfoBadInformation = 0x2007;
inline constexpr uint32_t kInfoSecurityMode = 0x300A;
inline constexpr uint32_t kInfoProfileActive = 0x3010;
inline constexpr uint32_t kWriteClassOfDevice = 0x80000000;

// The profiles that take an RFCOMM server channel: 2, 4, 5, 6, 7, 13, 14, 15 and 16.
inline constexpr uint64_t kServerChannelProfiles = 0x1E0F4;

uint64_t& ChosenSet(BtApplRecord* appl, uint32_t set) {
    return set == BT_SET_CLIENT ? appl->ClientProfiles : appl->ServerProfiles;
}

// Whether one of the application's PLCIs of the profile is in use past state 0.
bool ProfileActive(const BtApplRecord* appl, uint32_t profileId) {
    for (uint32_t slot = 0; slot < BT_APPL_PLCI_SLOTS; ++slot) {
        const PlciRecord* plci = Bt_ApplPlci(appl, slot);
        if (plci != nullptr && plci->InUse != PLCI_FREE && plci->ProfileId == profileId &&
            plci->State != PLCI_STATE_IDLE) {
            return true;
        }
    }
    return false;
}

uint32_t CountOf(uint64_t bits) { return static_cast<uint32_t>(__builtin_popcountll(bits)); }

// Steps 1-6: 0, or the Info of the first check that fails.
uint32_t Check(const BtMsgRecord& request, uint32_t set, uint64_t requested) {
    const BtListenReqParams& p = request.ListenReq;
    if (requested != 0 && (requested & PLCI_SUPPORTED_PROFILES) == 0) {
        return BT_INFO_NO_PROFILE;
    }
    if (p.PinConfiguration.SecurityMode != 0) {
        return kInfoSecurityMode;
    }
    BtApplRecord* appl = Bt_FindApplication(request.ApplID);
    if (appl == nullptr) {
        return BT_INFO_NOT_REGISTERED;
    }
    const uint64_t dropped = ChosenSet(appl, set) & ~requested;
    for (uint32_t profileId = 1; profileId < BT_APPL_PROFILES; ++profileId) {
        if ((dropped >> profileId & 1) != 0 && ProfileActive(appl, profileId)) {
            return kInfoProfileActive;
        }
    }
    if (CountOf(requested & kServerChannelProfiles) > Rfc_CountFreeServerChannels()) {
        return kInfoNoServerChannel;
    }
    switch (SdpRec_Register(request, appl, SDPREC_CHECK)) {
        case 0:
            return 0;
        case SDPREC_NAME_CONFLICT:
            return kInfoNoServerChannel;
        default:
            return kInfoBadInformation;
    }
}

void WriteClassOfDevice(uint32_t classOfDevice) {
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        return;
    }
    command->w[HM_W_CODE] = HM_CMD_CLASS_OF_DEVICE;
    command->w[HM_W_COMPLETION] = 0;
    command->w[HM_W_USER] = 0;
    command->w[3] = classOfDevice & 0xFFFFFF;
    if (Hm_Post(command) != 0) {
        Hm_FreeRecord(command);
    }
}

void Answer(const BtMsgRecord& request, uint32_t info) {
    BtMsgRecord answer;
    BtMsg_LISTEN_CONF(&answer, request.ApplID, request.MessageNumber, request.Address,
                      static_cast<BtInfo>(info));
    Bt_SendToApplication(&answer);
}

}  // namespace

void Bt_ListenReq(BtMsgRecord* record) {
    const BtListenReqParams& p = record->ListenReq;
    const uint32_t set = (p.Profile1 & 1) != 0 ? BT_SET_CLIENT : BT_SET_SERVER;
    const uint64_t requested = p.Profile1 & ~uint64_t{1};
    uint32_t info = Check(*record, set, requested);
    if (info != 0) {
        Answer(*record, info);
        return;
    }
    // Applied first, so that the answer tells the outcome; a failed apply leaves everything as
    // it was.
    info = SdpRec_Register(*record, Bt_FindApplication(record->ApplID), SDPREC_APPLY);
    const uint32_t deviceClassMask = p.DeviceClassMask;
    Answer(*record, info);
    if (info == 0 && set == BT_SET_SERVER && (deviceClassMask & kWriteClassOfDevice) != 0) {
        WriteClassOfDevice(deviceClassMask);
    }
    SdpRec_RemoveAppl();
    Bt_NotifyProfileNames();
}
