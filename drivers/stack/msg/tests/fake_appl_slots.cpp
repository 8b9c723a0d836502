// The fake application slots of the CAPI core.
#include "drivers/stack/msg/tests/fake_appl_slots.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/StackInterface.h"

namespace appltest {
namespace {

// Keeps a fixed table of application slots and answers the stack's queries about them from it.
// CoreRegister fills a slot, and the lookups go through Registered, so an index that is 0, too
// large or not registered yields null or 0. NCCIs and their data areas live inside the slot and
// vanish when it is reset. Messages sent are a separate list that AddSent appends to;
// ResetApplSlots clears both.
struct Slot {
    bool Registered = false;
    alignas(8) uint8_t Record[kApplStackRecordSize] = {};
    uint32_t Blocks = 0, Len = 0, Connections = 0;
    // The NCCIs the core records, each with its data area of Blocks x Len bytes.
    std::vector<uint32_t> Nccis;
    // Runs parallel to Nccis: entry i of both belongs to the same connection.
    std::vector<Bytes> Areas;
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
    // Decodes from the stored vector, not the argument: moving a vector hands over its heap
    // buffer, so any pointer into the wire bytes survives the push_back. An entry that does not
    // decode is still appended.
    const bool decoded =
        BtMsg_Decode(&sent.Record, sent.Wire.data(), static_cast<uint32_t>(sent.Wire.size())) == 0;
    SentMessages().push_back(std::move(sent));
    return decoded;
}

void CoreRegister(uint32_t applId, uint32_t maxBDataBlocks, uint32_t maxBDataLen,
                  uint32_t maxLogicalConnection) {
    Slot& slot = g_slots[applId];
    // Registering again starts from nothing: the old stack record, NCCIs and data areas are
    // dropped.
    slot = Slot{};
    slot.Registered = true;
    slot.Blocks = maxBDataBlocks;
    slot.Len = maxBDataLen;
    slot.Connections = maxLogicalConnection;
}

uint32_t CoreNcciCount(uint32_t applId) {
    const Slot* slot = Registered(applId);
    return slot != nullptr ? static_cast<uint32_t>(slot->Nccis.size()) : 0;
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
    // Bt_NextAppl increments before it looks, so starting at 0 makes slot 1 the first one visited.
    iterator->index = 0;
    return Bt_NextAppl(iterator);
}

BtApplIterator* Bt_NextAppl(BtApplIterator* iterator) {
    if (++iterator->index > kApplSlots) {
        return nullptr;
    }
    // Wiped on each step, because all free slots share this buffer and a write made through it
    // must not show up at the next one.
    std::memset(g_placeholder, 0, sizeof(g_placeholder));
    PVOID record = Bt_GetApplStackRecord(iterator->index);
    iterator->record = record != nullptr ? record : g_placeholder;
    return iterator;
}

ULONG Bt_AddNcci(ULONG applIndex, ULONG ncci, ULONG) {
    Slot* slot = Registered(applIndex);
    // With 2 connections the third NCCI is refused.
    if (slot == nullptr || slot->Nccis.size() >= slot->Connections) {
        return 0;
    }
    slot->Nccis.push_back(ncci);
    // The area starts zeroed; 7 blocks of 2048 bytes take 14336.
    slot->Areas.emplace_back(static_cast<size_t>(slot->Blocks) * slot->Len);
    return 1;
}

PUCHAR Bt_GetDataBlock(ULONG applIndex, ULONG ncci, ULONG block) {
    Slot* slot = Registered(applIndex);
    for (size_t i = 0; slot != nullptr && i < slot->Nccis.size(); ++i) {
        if (slot->Nccis[i] == ncci && block < slot->Blocks) {
            // Block 3 of 2048-byte blocks starts at offset 6144.
            return slot->Areas[i].data() + static_cast<size_t>(block) * slot->Len;
        }
    }
    return nullptr;
}

VOID Bt_RemoveNcci(ULONG applIndex, ULONG ncci) {
    Slot* slot = Registered(applIndex);
    for (size_t i = 0; slot != nullptr && i < slot->Nccis.size(); ++i) {
        if (slot->Nccis[i] == ncci) {
            slot->Nccis.erase(slot->Nccis.begin() + static_cast<std::ptrdiff_t>(i));
            // Erased at the same index to keep the pairs aligned; block pointers into this area
            // end here.
            slot->Areas.erase(slot->Areas.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

PVOID Bt_PoolAlloc(ULONG size) { return std::calloc(1, size); }
VOID FreeBuffer(PVOID block) { std::free(block); }
