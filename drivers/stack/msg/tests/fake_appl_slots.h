#pragma once
// The CAPI core's application slots as the stack's tests see them: a stack record per registered
// slot (1..kApplSlots) with its registration values, the iteration over the slots with a cleared
// placeholder for a free one, the NCCI records with their data areas, the stack pool, and the messages handed to applications, decoded
// again. No test framework: fuzzers link it too.
#include <cstdint>
#include <vector>

#include "drivers/stack/msg/btmsg.h"

namespace appltest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kApplSlots = 4;

// Messages the stack sent to applications: the wire bytes and their decoding.
struct Sent {
    Bytes Wire;
    BtMsgRecord Record;
};
std::vector<Sent>& SentMessages();
// Decodes the wire bytes into a new entry of SentMessages(); false when they do not decode.
bool AddSent(Bytes wire);

// The CAPI core registers an application in slot applId (1..kApplSlots) with these values.
void CoreRegister(uint32_t applId, uint32_t maxBDataBlocks = 7, uint32_t maxBDataLen = 2048,
                  uint32_t maxLogicalConnection = 2);
// The NCCIs the core records for the application (Bt_AddNcci, Bt_RemoveNcci); each has a data
// area of maxBDataBlocks blocks of maxBDataLen bytes (Bt_GetDataBlock).
uint32_t CoreNcciCount(uint32_t applId);
// Frees every slot and forgets the messages sent.
void ResetApplSlots();

}  // namespace appltest
