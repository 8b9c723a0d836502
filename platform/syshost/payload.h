#pragma once
// The fields of request and reply payloads: little-endian words and counted UTF-16 texts (u16
// units, then the units). The reader is a bounded cursor: a read past the end fails and every
// later read fails too, so a parser checks once at its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeq::syshost {

class PayloadWriter {
public:
    PayloadWriter& U16(uint16_t value);
    PayloadWriter& U32(uint32_t value);
    // A counted text; a text longer than 0xFFFF units is cut (callers check their caps first).
    PayloadWriter& Counted(std::u16string_view text);
    // Units without a count (a name that fills the rest of a payload).
    PayloadWriter& Units(std::u16string_view text);
    PayloadWriter& Bytes(std::span<const uint8_t> bytes);
    std::vector<uint8_t>& Out() { return m_out; }

private:
    std::vector<uint8_t> m_out;
};

class PayloadReader {
public:
    explicit PayloadReader(std::span<const uint8_t> bytes) : m_rest(bytes) {}

    bool U16(uint16_t& out);
    bool U32(uint32_t& out);
    // A counted text of at most `maxUnits` units.
    bool Counted(std::u16string& out, size_t maxUnits);
    // What is left, taken whole.
    std::span<const uint8_t> Rest();
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_rest.empty(); }

private:
    bool Take(size_t n, std::span<const uint8_t>& out);

    std::span<const uint8_t> m_rest;
    bool m_ok = true;
};

// UTF-16LE units of a whole payload (an odd byte is dropped; the gate refuses those).
std::u16string UnitsOf(std::span<const uint8_t> bytes);

}  // namespace zeq::syshost
