// The fake application slots of the CAPI core.
#include "drivers/stack/msg/tests/fake_appl_slots.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/StackInterface.h"

namespace appltest {
namespace {

struct Slot {
    bool Registered = false;
    alignas(8) uint8_t Record[kApplStackRecordSize] = {};
    uint32_t Blocks = 0, Len = 0, Connections = 0;
};

Slot g_slots[kApplSlots + 1];
alignas(8) uint8_t g_placeholder[kApplStackRecordSize];

// The registered slot, or null.
Slot* Registered(ULONG applIndex) {
    return applIndex >= 1 && applIndex <= kApplSlots && g_slots[applIndex].Registered ? &g_slots[applIndex]
                                                                                      : nullptr;
}

}  // namespace

std::vector<Sent>& SentMessages() {
    static std::vector<Sent> sent;
    return sent;
}

bool AddSent(Bytes wire) {
    Sent sent;
    sent.Wire = std::move(wire);
    const bool decoded =
        BtMsg_Decode(&sent.Record, sent.Wire.data(), static_cast<uint32_t>(sent.Wire.size())) == 0;
    SentMessages().push_back(std::move(sent));
    return decoded;
}

void CoreRegister(uint32_t applId, uint32_t maxBDataBlocks, uint32_t maxBDataLen,
                  uint32_t maxLogicalConnection) {
    Slot& slot = g_slots[applId];
    slot = Slot{};
    slot.Registered = true;
    slot.Blocks = maxBDataBlocks;
    slot.Len = maxBDataLen;
    slot.Connections = maxLogicalConnection;
}

void ResetApplSlots() {
    for (Slot& slot : g_slots) {
        slot = Slot{};
    }
    SentMessages().clear();
}

}  // namespace appltest

using namespace appltest;

PVOID Bt_GetApplStackRecord(ULONG applIndex) {
    Slot* slot = Registered(applIndex);
    return slot != nullptr ? slot->Record : nullptr;
}
ULONG Bt_GetApplMaxBDataBlocks(ULONG applIndex) {
    const Slot* slot = Registered(applIndex);
    return slot != nullptr ? slot->Blocks : 0;
}
ULONG Bt_GetApplMaxBDataLen(ULONG applIndex) {
    const Slot* slot = Registered(applIndex);
    return slot != nullptr ? slot->Len : 0;
}
ULONG Bt_GetApplMaxLogicalConnections(ULONG applIndex) {
    const Slot* slot = Registered(applIndex);
    return slot != nullptr ? slot->Connections : 0;
}

BtApplIterator* Bt_FirstAppl(BtApplIterator* iterator) {
    iterator->index = 0;
    return Bt_NextAppl(iterator);
}

BtApplIterator* Bt_NextAppl(BtApplIterator* iterator) {
    if (++iterator->index > kApplSlots) {
        return nullptr;
    }
    std::memset(g_placeholder, 0, sizeof(g_placeholder));
    PVOID record = Bt_GetApplStackRecord(iterator->index);
    iterator->record = record != nullptr ? record : g_placeholder;
    return iterator;
}

PVOID Bt_PoolAlloc(ULONG size) { return std::calloc(1, size); }
VOID FreeBuffer(PVOID block) { std::free(block); }
