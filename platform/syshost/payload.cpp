#include "platform/syshost/payload.h"

#include "platform/base/byteorder.h"

namespace zeq::syshost {

PayloadWriter& PayloadWriter::U16(uint16_t value) {
    m_out.resize(m_out.size() + 2);
    WriteLe16(&m_out[m_out.size() - 2], value);
    return *this;
}

PayloadWriter& PayloadWriter::U32(uint32_t value) {
    m_out.resize(m_out.size() + 4);
    WriteLe32(&m_out[m_out.size() - 4], value);
    return *this;
}

PayloadWriter& PayloadWriter::Counted(std::u16string_view text) {
    text = text.substr(0, 0xFFFF);
    U16(static_cast<uint16_t>(text.size()));
    return Units(text);
}

PayloadWriter& PayloadWriter::Units(std::u16string_view text) {
    for (char16_t unit : text) {
        U16(unit);
    }
    return *this;
}

PayloadWriter& PayloadWriter::Bytes(std::span<const uint8_t> bytes) {
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    return *this;
}

bool PayloadReader::Take(size_t n, std::span<const uint8_t>& out) {
    if (!m_ok || m_rest.size() < n) {
        m_ok = false;
        m_rest = {};
        return false;
    }
    out = m_rest.first(n);
    m_rest = m_rest.subspan(n);
    return true;
}

bool PayloadReader::U16(uint16_t& out) {
    std::span<const uint8_t> bytes;
    if (!Take(2, bytes)) {
        return false;
    }
    out = ReadLe16(bytes.data());
    return true;
}

bool PayloadReader::U32(uint32_t& out) {
    std::span<const uint8_t> bytes;
    if (!Take(4, bytes)) {
        return false;
    }
    out = ReadLe32(bytes.data());
    return true;
}

bool PayloadReader::Counted(std::u16string& out, size_t maxUnits) {
    uint16_t units = 0;
    std::span<const uint8_t> bytes;
    if (!U16(units) || units > maxUnits || !Take(2 * size_t{units}, bytes)) {
        m_ok = false;
        return false;
    }
    out = UnitsOf(bytes);
    return true;
}

std::span<const uint8_t> PayloadReader::Rest() {
    const std::span<const uint8_t> rest = m_rest;
    m_rest = {};
    return rest;
}

std::u16string UnitsOf(std::span<const uint8_t> bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(ReadLe16(&bytes[2 * i]));
    }
    return text;
}

}  // namespace zeq::syshost
