#pragma once
// A record's initialisation, inline for BtMsg_Init and the record builders (which know their
// message at compile time, so that each builds its record in straight-line code). Internal to
// BtMsgLib.
#include <bit>
#include <cstddef>
#include <cstring>

#include "drivers/stack/msg/btmsg.h"

namespace btmsg {

// Every bit of a static object starts zero, union members and padding included. Copying from it
// clears a record's bytes in a few wide moves where a memset becomes a slow string instruction.
inline constexpr BtMsgRecord kClearedRecord{};

// The record's header fields (Length, ApplID, Command, Subcommand, MessageNumber) lie as the
// message header's on a little-endian machine: the codec moves them as one block of 8 bytes.
inline constexpr bool kHeaderAsOnWire =
    std::endian::native == std::endian::little && offsetof(BtMsgRecord, ApplID) == 2 &&
    offsetof(BtMsgRecord, Command) == 4 && offsetof(BtMsgRecord, Subcommand) == 5 &&
    offsetof(BtMsgRecord, MessageNumber) == 6 && offsetof(BtMsgRecord, Address) == 8;

// Clears the record and sets the header fields and the address word.
inline void InitRecord(BtMsgRecord& r, uint16_t appl_id, uint8_t command, uint8_t subcommand,
                       uint16_t message_number, uint32_t address) {
    std::memcpy(&r, &kClearedRecord, sizeof r);
    r.ApplID = appl_id;
    r.Command = command;
    r.Subcommand = subcommand;
    r.MessageNumber = message_number;
    r.Address = address;
}

}  // namespace btmsg
