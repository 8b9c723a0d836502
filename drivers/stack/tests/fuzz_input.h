#pragma once
// A bounded reader over a fuzzer's input: what lies past its end reads as zeros (or as nothing,
// for byte runs), never beyond it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zeq::stack::test {

struct FuzzInput {
    const uint8_t* data;
    size_t left;

    uint8_t U8() {
        if (left == 0) {
            return 0;
        }
        --left;
        return *data++;
    }
    // Little-endian.
    uint16_t U16() {
        const uint8_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32() {
        const uint16_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    // Up to *n bytes: their start, with *n cut to what is left.
    const uint8_t* Bytes(uint32_t* n) {
        *n = static_cast<uint32_t>(std::min<size_t>(*n, left));
        const uint8_t* start = data;
        data += *n;
        left -= *n;
        return start;
    }
};

}  // namespace zeq::stack::test
