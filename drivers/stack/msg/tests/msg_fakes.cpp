// The fake CAPI core and the recording stand-ins of the message interface's tests.
#include "drivers/stack/msg/tests/msg_fakes.h"

#include <cstdlib>
#include <cstring>
#include <deque>

#include "drivers/stack/bringup.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"
#include "os/StackInterface.h"

namespace msgtest {
namespace {

struct Slot {
    bool Registered = false;
    alignas(8) uint8_t Record[kApplStackRecordSize] = {};
    uint32_t Blocks = 0, Len = 0, Connections = 0;
};

Slot g_slots[kApplSlots + 1];
alignas(8) uint8_t g_placeholder[kApplStackRecordSize];
std::deque<Bytes> g_mailbox;
Bytes g_current;
bool g_locked = false;

void Record(const char* name) { Calls().push_back(name); }

}  // namespace

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

std::vector<Sent>& SentMessages() {
    static std::vector<Sent> sent;
    return sent;
}

std::vector<uint32_t>& Completions() {
    static std::vector<uint32_t> completions;
    return completions;
}

void QueueMessage(const Bytes& message) { g_mailbox.push_back(message); }

void CoreRegister(uint32_t applId, uint32_t maxBDataBlocks, uint32_t maxBDataLen,
                  uint32_t maxLogicalConnection) {
    Slot& slot = g_slots[applId];
    slot = Slot{};
    slot.Registered = true;
    slot.Blocks = maxBDataBlocks;
    slot.Len = maxBDataLen;
    slot.Connections = maxLogicalConnection;
}

void SetStackLocked(bool locked) { g_locked = locked; }

Bytes Encode(const BtMsgRecord& record) {
    Bytes wire(2048);
    EXPECT_EQ(BtMsg_Encode(&record, wire.data(), static_cast<uint32_t>(wire.size())), 0);
    wire.resize(wire[0] | wire[1] << 8);
    return wire;
}

void MsgTest::SetUp() {
    for (Slot& slot : g_slots) {
        slot = Slot{};
    }
    g_mailbox.clear();
    Calls().clear();
    SentMessages().clear();
    Completions().clear();
    g_locked = false;
    Bt_InitApplCount();
}

void MsgTest::TearDown() {
    Bt_ExitApplications();
    Bt_ResetApplCount();
}

}  // namespace msgtest

using namespace msgtest;

// ---- The CAPI core

PVOID Bt_GetApplStackRecord(ULONG applIndex) {
    return applIndex >= 1 && applIndex <= kApplSlots && g_slots[applIndex].Registered
               ? g_slots[applIndex].Record
               : nullptr;
}
ULONG Bt_GetApplMaxBDataBlocks(ULONG applIndex) { return g_slots[applIndex].Blocks; }
ULONG Bt_GetApplMaxBDataLen(ULONG applIndex) { return g_slots[applIndex].Len; }
ULONG Bt_GetApplMaxLogicalConnections(ULONG applIndex) { return g_slots[applIndex].Connections; }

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

VOID Bt_PutApplMessage(const VOID* message) {
    const auto* bytes = static_cast<const uint8_t*>(message);
    Sent sent;
    sent.Wire.assign(bytes, bytes + (bytes[0] | bytes[1] << 8));
    EXPECT_EQ(BtMsg_Decode(&sent.Record, sent.Wire.data(),
                           static_cast<uint32_t>(sent.Wire.size())), 0);
    SentMessages().push_back(std::move(sent));
}

PVOID Bt_PoolAlloc(ULONG size) { return std::calloc(1, size); }
VOID FreeBuffer(PVOID block) { std::free(block); }
BOOLEAN Bt_IsLocked() { return g_locked; }
LONG Bt_LockDepth() { return g_locked ? 1 : 0; }

ULONG Bt_ServeApplMailbox(PUCHAR* message, ULONG* length) {
    if (g_mailbox.empty()) {
        return 0;
    }
    g_current = g_mailbox.front();
    g_mailbox.pop_front();
    *message = g_current.data();
    *length = static_cast<ULONG>(g_current.size());
    return 1;
}

VOID Bt_CompleteApplMessage(ULONG status) { Completions().push_back(status); }

// ---- Recording stand-ins of the PLCI, NCCI and FACILITY layers

#define RECORDING_HANDLER(name) \
    void name(BtMsgRecord*) { Record(#name); }
RECORDING_HANDLER(Plci_ConnectReq)
RECORDING_HANDLER(Plci_ConnectResp)
RECORDING_HANDLER(Plci_ConnectActiveResp)
RECORDING_HANDLER(Plci_DisconnectReq)
RECORDING_HANDLER(Plci_DisconnectResp)
RECORDING_HANDLER(Bt_FacilityReq)
RECORDING_HANDLER(Bt_FacilityResp)
RECORDING_HANDLER(Bt_ConnectB3Req)
RECORDING_HANDLER(Bt_ConnectB3Resp)
RECORDING_HANDLER(Bt_ConnectB3ActiveResp)
RECORDING_HANDLER(Bt_DisconnectB3Req)
RECORDING_HANDLER(Bt_DisconnectB3Resp)
RECORDING_HANDLER(Bt_DataB3Req)
RECORDING_HANDLER(Bt_DataB3Resp)
#undef RECORDING_HANDLER
