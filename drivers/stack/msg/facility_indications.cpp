// The FACILITY indications of the stack's events: PIN requests, link keys, passive connects,
// profile connections and the requests to end them.
#include <cstring>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility_internal.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/stack_utils.h"

namespace {

uint16_t NextId() { return static_cast<uint16_t>(Bt_NextId()); }

// Passive-connect offers of channels that came under the stack lock (RFCOMM offers a DLC from
// its receive path), where nothing may be sent: they wait for the message step.
struct DeferredOffer {
    uint32_t ProfileId;
    BdAddr Address;
};
inline constexpr uint32_t kDeferredOffers = 8;
DeferredOffer g_offers[kDeferredOffers];
uint32_t g_offerCount = 0;

bool SendPassiveConnectMode(uint32_t profileId, const BdAddr& address) {
    uint16_t applId = 0;
    uint32_t plci = 0;
    if (!Fac_Management(&applId, &plci)) {
        return false;
    }
    const FacAddressStruct bdAddress(address, true);
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_PassiveConnectMode(&ind, applId, NextId(), plci, static_cast<uint16_t>(profileId),
                                          bdAddress.Bytes);
    return Bt_SendToApplication(&ind) == 0;
}

// The names of a record made for a B3 connection that has none: the application's client name
// for outgoing connections, else the PLCI's profile name; the PLCI's profile name as the remote's.
uint32_t CreateRecordForB3(const NcciRecord& ncci, ProfConnRecord** record) {
    const PlciRecord& plci = *ncci.Plci;
    const char* own = plci.Outgoing != 0 && plci.Owner != nullptr
                          ? Bt_ApplProfileName(plci.Owner, BT_SET_CLIENT, plci.ProfileId)
                          : nullptr;
    const char* name = own != nullptr ? own : plci.ProfileName;
    const uint32_t nameLength = static_cast<uint32_t>(strnlen(name, PROFREG_NAME_MAX));
    const uint32_t remoteLength = static_cast<uint32_t>(strnlen(plci.ProfileName, PROFREG_NAME_MAX));
    const ProfRegNames names{name, nameLength, &plci.RemoteAddress, plci.ProfileName, remoteLength};
    const uint32_t kind = plci.Outgoing != 0 ? PROFREG_KIND_OUTGOING : PROFREG_KIND_INCOMING;
    const uint16_t applId = plci.Owner != nullptr ? plci.Owner->ApplID : 0;
    return ProfReg_CreateForB3(kind, applId, plci.ProfileId, names, ncci.Value, record);
}

}  // namespace

void Bt_IndRequestPIN(const BdAddr& address, uint32_t profileId, uint32_t handle) {
    uint16_t applId = 0;
    uint32_t plci = 0;
    if (Fac_Management(&applId, &plci)) {
        const FacAddressStruct bdAddress(address, true);
        BtMsgRecord ind;
        BtMsg_FACILITY_IND_RequestPIN(&ind, applId, NextId(), plci, bdAddress.Bytes,
                                      static_cast<uint16_t>(profileId), handle);
        Bt_SendToApplication(&ind);
    }
    // The connection requests waiting on the device now wait for the user's answer.
    L2cap_KickPendingRequests(&address);
}

void Bt_IndNotifyLinkKey(const BdAddr& address, const uint8_t* linkKey) {
    uint16_t applId = 0;
    uint32_t plci = 0;
    if (!Fac_Management(&applId, &plci)) {
        return;
    }
    const FacAddressStruct bdAddress(address, true);
    uint8_t key[1 + DEVDB_KEY_SIZE] = {};
    if (linkKey != nullptr) {
        key[0] = DEVDB_KEY_SIZE;
        std::memcpy(key + 1, linkKey, DEVDB_KEY_SIZE);
    }
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_NotifyLinkKey(&ind, applId, NextId(), plci, bdAddress.Bytes, key);
    Bt_SendToApplication(&ind);
}

bool Bt_IndPassiveConnectMode(uint32_t profileId, const BdAddr& address) {
    uint16_t applId = 0;
    uint32_t plci = 0;
    if (!Bt_IsLocked()) {
        return SendPassiveConnectMode(profileId, address);
    }
    if (!Fac_Management(&applId, &plci) || g_offerCount == kDeferredOffers) {
        return false;
    }
    g_offers[g_offerCount++] = {profileId, address};
    return true;
}

void Bt_SendDeferredPassiveConnects() {
    DeferredOffer offers[kDeferredOffers];
    const uint32_t count = Fac_TakeDeferred(g_offers, &g_offerCount, offers);
    for (uint32_t i = 0; i < count; ++i) {
        SendPassiveConnectMode(offers[i].ProfileId, offers[i].Address);
    }
}

void Bt_IndProfileConnect(ProfConnRecord* record) {
    uint16_t applId = 0;
    uint32_t plci = 0;
    if (record == nullptr || !Fac_Management(&applId, &plci)) {
        return;
    }
    const bool addressed = record->AddressLength != 0;
    const FacAddressStruct bdAddress(record->Address, addressed);
    // The connected device's name and class, as the device database holds them.
    const uint8_t* deviceName = addressed ? DevDb_GetName(record->Address) : nullptr;
    const uint32_t deviceClass = addressed ? DevDb_GetClassOfDevice(record->Address) : 0;
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_ProfileConnect(&ind, applId, NextId(), plci, static_cast<uint16_t>(record->ProfileId),
                                      &record->ProfileName.Length, bdAddress.Bytes, deviceName,
                                      &record->RemoteProfileName.Length, record->Slci, deviceClass);
    Bt_SendToApplication(&ind);
}

bool Bt_IndProfileConnectB3(NcciRecord* ncci) {
    if (ncci == nullptr || ncci->Plci == nullptr) {
        return false;
    }
    PlciRecord* plci = ncci->Plci;
    ProfConnRecord* record = plci->ProfileRecord != nullptr ? plci->ProfileRecord : ProfReg_FindByPlci(plci->Value);
    if (record != nullptr) {
        ProfReg_SetConnected(record, ncci->Value);
    } else {
        if (CreateRecordForB3(*ncci, &record) != 0 || record == nullptr) {
            return false;
        }
        ProfReg_BindPlci(record, plci->Value);
        ProfReg_SetConnected(record, 0);
    }
    Bt_IndProfileConnect(record);
    return true;
}

void Bt_IndDisconnectFromProfileRequest(uint32_t applId, uint32_t plciValue, uint32_t ncciValue) {
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_DisconnectFromProfileRequest(&ind, static_cast<uint16_t>(applId), NextId(), plciValue,
                                                    ncciValue);
    Bt_SendToApplication(&ind);
}
