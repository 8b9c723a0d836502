/*
 * Walks a configuration descriptor by its length bytes and collects each interface setting with
 * the endpoints that follow it, keeping what was read before a malformed entry.
 */
#include "platform/usb/descriptors.h"

#include <algorithm>
#include <cstring>

#include "platform/base/byteorder.h"

namespace zeq::usb {

std::vector<InterfaceLayout> ParseConfiguration(std::span<const uint8_t> config, bool* wellFormed) {
    bool ignored;
    bool& ok = wellFormed != nullptr ? *wellFormed : ignored;
    ok = false;
    if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) || config[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        return {};
    }
    ok = true;
    // The smaller of the claimed and the received size bounds the walk, so a claim of 200 bytes
    // with 32 received stops at 32.
    const size_t total = std::min<size_t>(ReadLe16(&config[2]), config.size());
    std::vector<InterfaceLayout> layouts;
    for (size_t at = config[0]; at < total;) {
        const uint8_t length = config[at];
        // A length of 0 would never advance the walk, and 1 leaves no room for the type byte.
        if (length < 2 || at + length > total) {
            ok = false;
            break;
        }
        const uint8_t* d = &config[at];
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            layouts.push_back({d[2], d[3], d[5], d[6], d[7], {}});
        } else if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR) &&
                   !layouts.empty()) {
            USB_ENDPOINT_DESCRIPTOR e;
            std::memcpy(&e, d, sizeof(e));
            layouts.back().endpoints.push_back(e);
        }
        at += length;
    }
    return layouts;
}

}  // namespace zeq::usb
