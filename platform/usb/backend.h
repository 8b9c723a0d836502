#pragma once
// A device on the USB bus as the bus driver reaches it: the backend behind one adapter's
// physical device object. The bus submits transfers by id; the backend completes each exactly
// once through its port (a cancelled transfer with kCancelled), from any thread, also from inside
// the call that submitted it, and never while holding a lock of its own (the bus may submit
// again from inside a completion). Cancelling an id that already completed does nothing. The
// transfer types and status values are those of the adapter wire (usbwire.h), which the
// simulated adapter speaks.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/usbwire.h"

namespace zeq::usb {

// Why a device left the bus.
enum class Removal : uint8_t {
    kLeftBus,   // the device left on its own and may come back on its link (a restart after a flash update)
    kLinkLost,  // the link to it is gone: the far end stopped, or sent what cannot be read
};

class UsbBackendPort {
public:
    virtual ~UsbBackendPort() = default;
    // IN data of a control, bulk or interrupt transfer (empty for OUT transfers).
    virtual void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) = 0;
    virtual void OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                               std::span<const uint8_t> data) = 0;
    // The device left the bus; transfers still open complete as gone.
    virtual void OnRemoved(Removal cause) = 0;
    // The device came back on the same link after it left (an adapter restarting after a
    // flash update); the backend's descriptors are now the new ones.
    virtual void OnArrival() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Connects; afterwards the descriptors are known. False with a reason in plain English when
    // the device cannot be reached or does not answer in time.
    virtual bool Open(UsbBackendPort* port, std::string* error) = 0;
    // Ends the link; open transfers complete with kCancelled.
    virtual void Close() = 0;
    virtual std::vector<uint8_t> DeviceDescriptor() const = 0;
    virtual std::vector<uint8_t> ConfigurationDescriptor() const = 0;
    // False while nothing has come back from the far end since Open (a device in process, or
    // one whose Open waits for its answer, has always answered).
    virtual bool Answered() const { return true; }

    virtual void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) = 0;
    virtual void In(uint32_t id, uint8_t endpoint, uint32_t maxLength) = 0;
    virtual void Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) = 0;
    virtual void IsoIn(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize) = 0;
    virtual void IsoOut(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize,
                        std::span<const uint8_t> data) = 0;
    virtual void Cancel(uint32_t id) = 0;
    // The hub cycles the device's port. True when the device acts on it itself (it leaves the bus
    // and comes back through the port); false when it knows no bus reset, and the bus
    // re-enumerates it as it is.
    virtual bool CyclePort() { return false; }
};

}  // namespace zeq::usb
