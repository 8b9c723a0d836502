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
    kEvAuthenticationComplete = 0x06,
    kEvRemoteNameRequestComplete = 0x07,
    kEvEncryptionChange = 0x08,
    kEvChangeLinkKeyComplete = 0x09,
    kEvReadRemoteFeaturesComplete = 0x0B,
    kEvReadRemoteVersionComplete = 0x0C,
    kEvCommandComplete = 0x0E,
    kEvCommandStatus = 0x0F,
    kEvRoleChange = 0x12,
    kEvNumberOfCompletedPackets = 0x13,
    kEvModeChange = 0x14,
    kEvPinCodeRequest = 0x16,
    kEvLinkKeyRequest = 0x17,
    kEvLinkKeyNotification = 0x18,
    kEvDataBufferOverflow = 0x1A,
    kEvPacketTypeChanged = 0x1D,
    kEvVendor = 0xFF,
};

// HCI status codes (Bluetooth Core, error codes).
enum HciStatus : uint8_t {
    kStatusSuccess = 0x00,
    kStatusUnknownCommand = 0x01,
    kStatusUnknownConnection = 0x02,
    kStatusPageTimeout = 0x04,
    kStatusAuthenticationFailure = 0x05,
    kStatusPinOrKeyMissing = 0x06,
    kStatusConnectionTimeout = 0x08,
    kStatusMaxScoConnections = 0x0A,
    kStatusConnectionExists = 0x0B,
    kStatusCommandDisallowed = 0x0C,
    kStatusAcceptTimeout = 0x10,
    kStatusInvalidParameters = 0x12,
    kStatusRemoteUserTerminated = 0x13,
    kStatusLocalHostTerminated = 0x16,
    kStatusRoleChangeNotAllowed = 0x21,
    kStatusLmpResponseTimeout = 0x22,
};

// Fields of a command's parameters; the caller has checked the length.
inline uint16_t Handle12(std::span<const uint8_t> p) { return static_cast<uint16_t>((p[0] | p[1] << 8) & 0x0FFF); }
inline BdAddrBytes AddrAt(std::span<const uint8_t> p) { return {p[0], p[1], p[2], p[3], p[4], p[5]}; }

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
    // The parameters alone: the return parameters of a Command Complete.
    std::vector<uint8_t> TakeParameters();

private:
    std::vector<uint8_t> m_packet;
};

// The return parameters of a command, written with the event's field writers.
inline EventBuilder ReturnParameters() { return EventBuilder(kEvCommandComplete); }

// Vendor event of the controller: event 0xFF, the 16-bit sub-code big-endian, then its payload.
EventBuilder VendorEvent(uint16_t subCode);

// Where the controller's packets go: the adapter's interrupt-in, bulk-in and isochronous-in
// endpoints.
class HciOutput {
public:
    virtual ~HciOutput() = default;
    virtual void SendEvent(std::vector<uint8_t> event) = 0;
    virtual void SendAcl(std::vector<uint8_t> packet) = 0;
    // Voice bytes received on the SCO link with this handle; the isochronous pipe packs them.
    virtual void SendSco(uint16_t handle, std::span<const uint8_t> voice) = 0;
    // The SCO link ended: voice still waiting for it is dropped.
    virtual void EndSco(uint16_t handle) = 0;
};

}  // namespace zeq::radio
