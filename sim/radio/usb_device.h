#pragma once
// The adapter's USB face on the simulator's side: the host port its completions and bus events
// go to, the device a host reaches (of either kind), and the transfer queues of its endpoints.
// Its descriptors and the wire it is reached over belong to the USB bus (platform/usb), which
// presents the same adapter.
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/usbwire.h"
#include "sim/radio/adapter_options.h"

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

// The standard requests every USB device answers, as both kinds of adapter do.
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kSetInterface = 11;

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

class Controller;

// One simulated device on the air as its USB host reaches it (the USB HCI adapter or the older
// adapter). Attach a port, then submit; completions and bus events arrive through the port with
// the air lock held.
class AirDevice {
public:
    virtual ~AirDevice() = default;

    // Attach announces nothing: the caller reads the descriptors. Detach forgets the port;
    // pending transfers are dropped.
    virtual void Attach(UsbHostPort* port) = 0;
    virtual void Detach() = 0;
    virtual std::vector<uint8_t> DeviceDescriptorBytes() const = 0;
    // The first configuration's, as the bus announces the device.
    virtual std::vector<uint8_t> ConfigurationDescriptorBytes() const = 0;

    virtual void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) = 0;
    virtual void In(uint32_t id, uint8_t endpoint, uint32_t maxLength) = 0;
    virtual void Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) = 0;
    virtual void IsoIn(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize) = 0;
    virtual void IsoOut(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize,
                        std::span<const uint8_t> data) = 0;
    virtual void Cancel(uint32_t id) = 0;
    // The hub disables and enables the device's port: it leaves the bus and comes back as it is
    // after a bus reset (OnRemoved, then OnArrival).
    virtual void CyclePort() = 0;

    virtual const BdAddrBytes& Address() const = 0;
    // The controller that takes part in the air (inquiry, paging); null while none runs.
    virtual Controller* RunningController() = 0;
    // For traces: "loader", "operational", ...
    virtual std::string_view Mode() const = 0;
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
