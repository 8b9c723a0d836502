#pragma once
// The adapter's USB face: descriptors by mode, the standard requests the bus sends while it
// configures the device, and the transfer queues of its endpoints.
//   loader mode:      interface 0: 0x81 interrupt in (16 bytes)
//   operational mode: interface 0: 0x81 interrupt in (16), 0x82 bulk in (64), 0x02 bulk out (64);
//                     interface 1: 0x83 isochronous in, 0x03 isochronous out,
//                     alternate settings 0-5 with frames of 0, 9, 17, 25, 33, 49 bytes
// A class request to the device (bmRequestType 0x20) carries one HCI command.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "sim/radio/usbwire.h"

namespace zeq::radio {

inline constexpr uint16_t kUsbVendorId = 0xFFFF;   // no vendor: a simulated device
inline constexpr uint16_t kUsbProductId = 0x0001;
inline constexpr uint8_t kEpEvents = 0x81;
inline constexpr uint8_t kEpAclIn = 0x82;
inline constexpr uint8_t kEpAclOut = 0x02;
inline constexpr uint8_t kEpIsoIn = 0x83;
inline constexpr uint8_t kEpIsoOut = 0x03;
inline constexpr uint8_t kIsoAlternates = 6;

std::vector<uint8_t> DeviceDescriptor(bool loaderMode);
std::vector<uint8_t> ConfigurationDescriptor(bool loaderMode);
uint16_t IsoFrameSize(uint8_t alternate);

// The host's side of one adapter: it receives completions and bus events. Called with the air
// lock held; it may submit again from inside.
class UsbHostPort {
public:
    virtual ~UsbHostPort() = default;
    virtual void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) = 0;
    virtual void OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                               std::span<const uint8_t> data) = 0;
    virtual void OnRemoved() = 0;
    virtual void OnArrival() = 0;
};

// IN transfers waiting for data on one endpoint, and the packets waiting for a transfer.
class InEndpoint {
public:
    void Submit(uint32_t id, uint32_t maxLength) { m_transfers.push_back({id, maxLength}); }
    void Queue(std::vector<uint8_t> packet) { m_packets.push_back(std::move(packet)); }
    // Completes what can be completed, one packet per transfer.
    void Pump(UsbHostPort& port);
    bool Cancel(uint32_t id);
    // Completes every waiting transfer with status and forgets queued packets.
    void Flush(UsbHostPort* port, UsbStatus status);

private:
    struct Transfer {
        uint32_t id;
        uint32_t maxLength;
    };
    std::deque<Transfer> m_transfers;
    std::deque<std::vector<uint8_t>> m_packets;
};

}  // namespace zeq::radio
