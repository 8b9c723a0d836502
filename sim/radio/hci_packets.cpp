/*
 * Assembles HCI packets by appending fields to one byte vector that starts with the event code and
 * a length placeholder. The writers chain, and the multi-byte ones reduce to U8, low byte first
 * except in U16Be. Take must come last, since it fills in the length and moves the vector out.
 */
#include "sim/radio/hci_packets.h"

#include <algorithm>

namespace zeq::radio {

EventBuilder& EventBuilder::U8(uint8_t v) {
    m_packet.push_back(v);
    return *this;
}
EventBuilder& EventBuilder::U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
EventBuilder& EventBuilder::U16Be(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
EventBuilder& EventBuilder::U24(uint32_t v) { return U16(static_cast<uint16_t>(v)).U8(static_cast<uint8_t>(v >> 16)); }
EventBuilder& EventBuilder::U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
EventBuilder& EventBuilder::Addr(const BdAddrBytes& a) { return Bytes(a); }
EventBuilder& EventBuilder::Bytes(std::span<const uint8_t> b) {
    m_packet.insert(m_packet.end(), b.begin(), b.end());
    return *this;
}
// Text longer than the field is cut to size bytes and then has no terminating NUL.
EventBuilder& EventBuilder::Text(std::string_view text, size_t size) {
    const size_t n = std::min(text.size(), size);
    m_packet.insert(m_packet.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
    m_packet.insert(m_packet.end(), size - n, 0);
    return *this;
}
std::vector<uint8_t> EventBuilder::Take() {
    // The length field is one byte, so 300 parameter bytes become 255 and the resize cuts the
    // packet to 257.
    m_packet[1] = static_cast<uint8_t>(std::min<size_t>(m_packet.size() - 2, 255));
    m_packet.resize(size_t{m_packet[1]} + 2);
    return std::move(m_packet);
}

std::vector<uint8_t> EventBuilder::TakeParameters() {
    std::vector<uint8_t> packet = Take();
    packet.erase(packet.begin(), packet.begin() + 2);
    return packet;
}

EventBuilder VendorEvent(uint16_t subCode) {
    EventBuilder e(kEvVendor);
    e.U16Be(subCode);
    return e;
}

}  // namespace zeq::radio
