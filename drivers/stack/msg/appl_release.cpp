// The release of an application.
#include "drivers/stack/msg/appl_registry.h"

#include <initializer_list>

namespace {

// Every profile of both sets leaves the application with its name.
void ClearProfiles(BtApplRecord* appl) {
    for (uint32_t profileId = 1; profileId < BT_APPL_PROFILES; ++profileId) {
        for (const uint32_t set : {BT_SET_CLIENT, BT_SET_SERVER}) {
            Bt_ApplClearProfile(appl, set, profileId);
        }
    }
}

}  // namespace

uint32_t Bt_ReleaseApplication(uint32_t applId) {
    BtApplRecord* record = Bt_FindApplication(applId);
    if (record == nullptr) {
        return 1;
    }
    record->InUse = 0;
    Bt_DecApplCount();
    ClearProfiles(record);
    return 0;
}
