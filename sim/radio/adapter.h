#pragma once
// One simulated adapter as its USB host sees it: the device with its mode-dependent descriptors
// and endpoints, the HCI controller behind them, the loader, the memories, and the life cycle
// (an adapter without a valid flash image comes up in loader mode; a completed flash update
// makes it leave the bus and come back operational).
//
// In-process use: Attach a UsbHostPort, then Control/In/Out/IsoIn/IsoOut/Cancel. Completions and
// bus events arrive through the port with the air lock held. A control transfer completes before
// any event its command causes is delivered.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "sim/radio/adapter_options.h"
#include "sim/radio/air.h"
#include "sim/radio/controller.h"
#include "sim/radio/flash_memory.h"
#include "sim/radio/hci_packets.h"
#include "sim/radio/loader.h"
#include "sim/radio/sco_pipe.h"
#include "sim/radio/usb_device.h"

namespace zeq::radio {

class Adapter final : public AirDevice, private HciOutput {
public:
    Adapter(Air& air, const AdapterOptions& options, const BdAddrBytes& address);
    ~Adapter() override;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // The bus side (AirDevice).
    void Attach(UsbHostPort* port) override;
    void Detach() override;
    bool LoaderMode() const { return m_loaderMode; }
    std::vector<uint8_t> DeviceDescriptorBytes() const override { return DeviceDescriptor(m_loaderMode); }
    std::vector<uint8_t> ConfigurationDescriptorBytes() const override { return ConfigurationDescriptor(m_loaderMode); }

    void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) override;
    void In(uint32_t id, uint8_t endpoint, uint32_t maxLength) override;
    void Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) override;
    void IsoIn(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize) override;
    void IsoOut(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize,
                std::span<const uint8_t> data) override;
    void Cancel(uint32_t id) override;
    // A bus reset restarts the adapter as a power cycle does: from flash, or in the loader
    // without a valid image.
    void CyclePort() override { Restart(m_loaderMode); }

    Controller* RunningController() override { return m_loaderMode ? nullptr : m_controller.get(); }
    std::string_view Mode() const override { return m_loaderMode ? "loader" : "operational"; }
    Controller& Hci() { return *m_controller; }
    const BdAddrBytes& Address() const override { return m_address; }
    const AdapterMemory& Memory() const { return m_memory; }

private:
    void SendEvent(std::vector<uint8_t> event) override;
    void SendAcl(std::vector<uint8_t> packet) override;
    void SendSco(uint16_t handle, std::span<const uint8_t> voice) override;
    void EndSco(uint16_t handle) override;
    HciOutput& Output() { return *this; }

    void StandardRequest(uint32_t id, const SetupPacket& setup);
    bool EndpointActive(uint8_t endpoint) const;
    void SubmitIso(uint32_t id, uint8_t endpoint, bool in, uint16_t packetCount, uint16_t packetSize);
    void CompleteIso(uint32_t id);
    // Leaves the bus and comes back in loader or operational mode.
    void Restart(bool loaderMode);
    void DropTransfers(UsbStatus status);

    struct IsoTransfer {
        bool in = false;
        uint16_t packetCount = 0;
        uint16_t packetSize = 0;
    };

    Air& m_air;
    const AdapterOptions m_options;
    const BdAddrBytes m_address;
    bool m_loaderMode;
    UsbHostPort* m_port = nullptr;
    AirTimers m_timers;
    AdapterMemory m_memory;
    Loader m_loader;
    std::unique_ptr<Controller> m_controller;
    uint8_t m_configuration = 0;
    uint8_t m_isoAlternate = 0;
    InEndpoint m_events;
    InEndpoint m_aclIn;
    std::vector<uint8_t> m_aclOut;  // bulk-out bytes until an ACL packet is complete
    std::map<uint32_t, IsoTransfer> m_iso;
    ScoDeframer m_scoOut;
    ScoFramer m_scoIn;
};

}  // namespace zeq::radio
