#include "platform/usb/adapter_descriptors.h"

#include "platform/base/byteorder.h"

namespace zeq::usb {
namespace {

constexpr uint8_t kClassWireless = 0xE0;  // wireless controller, RF, Bluetooth programming interface
constexpr uint8_t kSubclassRf = 0x01;
constexpr uint8_t kProtocolBluetooth = 0x01;
constexpr uint16_t kIsoFrameSizes[kIsoAlternates] = {0, 9, 17, 25, 33, 49};

void Interface(std::vector<uint8_t>& d, uint8_t number, uint8_t alternate, uint8_t endpoints) {
    d.insert(d.end(), {9, 4, number, alternate, endpoints, kClassWireless, kSubclassRf, kProtocolBluetooth, 0});
}

void Endpoint(std::vector<uint8_t>& d, uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
    d.insert(d.end(), {7, 5, address, attributes, static_cast<uint8_t>(maxPacket), static_cast<uint8_t>(maxPacket >> 8),
                       interval});
}

}  // namespace

uint16_t IsoFrameSize(uint8_t alternate) { return alternate < kIsoAlternates ? kIsoFrameSizes[alternate] : 0; }

std::vector<uint8_t> DeviceDescriptor(bool loaderMode) {
    std::vector<uint8_t> d = {18, 1, 0x10, 0x01, kClassWireless, kSubclassRf, kProtocolBluetooth, 64};
    d.resize(18);
    WriteLe16(&d[8], kUsbVendorId);
    WriteLe16(&d[10], kUsbProductId);
    WriteLe16(&d[12], loaderMode ? 0x0100 : 0x0200);  // bcdDevice: the loader's or the firmware's release
    d[14] = 0;                                        // no strings
    d[15] = 0;
    d[16] = 0;
    d[17] = 1;  // one configuration
    return d;
}

std::vector<uint8_t> ConfigurationDescriptor(bool loaderMode) {
    std::vector<uint8_t> d = {9, 2, 0, 0, static_cast<uint8_t>(loaderMode ? 1 : 2), 1, 0, 0xA0, 50};
    Interface(d, 0, 0, loaderMode ? 1 : 3);
    Endpoint(d, kEpEvents, 3, 16, 1);  // interrupt, every frame
    if (!loaderMode) {
        Endpoint(d, kEpAclIn, 2, 64, 0);
        Endpoint(d, kEpAclOut, 2, 64, 0);
        for (uint8_t alt = 0; alt < kIsoAlternates; ++alt) {
            Interface(d, 1, alt, 2);
            Endpoint(d, kEpIsoIn, 1, kIsoFrameSizes[alt], 1);
            Endpoint(d, kEpIsoOut, 1, kIsoFrameSizes[alt], 1);
        }
    }
    WriteLe16(&d[2], static_cast<uint16_t>(d.size()));
    return d;
}

}  // namespace zeq::usb
