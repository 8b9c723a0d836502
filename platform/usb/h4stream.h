#pragma once
// The H4 byte stream of a controller on a serial line or socket (Bluetooth Core, volume 4, part A):
// a packet type byte, then the packet with its own header.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zeq::usb {

// H4 packet types.
enum class H4Type : uint8_t { kCommand = 0x01, kAcl = 0x02, kSco = 0x03, kEvent = 0x04 };

inline constexpr size_t kH4AclHeader = 4;  // handle and flags, data length

// Splits the H4 byte stream into packets: the type byte, then the packet with its header.
class H4Reader {
public:
    void Feed(std::span<const uint8_t> bytes);
    // Next complete packet (type, packet); nullopt when none is complete. An unknown type byte
    // breaks the stream.
    std::optional<std::pair<H4Type, std::vector<uint8_t>>> Next();
    bool Broken() const { return m_broken; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_offset = 0;  // bytes of m_buffer already handed out
    bool m_broken = false;
};

}  // namespace zeq::usb
