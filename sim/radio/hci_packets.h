#pragma once
// Building HCI event and ACL packets as the controller sends them (Bluetooth Core, HCI), and
// the output the controller sends them through.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/radio/adapter_options.h"

namespace zeq::radio {

// HCI event codes the simulated controller sends.
enum HciEvent : uint8_t {
    kEvInquiryComplete = 0x01,
    kEvInquiryResult = 0x02,
    kEvConnectionComplete = 0x03,
    kEvConnectionRequest = 0x04,
    kEvDisconnectionComplete = 0x05,
    kEvRemoteNameRequestComplete = 0x07,
    kEvReadRemoteFeaturesComplete = 0x0B,
    kEvReadRemoteVersionComplete = 0x0C,
    kEvCommandComplete = 0x0E,
    kEvCommandStatus = 0x0F,
    kEvNumberOfCompletedPackets = 0x13,
    kEvDataBufferOverflow = 0x1A,
    kEvVendor = 0xFF,
};

// HCI status codes (Bluetooth Core, error codes).
enum HciStatus : uint8_t {
    kStatusSuccess = 0x00,
    kStatusUnknownCommand = 0x01,
    kStatusUnknownConnection = 0x02,
    kStatusPageTimeout = 0x04,
    kStatusConnectionTimeout = 0x08,
    kStatusConnectionExists = 0x0B,
    kStatusCommandDisallowed = 0x0C,
    kStatusAcceptTimeout = 0x10,
    kStatusInvalidParameters = 0x12,
    kStatusRemoteUserTerminated = 0x13,
    kStatusLocalHostTerminated = 0x16,
};

class EventBuilder {
public:
    explicit EventBuilder(uint8_t code) : m_packet{code, 0} {}
    EventBuilder& U8(uint8_t v);
    EventBuilder& U16(uint16_t v);
    EventBuilder& U16Be(uint16_t v);
    EventBuilder& U24(uint32_t v);
    EventBuilder& U32(uint32_t v);
    EventBuilder& Addr(const BdAddrBytes& a);
    EventBuilder& Bytes(std::span<const uint8_t> b);
    // The text in a fixed field of size bytes, NUL-padded.
    EventBuilder& Text(std::string_view text, size_t size);
    // The finished packet: event code, parameter length, parameters (at most 255 bytes).
    std::vector<uint8_t> Take();

private:
    std::vector<uint8_t> m_packet;
};

// Vendor event of the controller: event 0xFF, the 16-bit sub-code big-endian, then its payload.
EventBuilder VendorEvent(uint16_t subCode);

// Where the controller's packets go: the adapter's interrupt-in and bulk-in endpoints.
class HciOutput {
public:
    virtual ~HciOutput() = default;
    virtual void SendEvent(std::vector<uint8_t> event) = 0;
    virtual void SendAcl(std::vector<uint8_t> packet) = 0;
};

}  // namespace zeq::radio
