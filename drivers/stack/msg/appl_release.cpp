// The release of an application, in seven steps.
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"
#include "platform/base/handle_table.h"

#include <cstring>
#include <initializer_list>

namespace {

// Device database kinds of the named entries: 0 the server set, 1 the client set.
uint32_t DevDbKindOf(uint32_t set) { return set == BT_SET_CLIENT ? 1 : 0; }

// Every profile of both sets leaves the application with its name and its database entry.
void ClearProfiles(BtApplRecord* appl) {
    for (uint32_t profileId = 1; profileId < BT_APPL_PROFILES; ++profileId) {
        for (const uint32_t set : {BT_SET_CLIENT, BT_SET_SERVER}) {
            const uint64_t profiles = set == BT_SET_CLIENT ? appl->ClientProfiles : appl->ServerProfiles;
            if ((profiles >> profileId & 1) == 0) {
                continue;
            }
            const char* name = Bt_ApplProfileName(appl, set, profileId);
            const DevDbName entry{reinterpret_cast<const uint8_t*>(name),
                                  name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0};
            DevDb_Remove(DevDbKindOf(set), entry, profileId);
            Bt_ApplClearProfile(appl, set, profileId);
        }
    }
}

// The PLCIs go with the application: they are released and leave its slots.
void DisconnectPlcis(BtApplRecord* appl) {
    for (uint32_t slot = 0; slot < BT_APPL_PLCI_SLOTS; ++slot) {
        PlciRecord* plci = Bt_ApplPlci(appl, slot);
        if (plci != nullptr && plci->InUse != PLCI_FREE) {
            Plci_Release(plci, true);
        }
    }
    for (uint32_t& slot : appl->Plci) {
        zeq::ReleaseHandle(slot);
        slot = 0;
    }
}

}  // namespace

uint32_t Bt_ReleaseApplication(uint32_t applId) {
    BtApplRecord* appl = Bt_FindApplication(applId);
    if (appl == nullptr) {
        return 1;
    }
    ProfReg_CleanupAppl(appl->ApplID);
    DisconnectPlcis(appl);
    appl->InUse = 0;
    Bt_DecApplCount();
    SdpRec_ReleaseAppl(appl);
    SdpRec_RemoveAppl();
    ClearProfiles(appl);
    Bt_NotifyProfileNames();
    return 0;
}
