#pragma once
// Reading a device's configuration descriptor (USB 2.0, 9.6.3): its interfaces' alternate
// settings with their endpoints. The descriptor comes from the device and is checked as it is read.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/usb/usb.h"

namespace zeq::usb {

// An interface or alternate setting of the device's configuration descriptor.
struct InterfaceLayout {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t cls = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
};

// The interfaces of a configuration descriptor, walked by the descriptors' length bytes within
// wTotalLength, up to the first descriptor that is cut short or has a length below 2 (then
// wellFormed is false). Nothing for a text that is no configuration descriptor.
std::vector<InterfaceLayout> ParseConfiguration(std::span<const uint8_t> config, bool* wellFormed = nullptr);

}  // namespace zeq::usb
