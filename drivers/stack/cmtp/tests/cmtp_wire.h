#pragma once
// CMTP's wire as a test peer speaks it, written from the segment definition alone and sharing no
// code with the layer: a segment is a header byte (bits 6-7 the size of the length field: 01 one
// byte, 10 two bytes little-endian, 00 and 11 none; bits 2-5 the block ID; bits 0-1 the
// continuation: 00 the block's last segment, 01 more follow, 10 and 11 drop the block), the
// length, and that many bytes of the block. A block is one CAPI message with, for DATA_B3 REQ
// and IND, its data behind it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zeq::stack::test::cmtp {

using Bytes = std::vector<uint8_t>;

// One segment: block ID, continuation (0-3), its bytes; the length field's size is chosen from
// the length unless forced (0, 1 or 2 bytes).
struct WireSegment {
    uint32_t Block;
    uint32_t Continuation;
    Bytes Data;
    std::optional<uint32_t> LengthBytes;
};
Bytes Encode(const std::vector<WireSegment>& segments);

// Reassembles the blocks of a stream of payloads in arrival order; a malformed payload (a
// segment running past it) is counted and its rest dropped.
class Reassembler {
public:
    // Feeds one L2CAP payload; the blocks it completed, in order.
    std::vector<Bytes> Feed(const Bytes& payload);
    uint32_t Malformed() const { return m_malformed; }
    // Blocks with segments but no last one yet.
    size_t Open() const;

private:
    Bytes m_blocks[16];
    bool m_started[16] = {};
    uint32_t m_malformed = 0;
};

// The segments of one payload, or an error text for a malformed one.
struct Parsed {
    std::vector<WireSegment> Segments;
    std::string Error;
};
Parsed Parse(const Bytes& payload);

// ---- CAPI messages for the tests (little-endian CAPI 2.0 layout)

// A message of `length` bytes: the header with command, subcommand and number, the rest a
// pattern from the seed.
Bytes Message(uint32_t length, uint8_t command, uint8_t subcommand, uint16_t number, uint8_t seed = 0);
// DATA_B3 REQ (0x86 0x80) or IND (0x82) of 22 bytes with `data` bytes behind it.
Bytes DataB3(uint8_t subcommand, uint32_t data, uint16_t number, uint8_t seed = 0);

}  // namespace zeq::stack::test::cmtp
