// The FACILITY indications of the application registry and the profile connection records:
// "Profile Name List" and "Profile Disconnect", both to the management application.
#include <cstring>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/stack_utils.h"
#include "platform/base/byteorder.h"

namespace {

inline constexpr uint32_t kNameListCode = 1;

// A device database change waits here until the message interface's step sends it.
bool g_deviceChangePending = false;

// The management application's PLCI value, or 0 when there is none.
uint32_t ManagementAddress(uint16_t* applId) {
    const BtApplRecord* appl = Bt_FindManagementAppl();
    if (appl == nullptr) {
        return 0;
    }
    *applId = appl->ApplID;
    return Bt_GetManagementPlci(appl)->Value;
}

void OnDeviceListChanged() { g_deviceChangePending = true; }

void OnLinkKey(const BdAddr& address, const uint8_t* key, uint32_t) {
    Bt_IndNotifyLinkKey(address, key);
}

}  // namespace

void Bt_IndProfileNameList(uint32_t kind, const BdAddr* address) {
    uint16_t applId = 0;
    const uint32_t plci = ManagementAddress(&applId);
    if (plci == 0) {
        return;
    }
    // {code, struct {kind, struct content}}; the content of a device change is its address.
    const uint8_t addressLength = kind == BT_NAMELIST_DEVICE && address != nullptr ? 6 : 0;
    uint8_t param[1 + 4 + 1 + 4 + 1 + 6] = {};
    param[0] = static_cast<uint8_t>(4 + 1 + 4 + 1 + addressLength);
    zeq::WriteLe32(param + 1, kNameListCode);
    param[5] = static_cast<uint8_t>(4 + 1 + addressLength);
    zeq::WriteLe32(param + 6, kind);
    param[10] = addressLength;
    if (addressLength != 0) {
        std::memcpy(param + 11, address->b, 6);
    }
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ProfileNameList(&ind, applId, static_cast<uint16_t>(Bt_NextId()), plci,
                                       param);
    Bt_SendToApplication(&ind);
}

void Bt_NotifyProfileNames() {
    if (DevDb_TakeChanged() != 0) {
        Bt_IndProfileNameList(BT_NAMELIST_APPLICATIONS, nullptr);
    }
}

void Bt_WatchDeviceDatabase() {
    g_deviceChangePending = false;
    DevDb_SetNotifications({OnLinkKey, OnDeviceListChanged});
}

void Bt_SendDeferredIndications() {
    Bt_SendDeferredFacility();
    if (g_deviceChangePending) {
        g_deviceChangePending = false;
        Bt_IndProfileNameList(BT_NAMELIST_DEVICE, nullptr);
    }
}

void Bt_IndProfileDisconnectRecord(ProfConnRecord* record, uint32_t info) {
    if (record == nullptr) {
        return;
    }
    uint16_t applId = 0;
    const uint32_t plci = ManagementAddress(&applId);
    if (plci != 0) {
        uint8_t address[1 + sizeof(BdAddr)] = {record->AddressLength};
        std::memcpy(address + 1, record->Address.b, sizeof(BdAddr));
        BtMsgRecord ind;
        BtMsg_FACILITY_IND_ProfileDisconnect(
            &ind, applId, static_cast<uint16_t>(Bt_NextId()), plci, static_cast<BtInfo>(info),
            static_cast<uint16_t>(record->ProfileId), &record->ProfileName.Length, address,
            &record->RemoteProfileName.Length, record->Slci);
        Bt_SendToApplication(&ind);
    }
    ProfReg_Delete(record);
}

bool Bt_IndProfileDisconnect(uint32_t value, uint32_t info) {
    ProfConnRecord* record = ProfReg_FindByNcci(value);
    if (record == nullptr) {
        record = ProfReg_FindByPlci(value);
    }
    if (record == nullptr) {
        return false;
    }
    Bt_IndProfileDisconnectRecord(record, info);
    return true;
}
