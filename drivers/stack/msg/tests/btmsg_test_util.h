#pragma once
// Helpers of the stack message tests: hex, structures, the codec on vectors, field listings.
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/stack/msg/btmsg.h"

namespace btmsg_test {

using Bytes = std::vector<uint8_t>;

// "0e 00 11 00" or "0e001100": hex digits, any spacing.
Bytes Hex(std::string_view text);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

// A CapiStruct of these contents, in the writers' form (0xFF and a u16 length from 255 on).
Bytes Struct(const Bytes& contents);
Bytes Struct(std::string_view text);  // contents are the characters
Bytes Concat(std::initializer_list<Bytes> parts);
// A whole message: header (Length computed, ApplID 1, message number 1) and these parameters.
Bytes Message(uint8_t command, uint8_t subcommand, const Bytes& params);

// Encodes into a buffer of `size` bytes; on success `out` holds the message (Length bytes).
BtInfo Encode(const BtMsgRecord& r, Bytes* out, uint32_t size = 2048);
// Encodes a record that must code; the message.
Bytes MustEncode(const BtMsgRecord& r);

// Structures for random records, kept while the pool lives.
class StructPool {
public:
    BtStruct Keep(Bytes b);
    // Null, empty in both forms, short, or (when it may be long) around the one-byte length
    // limit and beyond it.
    BtStruct Random(std::mt19937& rng, bool may_be_long = true);

private:
    std::deque<Bytes> kept_;
};

// A message in a heap block of exactly its size, so that a read past its end is caught. A
// record decoded from it references it: keep it while the record is used.
class Exact {
public:
    explicit Exact(const Bytes& message);
    const uint8_t* data() const { return block_.get(); }
    uint32_t size() const { return size_; }
    BtInfo Decode(BtMsgRecord* r) const { return BtMsg_Decode(r, data(), size_); }

private:
    std::unique_ptr<uint8_t[]> block_;
    uint32_t size_;
};

// The record's fields as "level:name=value" lines (structs as their contents in hex), in order.
// A present nested structure without fields is listed as empty, as it codes.
std::vector<std::string> Fields(const BtMsgRecord& r);

}  // namespace btmsg_test
