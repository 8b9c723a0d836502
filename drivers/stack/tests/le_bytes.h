#pragma once
// Byte strings of packets as tests write them: little-endian 16-bit fields, and joining.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zeq::stack::test {

inline std::vector<uint8_t> Le16s(std::initializer_list<uint64_t> values) {
    std::vector<uint8_t> out;
    for (uint64_t v : values) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace zeq::stack::test
