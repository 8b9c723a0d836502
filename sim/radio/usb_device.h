#pragma once
// The adapter's USB face on the simulator's side: the host port its completions and bus events
// go to, and the transfer queues of its endpoints. Its descriptors and the wire it is reached
// over belong to the USB bus (platform/usb), which presents the same adapter.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/usbwire.h"

namespace zeq::radio {

using usb::ConfigurationDescriptor;
using usb::DeviceDescriptor;
using usb::IsoFrameSize;
using usb::IsoPacketResult;
using usb::kEpAclIn;
using usb::kEpAclOut;
using usb::kEpEvents;
using usb::kEpIsoIn;
using usb::kEpIsoOut;
using usb::kIsoAlternates;
using usb::SetupPacket;
using usb::UsbStatus;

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
