#pragma once
// The USB face of a Bluetooth adapter as the bus presents it (Bluetooth Core, USB transport:
// class 0xE0/0x01/0x01), for the simulated adapter and for a controller behind the H4 bridge:
//   loader mode:      interface 0: 0x81 interrupt in (16 bytes)
//   operational mode: interface 0: 0x81 interrupt in (16), 0x82 bulk in (64), 0x02 bulk out (64);
//                     interface 1: 0x83 isochronous in, 0x03 isochronous out,
//                     alternate settings 0-5 with frames of 0, 9, 17, 25, 33, 49 bytes
// A class request to the device (bmRequestType 0x20) carries one HCI command.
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

std::vector<uint8_t> DeviceDescriptor(bool loaderMode);
std::vector<uint8_t> ConfigurationDescriptor(bool loaderMode);
uint16_t IsoFrameSize(uint8_t alternate);

}  // namespace zeq::usb
