#pragma once
// The wire between a system host's USB bus and a simulated adapter of vradio: framed messages
// on a Unix stream socket, one adapter per connection.
//
// Frame: body length (4 bytes, little-endian, at most kMaxWireBody), then the body:
// message type (1 byte) and the type's fields, multi-byte values little-endian.
//
//   host -> vradio                                   vradio -> host
//   kAttach    options text ("addr=...,name=...")    kArrival  device descriptor (18), configuration descriptor
//   kDetach    -                                     kRemoved  - (surprise removal; a kArrival may follow)
//   kControl   id, setup (8), OUT data               kComplete id, status, IN data (control, bulk, interrupt)
//   kIn        id, endpoint, maximum length          kIsoComplete id, status, count, count x (status, length), data
//   kOut       id, endpoint, data
//   kIsoIn     id, endpoint, packet count, packet size
//   kIsoOut    id, endpoint, packet count, packet size, count x size bytes
//   kCancel    id                                    (the transfer completes with kCancelled)
//   kCyclePort -                                     kRefused  reason text (the attach is refused; the link closes)
//              (the port is disabled and enabled again: the device leaves and comes back with
//              kRemoved and kArrival, as it is after that bus reset)
//
// Every frame is checked at one gate (DecodeWireMessage) before anything reads its fields.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zeq::usb {

inline constexpr uint32_t kMaxWireBody = 65536;  // larger than any transfer the bus submits
inline constexpr uint16_t kMaxIsoPackets = 64;

enum class WireType : uint8_t {
    kAttach = 1,
    kDetach = 2,
    kArrival = 3,
    kRemoved = 4,
    kControl = 5,
    kIn = 6,
    kOut = 7,
    kIsoIn = 8,
    kIsoOut = 9,
    kCancel = 10,
    kComplete = 11,
    kIsoComplete = 12,
    kRefused = 13,
    kCyclePort = 14,
};

// Completion status of a transfer, as the device side reports it.
enum class UsbStatus : uint8_t {
    kSuccess = 0,
    kStall = 1,      // the endpoint refused the request
    kCancelled = 2,  // cancelled by the host, or pending when the device left
    kOverflow = 3,   // the device had more data than the transfer could take (babble)
    kNoDevice = 4,   // the device is gone or not configured for that endpoint
};

struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    bool IsIn() const { return (requestType & 0x80) != 0; }
};

struct IsoPacketResult {
    UsbStatus status = UsbStatus::kSuccess;
    uint16_t length = 0;
};

struct WireMessage {
    WireType type = WireType::kDetach;
    uint32_t id = 0;
    uint8_t endpoint = 0;
    UsbStatus status = UsbStatus::kSuccess;
    SetupPacket setup;
    uint32_t maxLength = 0;     // kIn
    uint16_t packetCount = 0;   // kIsoIn, kIsoOut
    uint16_t packetSize = 0;    // kIsoIn, kIsoOut
    std::vector<IsoPacketResult> iso;  // kIsoComplete
    std::vector<uint8_t> data;         // OUT or IN data, options text, reason text, device descriptor
    std::vector<uint8_t> config;       // kArrival: configuration descriptor
};

// Appends one frame (length prefix included) to out.
void EncodeWireMessage(const WireMessage& m, std::vector<uint8_t>& out);

// Decodes one frame body (without its length prefix); nullopt when it is malformed.
std::optional<WireMessage> DecodeWireMessage(std::span<const uint8_t> body);

// Splits a byte stream into frame bodies.
class WireFrameReader {
public:
    void Feed(std::span<const uint8_t> bytes);
    // Next complete body; nullopt when none is complete yet. A length prefix above the limit
    // poisons the stream (Broken()).
    std::optional<std::vector<uint8_t>> Next();
    bool Broken() const { return m_broken; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_offset = 0;
    bool m_broken = false;
};

std::string WireText(const std::vector<uint8_t>& bytes);

}  // namespace zeq::usb
