/*
 * Builds messages byte by byte from hex text, structures and parameters, and runs the codec on
 * them for the tests. Message and Struct write the wire form without the codec, so their bytes can
 * serve as an independent expectation. Encode trims its buffer to the length the message states,
 * and Exact keeps a copy for decoding. Fields turns a record into text lines through BtMsg_Visit,
 * with Collect as the callback, so that two records can be compared whatever their pointers are.
 */
#include "drivers/stack/msg/tests/btmsg_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace btmsg_test {

// Pairs digits across anything that is not one: for "0e", high becomes 0 and then 0 << 4 | 14
// gives 0x0e. A digit left over at the end records a test failure and is dropped.
Bytes Hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            continue;
        }
        const int v = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    EXPECT_LT(high, 0) << "odd number of hex digits in " << text;
    return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", data[i]);
        s += buf;
    }
    return s;
}

Bytes Struct(const Bytes& contents) {
    Bytes s;
    // 254 bytes of contents get the prefix fe, 255 get ff ff 00 and 300 get ff 2c 01. Contents
    // must not exceed 0xFFFF bytes, the most the long form can state.
    if (contents.size() < 0xFF) {
        s.push_back(static_cast<uint8_t>(contents.size()));
    } else {
        s.push_back(0xFF);
        s.push_back(static_cast<uint8_t>(contents.size()));
        s.push_back(static_cast<uint8_t>(contents.size() >> 8));
    }
    s.insert(s.end(), contents.begin(), contents.end());
    return s;
}

Bytes Struct(std::string_view text) {
    return Struct(Bytes(text.begin(), text.end()));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The pool never removes or changes an entry, so the returned pointer holds until the pool is
// destroyed.
BtStruct StructPool::Keep(Bytes b) {
    kept_.push_back(std::move(b));
    return kept_.back().data();
}

BtStruct StructPool::Random(std::mt19937& rng, bool may_be_long) {
    size_t n = 1 + rng() % 40;
    // Of 20 draws, three give null, two an empty structure, one 250 to 259 bytes, which straddles
    // the switch to the long form at 255, and one 255 to 454. The rest, and the long draws when
    // may_be_long is false, keep 1 to 40 bytes.
    switch (rng() % 20) {
        case 0:
        case 1:
        case 2:
            return nullptr;
        case 3:
            return Keep(Hex("00"));
        case 4:
            return Keep(Hex("ff 00 00"));
        case 5:
            n = may_be_long ? 250 + rng() % 10 : n;
            break;
        case 6:
            n = may_be_long ? 255 + rng() % 200 : n;
            break;
        default:
            break;
    }
    Bytes contents(n);
    for (auto& b : contents) {
        b = static_cast<uint8_t>(rng());
    }
    return Keep(Struct(contents));
}

Bytes Message(uint8_t command, uint8_t subcommand, const Bytes& params) {
    // The header takes 8 bytes and counts itself: three parameter bytes give 11, stored low byte
    // first as 0b 00.
    const size_t length = 8 + params.size();
    Bytes m = {static_cast<uint8_t>(length),
               static_cast<uint8_t>(length >> 8),
               1,
               0,
               command,
               subcommand,
               1,
               0};
    m.insert(m.end(), params.begin(), params.end());
    return m;
}

BtInfo Encode(const BtMsgRecord& r, Bytes* out, uint32_t size) {
    Bytes buf(size);
    const BtInfo info = BtMsg_Encode(&r, buf.data(), size);
    // On failure out keeps what it held before.
    if (info == BT_INFO_SUCCESS) {
        buf.resize(static_cast<size_t>(buf[0] | buf[1] << 8));
        *out = buf;
    }
    return info;
}

Bytes MustEncode(const BtMsgRecord& r) {
    Bytes out;
    // A failure is recorded but the test goes on, with an empty message.
    EXPECT_EQ(Encode(r, &out), BT_INFO_SUCCESS);
    return out;
}

Exact::Exact(const Bytes& message)
    : block_(std::make_unique<uint8_t[]>(message.size())),
      size_(static_cast<uint32_t>(message.size())) {
    std::memcpy(block_.get(), message.data(), message.size());
}

namespace {

void Collect(void* context, const BtMsgField& f) {
    auto* lines = static_cast<std::vector<std::string>*>(context);
    std::string line = std::to_string(f.Level) + ":" + (f.Name ? f.Name : "?");
    char buf[32];
    switch (f.Event) {
        case BtMsgFieldEvent::Value:
            std::snprintf(buf, sizeof buf, "=0x%llx", static_cast<unsigned long long>(f.Value));
            line += buf;
            break;
        case BtMsgFieldEvent::Struct: {
            uint16_t n;
            // Only the contents are listed, so the two length forms of the same structure compare
            // equal.
            const uint8_t* p = Bt_ReadStructLen(f.Struct, &n);
            line += "=[" + ToHex(p, n) + "]";
            break;
        }
        case BtMsgFieldEvent::NestedEmpty:
            line += " empty";
            break;
        case BtMsgFieldEvent::NestedBegin:
            line += std::string(" {") + (f.Layout ? f.Layout : "");
            break;
        case BtMsgFieldEvent::NestedEnd:
            // A present structure without fields codes as an empty one: list both alike.
            if (!lines->empty() && lines->back().find(" {") != std::string::npos &&
                lines->back().rfind(line + " {", 0) == 0) {
                // With "1:X {L" as the last line, the end of 1:X finds nothing listed in between
                // and rewrites it as "1:X empty". Had a field been listed, that would be the last
                // line and " }" would be added as usual.
                lines->back() = line + " empty";
                return;
            }
            line += " }";
            break;
    }
    lines->push_back(line);
}

}  // namespace

std::vector<std::string> Fields(const BtMsgRecord& r) {
    std::vector<std::string> lines;
    BtMsg_Visit(&r, Collect, &lines);
    return lines;
}

}  // namespace btmsg_test
