#pragma once
// The older adapter as its USB host sees it (platform/usb/adapter_descriptors.h): a loader
// without firmware of its own, which takes the firmware file at every start and after every loss
// of power, and then carries HCI to and from the same controller core as the USB HCI adapter
// inside the block protocol (block_link.h), so that it pages, pairs and connects with the other
// adapters of the air.
//
// Its life:
//   configuration 1 (index 0, the loader): the firmware file arrives on bulk-out 0x01
//     (block_firmware.h); selecting it again, as the host does after a loss of power, stops
//     the firmware and empties the RAM;
//   configuration 2 (index 1): selectable once a complete file is in RAM; the firmware starts
//     and speaks the block protocol on 0x01 and 0x82. Deselecting it (configuration 0) keeps
//     the firmware running and restarts the link;
//   vendor request 0x40 (host to device, value 0x057C, index 0, no data), taken once a
//     complete file is in RAM: at the next bus reset (a cycle of its port) the firmware comes
//     up with the USB HCI adapter's face (operational, same address) instead of this one. A bus
//     reset without it brings the adapter back in its loader with its RAM empty.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "sim/radio/adapter.h"
#include "sim/radio/block_firmware.h"
#include "sim/radio/block_link.h"
#include "sim/radio/controller.h"
#include "sim/radio/loader.h"
#include "sim/radio/usb_device.h"

namespace zeq::radio {

inline constexpr uint8_t kBlockLoaderConfiguration = 1;    // bConfigurationValue of index 0
inline constexpr uint8_t kBlockFirmwareConfiguration = 2;  // of index 1
inline constexpr uint8_t kBlockSwitchRequest = 0x40;
inline constexpr uint16_t kBlockSwitchValue = 0x057C;

class BlockAdapter final : public AirDevice, private HciOutput, private BlockHciSink {
public:
    BlockAdapter(Air& air, const AdapterOptions& options, const BdAddrBytes& address);
    ~BlockAdapter() override;
    BlockAdapter(const BlockAdapter&) = delete;
    BlockAdapter& operator=(const BlockAdapter&) = delete;

    void Attach(UsbHostPort* port) override;
    void Detach() override;
    std::vector<uint8_t> DeviceDescriptorBytes() const override;
    std::vector<uint8_t> ConfigurationDescriptorBytes() const override;

    void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) override;
    void In(uint32_t id, uint8_t endpoint, uint32_t maxLength) override;
    void Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) override;
    void IsoIn(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize) override;
    void IsoOut(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize,
                std::span<const uint8_t> data) override;
    void Cancel(uint32_t id) override;
    void CyclePort() override;

    const BdAddrBytes& Address() const override { return m_address; }
    Controller* RunningController() override;
    std::string_view Mode() const override;

    bool FirmwareRunning() const { return m_controller != nullptr; }
    // After the switch: the USB HCI adapter the firmware presents.
    bool Switched() const { return m_hciFace != nullptr; }
    const FirmwareDownload& Download() const { return m_download; }
    uint32_t RefusedBlocks() const { return m_link.Refusals(); }

private:
    struct Read {
        uint32_t id;
        uint32_t maxLength;
    };

    void SendEvent(std::vector<uint8_t> event) override;
    void SendAcl(std::vector<uint8_t> packet) override;
    void SendSco(uint16_t handle, std::span<const uint8_t> voice) override;
    void EndSco(uint16_t) override {}
    bool HciFromHost(std::span<const uint8_t> packet) override;
    HciOutput& Output() { return *this; }

    bool StandardRequest(const SetupPacket& setup, std::vector<uint8_t>& answer);
    bool SetConfiguration(uint16_t value);
    bool SwitchRequest(const SetupPacket& setup);
    void StartFirmware();
    void StopFirmware();
    void ToHost(uint8_t type, std::span<const uint8_t> packet);
    void Pump();
    void DropReads(UsbStatus status);

    Air& m_air;
    const AdapterOptions m_options;
    const BdAddrBytes m_address;
    UsbHostPort* m_port = nullptr;
    AdapterMemory m_memory;  // its RAM holds the firmware file
    Loader m_loader;         // the running firmware answers the maker's loader queries
    FirmwareDownload m_download;
    BlockLink m_link;
    std::unique_ptr<Controller> m_controller;  // while the firmware runs
    uint8_t m_configuration = 0;
    bool m_switchAsked = false;
    std::deque<Read> m_reads;  // bulk-in transfers waiting for blocks
    std::unique_ptr<Adapter> m_hciFace;
};

}  // namespace zeq::radio
