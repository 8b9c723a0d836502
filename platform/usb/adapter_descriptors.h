#pragma once
// The USB face of a Bluetooth adapter as the bus presents it (Bluetooth Core, USB transport:
// class 0xE0/0x01/0x01), for the simulated adapter and for a controller behind the H4 bridge:
//   loader mode:      interface 0: 0x81 interrupt in (16 bytes)
//   operational mode: interface 0: 0x81 interrupt in (16), 0x82 bulk in (64), 0x02 bulk out (64);
//                     interface 1: 0x83 isochronous in, 0x03 isochronous out,
//                     alternate settings 0-5 with frames of 0, 9, 17, 25, 33, 49 bytes
// A class request to the device (bmRequestType 0x20) carries one HCI command.
//
// The older adapter (vendor-specific class 0xFF) has two configurations of one interface with
// the same two bulk endpoints, 0x01 out and 0x82 in (64 bytes):
//   index 0 (value 1): the loader, which takes the firmware file on 0x01;
//   index 1 (value 2): the running firmware, which carries the block protocol on both pipes.
#include <cstdint>
#include <vector>

namespace zeq::usb {

inline constexpr uint16_t kUsbVendorId = 0xFFFF;   // no vendor: a simulated device
inline constexpr uint16_t kUsbProductId = 0x0001;
inline constexpr uint8_t kEpEvents = 0x81;
inline constexpr uint8_t kEpAclIn = 0x82;
inline constexpr uint8_t kEpAclOut = 0x02;
inline constexpr uint8_t kEpIsoIn = 0x83;
inline constexpr uint8_t kEpIsoOut = 0x03;
inline constexpr uint8_t kIsoAlternates = 6;

inline constexpr uint16_t kBlockProductId = 0x0002;
inline constexpr uint8_t kEpBlockOut = 0x01;
inline constexpr uint8_t kEpBlockIn = 0x82;
inline constexpr uint16_t kBlockPacketSize = 64;  // of both bulk endpoints
inline constexpr uint8_t kBlockConfigurations = 2;

std::vector<uint8_t> DeviceDescriptor(bool loaderMode);
std::vector<uint8_t> ConfigurationDescriptor(bool loaderMode);
uint16_t IsoFrameSize(uint8_t alternate);
std::vector<uint8_t> BlockDeviceDescriptor();
// The configuration descriptor of that index (0 or 1; empty for any other).
std::vector<uint8_t> BlockConfigurationDescriptor(uint8_t index);

}  // namespace zeq::usb
