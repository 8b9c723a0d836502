#pragma once
// SDP data elements written by hand for search results (Bluetooth Core, SDP: big-endian
// values, a header byte of type and size).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace proftest {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes U8(uint8_t v) { return {0x08, v}; }
inline Bytes U16(uint16_t v) { return {0x09, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes U32(uint32_t v) {
    return {0x0A, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
inline Bytes Uuid(uint16_t v) { return {0x19, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes Text(const std::string& s) {
    return Bytes{0x25, static_cast<uint8_t>(s.size())} + Bytes(s.begin(), s.end());
}
// A sequence with a 16-bit length, whatever its size.
inline Bytes Seq(std::initializer_list<Bytes> items) {
    Bytes content;
    for (const Bytes& item : items) {
        content = content + item;
    }
    return Bytes{0x36, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())} + content;
}
inline Bytes Attr(uint16_t id, const Bytes& value) { return U16(id) + value; }

}  // namespace proftest
