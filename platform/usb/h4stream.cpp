/*
 * Cuts a byte stream, which may arrive split at any point, back into packets. Feed appends to one
 * buffer; Next copies out the packet that starts at m_offset and moves past it, or leaves the
 * offset where it is until the rest has come. A single Feed can complete several packets, so a
 * caller repeats Next until it returns nullopt.
 */
#include "platform/usb/h4stream.h"

#include "platform/base/byteorder.h"

namespace zeq::usb {
namespace {

constexpr size_t kEventHeader = 2;  // code, parameter length
constexpr size_t kScoHeader = 3;    // handle and flags, data length

}  // namespace

void H4Reader::Feed(std::span<const uint8_t> bytes) {
    // What was consumed goes once it is most of the buffer: each byte moves a bounded number of times.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<std::pair<H4Type, std::vector<uint8_t>>> H4Reader::Next() {
    const size_t available = m_buffer.size() - m_offset;
    if (available == 0 || m_broken) {
        return std::nullopt;
    }
    const uint8_t* at = &m_buffer[m_offset];
    const auto type = static_cast<H4Type>(at[0]);
    size_t header = 0;
    switch (type) {
        case H4Type::kEvent:
            header = kEventHeader;
            break;
        case H4Type::kAcl:
            header = kH4AclHeader;
            break;
        case H4Type::kSco:
            header = kScoHeader;
            break;
        default:
            m_broken = true;
            return std::nullopt;
    }
    if (available < 1 + header) {
        return std::nullopt;
    }
    const uint8_t* h = at + 1;
    // ACL has a two-byte length, the other two a single byte that ends the header. For the bytes
    // 04 0E 04 this gives 2 + 4 = 6, so seven must be there, type byte included.
    const size_t length = header + (type == H4Type::kAcl ? ReadLe16(h + 2) : h[header - 1]);
    if (available < 1 + length) {
        return std::nullopt;
    }
    std::vector<uint8_t> packet(h, h + length);
    m_offset += 1 + length;
    return std::make_pair(type, std::move(packet));
}

}  // namespace zeq::usb
