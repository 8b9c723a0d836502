// The application registry: registration, lookups, PLCI slots and profile names.
#include "drivers/stack/msg/appl_registry.h"

#include <cstring>

#include "drivers/stack/msg/plci.h"
#include "os/StackInterface.h"
#include "platform/base/handle_table.h"

namespace {

uint32_t g_applCount = 0;

BtApplRecord* StackRecord(uint32_t applId) {
    return static_cast<BtApplRecord*>(Bt_GetApplStackRecord(applId));
}

uint32_t* NameSlot(BtApplRecord* appl, uint32_t set, uint32_t profileId) {
    return set == BT_SET_CLIENT ? &appl->ClientNames[profileId] : &appl->ServerNames[profileId];
}

uint64_t& ProfileSet(BtApplRecord* appl, uint32_t set) {
    return set == BT_SET_CLIENT ? appl->ClientProfiles : appl->ServerProfiles;
}

void FreeName(uint32_t* slot) {
    void* name = zeq::ResolveHandle(*slot);
    if (name != nullptr) {
        zeq::ReleaseHandle(*slot);
        FreeBuffer(name);
    }
    *slot = 0;
}

bool SetValid(uint32_t set, uint32_t profileId) {
    return (set == BT_SET_SERVER || set == BT_SET_CLIENT) && profileId >= 1 &&
           profileId < BT_APPL_PROFILES;
}

}  // namespace

uint32_t Bt_RegisterApplication(uint32_t applId) {
    BtApplRecord* record = StackRecord(applId);
    if (record == nullptr) {
        return BT_INFO_NOT_REGISTERED;
    }
    std::memset(record, 0, sizeof(*record));
    record->ApplID = static_cast<uint16_t>(applId);
    record->MaxBDataBlocks = Bt_GetApplMaxBDataBlocks(applId);
    record->MaxBDataLen = Bt_GetApplMaxBDataLen(applId);
    record->MaxLogicalConnection = Bt_GetApplMaxLogicalConnections(applId);
    record->InUse = 1;
    ++g_applCount;
    return 0;
}

BtApplRecord* Bt_FindApplication(uint32_t applId) {
    BtApplRecord* record = StackRecord(applId);
    return record != nullptr && record->InUse != 0 && record->ApplID == applId ? record : nullptr;
}

void Bt_ExitApplications() {
    for (BtApplRecord* appl = Bt_NextApplInUse(nullptr); appl != nullptr;
         appl = Bt_NextApplInUse(appl)) {
        Bt_ReleaseApplication(appl->ApplID);
    }
}

bool Bt_HasApplications() { return g_applCount != 0; }
void Bt_InitApplCount() { g_applCount = 0; }
void Bt_ResetApplCount() { g_applCount = 0; }
void Bt_DecApplCount() { g_applCount -= g_applCount != 0 ? 1 : 0; }

BtApplRecord* Bt_NextApplInUse(const BtApplRecord* after) {
    BtApplIterator iterator{};
    bool passed = after == nullptr;
    for (BtApplIterator* it = Bt_FirstAppl(&iterator); it != nullptr; it = Bt_NextAppl(it)) {
        auto* record = static_cast<BtApplRecord*>(it->record);
        if (passed && record->InUse != 0) {
            // A placeholder is cleared on every call: a record in use is the application's own.
            return StackRecord(it->index);
        }
        passed = passed || record == after;
    }
    return nullptr;
}

PlciRecord* Bt_ApplPlci(const BtApplRecord* appl, uint32_t slot) {
    return slot < BT_APPL_PLCI_SLOTS ? static_cast<PlciRecord*>(zeq::ResolveHandle(appl->Plci[slot]))
                                     : nullptr;
}

PlciRecord* Bt_GetManagementPlci(const BtApplRecord* appl) {
    for (uint32_t slot = 0; slot < BT_APPL_PLCI_SLOTS; ++slot) {
        PlciRecord* plci = Bt_ApplPlci(appl, slot);
        if (plci != nullptr && plci->InUse != PLCI_FREE && plci->ProfileId == BT_PROFILE_MANAGEMENT) {
            return plci;
        }
    }
    return nullptr;
}

BtApplRecord* Bt_FindManagementAppl() {
    for (BtApplRecord* appl = Bt_NextApplInUse(nullptr); appl != nullptr;
         appl = Bt_NextApplInUse(appl)) {
        if (Bt_GetManagementPlci(appl) != nullptr) {
            return appl;
        }
    }
    return nullptr;
}

BtApplRecord* Bt_FindApplByProfileName(const BtApplRecord* after, uint32_t set,
                                       uint32_t profileId, const char* name) {
    if (!SetValid(set, profileId)) {
        return nullptr;
    }
    for (BtApplRecord* appl = Bt_NextApplInUse(after); appl != nullptr;
         appl = Bt_NextApplInUse(appl)) {
        const char* own = Bt_ApplProfileName(appl, set, profileId);
        if ((ProfileSet(appl, set) >> profileId & 1) != 0 && own != nullptr &&
            std::strcmp(own, name) == 0) {
            return appl;
        }
    }
    return nullptr;
}

uint32_t Bt_ApplAddPlci(uint32_t applId, PlciRecord* plci) {
    BtApplRecord* appl = Bt_FindApplication(applId);
    if (appl == nullptr) {
        return BT_INFO_NOT_REGISTERED;
    }
    for (uint32_t& slot : appl->Plci) {
        if (slot == 0) {
            slot = zeq::RegisterAddress(plci);
            return slot != 0 ? 0 : BT_INFO_NO_PLCI_SLOT;
        }
    }
    return BT_INFO_NO_PLCI_SLOT;
}

uint32_t Bt_ApplRemovePlci(uint32_t applId, PlciRecord* plci) {
    BtApplRecord* appl = StackRecord(applId);
    if (appl == nullptr) {
        return BT_INFO_PLCI_NOT_FOUND;
    }
    for (uint32_t& slot : appl->Plci) {
        if (slot != 0 && zeq::ResolveHandle(slot) == plci) {
            zeq::ReleaseHandle(slot);
            slot = 0;
            return 0;
        }
    }
    return BT_INFO_PLCI_NOT_FOUND;
}

uint32_t Bt_ApplOwnsPlci(uint32_t applId, const PlciRecord* plci) {
    const BtApplRecord* appl = Bt_FindApplication(applId);
    if (appl == nullptr || plci == nullptr) {
        return 0;
    }
    for (uint32_t slot = 0; slot < BT_APPL_PLCI_SLOTS; ++slot) {
        if (Bt_ApplPlci(appl, slot) == plci) {
            return 1;
        }
    }
    return 0;
}

const char* Bt_ApplProfileName(const BtApplRecord* appl, uint32_t set, uint32_t profileId) {
    if (!SetValid(set, profileId)) {
        return nullptr;
    }
    const uint32_t handle =
        set == BT_SET_CLIENT ? appl->ClientNames[profileId] : appl->ServerNames[profileId];
    return static_cast<const char*>(zeq::ResolveHandle(handle));
}

uint32_t Bt_ApplSetProfile(BtApplRecord* appl, uint32_t set, uint32_t profileId,
                           const char* name, size_t length) {
    if (!SetValid(set, profileId)) {
        return BT_INFO_NO_PROFILE;
    }
    auto* copy = static_cast<char*>(Bt_PoolAlloc(static_cast<ULONG>(length + 1)));
    const uint32_t handle = copy != nullptr ? zeq::RegisterAddress(copy) : 0;
    if (handle == 0) {
        FreeBuffer(copy);
        return BT_INFO_NO_MEMORY;
    }
    if (length != 0) {
        std::memcpy(copy, name, length);
    }
    uint32_t* slot = NameSlot(appl, set, profileId);
    FreeName(slot);
    *slot = handle;
    ProfileSet(appl, set) |= uint64_t{1} << profileId;
    return 0;
}

void Bt_ApplClearProfile(BtApplRecord* appl, uint32_t set, uint32_t profileId) {
    if (!SetValid(set, profileId)) {
        return;
    }
    FreeName(NameSlot(appl, set, profileId));
    ProfileSet(appl, set) &= ~(uint64_t{1} << profileId);
}

bool Bt_ApplPrivileged(uint32_t applId) { return Bt_IsApplPrivileged(applId) != FALSE; }
