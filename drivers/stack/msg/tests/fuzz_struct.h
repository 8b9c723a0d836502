#pragma once
// A CAPI structure of the fuzzer's input for the message fuzzers: up to `length` input bytes
// behind their length prefix (one byte, or 0xFF and two bytes from 255 on).
#include <cstdint>
#include <vector>

#include "drivers/stack/tests/fuzz_input.h"

namespace zeq::stack::test {

inline std::vector<uint8_t> FuzzStruct(FuzzInput& in, uint32_t length) {
    const uint8_t* bytes = in.Bytes(&length);
    std::vector<uint8_t> out;
    if (length <= 254) {
        out.push_back(static_cast<uint8_t>(length));
    } else {
        out = {0xFF, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    }
    out.insert(out.end(), bytes, bytes + length);
    return out;
}

}  // namespace zeq::stack::test
