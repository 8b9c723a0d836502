#pragma once
// The codec's layout tables and the rules that choose a row of them. Internal to BtMsgLib
// (and its tests); callers use btmsg.h.
//
// Which tables a build carries is chosen at compile time:
//   BTMSG_TABLES 0  the stack's tables (stack drivers, stack service)
//                1  the CIP CAPI controller's earlier revision of the FACILITY structures
//                2  the PAN application's earlier revision
//   BTMSG_SERVICE_DECODE 1  the stack service's decode: raw parameter references are filled
//                           only by raw functions, never for a structured one
#include "drivers/stack/msg/btmsg.h"

#ifndef BTMSG_TABLES
#define BTMSG_TABLES 0
#endif
#ifndef BTMSG_SERVICE_DECODE
#define BTMSG_SERVICE_DECODE 0
#endif

namespace btmsg {

// Outcome codes inside the codec; BtMsg_Encode and BtMsg_Decode map them (MapOutcome). The walk
// recurses at most three levels deep, so a level stack never overflows (no code for that).
enum Code : uint16_t {
    kOk = 0,
    kByteDoesNotFit = 0x1001,
    kWordDoesNotFit = 0x1002,
    kDwordDoesNotFit = 0x1003,
    kQwordDoesNotFit = 0x1004,
    kStructDoesNotFit = 0x1005,
    kNestedDoesNotFit = 0x1006,  // encode: also when its length grows to three bytes
    kKind7DoesNotFit = 0x1007,
    kDataEnded = 0x10EF,    // the data of a level ended before its layout: success
    kBadLength = 0x10FF,    // message Length below 8 or above the buffer size
    kNoLayout = 0x2001,     // no row for this message, or the row out of range
    kNoTable = 0x2002,      // the row's layout is missing
    kNoRowRule = 0x20FF,    // a nested parameter below level 2, or one no row rule covers
    kNotAccepted = 0x4001,  // command, subcommand, or on encode the FACILITY selector
};

inline BtInfo MapOutcome(uint16_t code) {
    if (code == kOk) {
        return BT_INFO_SUCCESS;
    }
    switch (code & 0xF000) {
        case 0x1000:
        case 0x4000:
            return code == kDataEnded ? BT_INFO_SUCCESS : BT_INFO_ILLEGAL_CODING;
        case 0x2000:
            return BT_INFO_BAD_ARGUMENT;
        default:
            return BT_INFO_CODEC_FAULT;
    }
}

// One parameter of a layout: its kind, the record field it lives in (a byte offset into
// BtMsgRecord; for a nested parameter its empty flag, which begins the structure), the bytes
// the field takes in the record (a nested parameter's whole structure) and its name.
struct Element {
    uint8_t kind;
    uint16_t field;
    uint16_t size;
    const char* name;
};

class VisitOp;

// A layout: its elements up to a BtKindEnd element, or null where the table has no layout.
struct Layout {
    const Element* elements;
    const char* name;
    // The messages' rows (level 0) only: the list of the message's fields, specialised to its
    // elements and those of its nested structures (btmsg_walk.h).
    uint16_t (*visit)(VisitOp& op, const BtMsgRecord& r);
};

struct Level {
    const Layout* layouts;
    uint32_t count;
};

inline constexpr unsigned kLevels = 3;
inline constexpr uint32_t kMessageRows = 84;
inline constexpr uint32_t kStructureRows = 148;
inline constexpr uint32_t kSubStructureRows = 96;
inline constexpr uint32_t kRawFacilityRow = 80;   // + (subcommand & 3)
inline constexpr uint32_t kFacilityRowBase = 16;  // + 4 * selector + (subcommand & 3)

extern const Level kTables[kLevels];

bool CommandAccepted(uint8_t command, uint8_t subcommand);

// The selector has a structure for this subcommand.
bool FacilityDefined(uint16_t selector, uint8_t subcommand);
// The selector has a structure for some subcommand (decoded through the structured message).
bool FacilityStructured(uint16_t selector);
// Profile depended status, Profile Name List and Profile Information.
bool FacilityRaw(uint16_t selector);

// The message's level-0 layout; kNotAccepted for a command or subcommand the codec refuses.
uint16_t MessageLayout(const BtMsgRecord& record, const Layout** layout);
// Decodes the message at msg whose header the gate has passed (length, its Length field, at least
// the header's 8 bytes, lies within the buffer): the header, then the message's own walk, chosen by its command
// and subcommand (and a FACILITY message's selector); kNotAccepted for a command or subcommand the
// codec refuses.
uint16_t DecodeBehindGate(BtMsgRecord& record, const uint8_t* msg, uint32_t length);
// Encodes the record's parameters after the header's 8 bytes of buf (size bytes), the walk chosen
// as the decoder chooses it; a FACILITY function neither defined for the subcommand nor raw is
// refused (kNotAccepted). Answers in *written the message's length.
uint16_t EncodeWithoutHeader(const BtMsgRecord& record, uint8_t* buf, uint32_t size,
                             uint32_t* written);
// The layout of the nth (from 1) nested parameter of a layout at level - 1.
uint16_t NestedLayout(const BtMsgRecord& record, unsigned level, unsigned nth,
                      const Layout** layout);

}  // namespace btmsg
