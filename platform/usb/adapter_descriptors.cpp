/*
 * Builds the device and configuration descriptors of two kinds of adapter as the raw bytes a USB
 * host reads. A configuration starts as a header with a zero total length, grows by appended
 * interface and endpoint descriptors, and gets its length from Finish, which therefore has to run
 * last. Order matters while appending, since an endpoint belongs to the interface descriptor
 * before it. The mode or index passed in selects the contents, and no state is kept between calls.
 */
#include "platform/usb/adapter_descriptors.h"

#include "platform/base/byteorder.h"

namespace zeq::usb {
namespace {

constexpr uint8_t kClassWireless = 0xE0;  // wireless controller, RF, Bluetooth programming interface
constexpr uint8_t kSubclassRf = 0x01;
constexpr uint8_t kProtocolBluetooth = 0x01;
constexpr uint8_t kClassVendor = 0xFF;
// Indexed by alternate setting, in bytes per frame. The descriptors and IsoFrameSize both read
// this table, so they cannot disagree; setting 0 carries no data.
constexpr uint16_t kIsoFrameSizes[kIsoAlternates] = {0, 9, 17, 25, 33, 49};
constexpr uint8_t kBusPowered = 0x80;  // bmAttributes: bit 7 always set, bit 6 (self-powered) clear

// The endpoints argument must equal the number of Endpoint calls that follow, because nothing here
// counts them.
void Interface(std::vector<uint8_t>& d, uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls,
               uint8_t subClass, uint8_t protocol) {
    d.insert(d.end(), {9, 4, number, alternate, endpoints, cls, subClass, protocol, 0});
}

// USB fields are little-endian: a maxPacket of 49 is stored as 0x31, 0x00.
void Endpoint(std::vector<uint8_t>& d, uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
    d.insert(d.end(), {7, 5, address, attributes, static_cast<uint8_t>(maxPacket), static_cast<uint8_t>(maxPacket >> 8),
                       interval});
}

std::vector<uint8_t> Device(uint8_t cls, uint8_t subClass, uint8_t protocol, uint16_t product, uint16_t release,
                            uint8_t configurations) {
    // The bytes 0x10, 0x01 are USB release 1.10 in little-endian order, and 64 is the packet size
    // of endpoint 0.
    std::vector<uint8_t> d = {18, 1, 0x10, 0x01, cls, subClass, protocol, 64};
    d.resize(18);
    WriteLe16(&d[8], kUsbVendorId);
    WriteLe16(&d[10], product);
    WriteLe16(&d[12], release);
    d[14] = 0;  // no strings
    d[15] = 0;
    d[16] = 0;
    d[17] = configurations;
    return d;
}

// The header of a configuration descriptor; Finish writes its total length.
std::vector<uint8_t> Configuration(uint8_t interfaces, uint8_t value, uint8_t maxPower2mA) {
    // Power is counted in units of 2 mA, so 50 asks for 100 mA.
    return {9, 2, 0, 0, interfaces, value, 0, kBusPowered | 0x20, maxPower2mA};  // 0x20: remote wake-up
}

// The length covers the header too: the loader's configuration is 9 + 9 + 7 = 25 bytes, the
// operational one 177.
std::vector<uint8_t> Finish(std::vector<uint8_t> d) {
    WriteLe16(&d[2], static_cast<uint16_t>(d.size()));
    return d;
}

}  // namespace

uint16_t IsoFrameSize(uint8_t alternate) { return alternate < kIsoAlternates ? kIsoFrameSizes[alternate] : 0; }

std::vector<uint8_t> DeviceDescriptor(bool loaderMode) {
    // bcdDevice: the loader's or the firmware's release.
    return Device(kClassWireless, kSubclassRf, kProtocolBluetooth, kUsbProductId, loaderMode ? 0x0100 : 0x0200, 1);
}

std::vector<uint8_t> ConfigurationDescriptor(bool loaderMode) {
    std::vector<uint8_t> d = Configuration(static_cast<uint8_t>(loaderMode ? 1 : 2), 1, 50);
    // Interface 0 and its endpoints must stay first: the H4 bridge keeps just the leading 9 + 9 +
    // 3 * 7 = 39 bytes of the operational form.
    Interface(d, 0, 0, loaderMode ? 1 : 3, kClassWireless, kSubclassRf, kProtocolBluetooth);
    Endpoint(d, kEpEvents, 3, 16, 1);  // interrupt, every frame
    if (!loaderMode) {
        Endpoint(d, kEpAclIn, 2, 64, 0);
        Endpoint(d, kEpAclOut, 2, 64, 0);
        // The six settings repeat interface number 1, so the header still counts two interfaces.
        for (uint8_t alt = 0; alt < kIsoAlternates; ++alt) {
            Interface(d, 1, alt, 2, kClassWireless, kSubclassRf, kProtocolBluetooth);
            Endpoint(d, kEpIsoIn, 1, kIsoFrameSizes[alt], 1);
            Endpoint(d, kEpIsoOut, 1, kIsoFrameSizes[alt], 1);
        }
    }
    return Finish(std::move(d));
}

std::vector<uint8_t> BlockDeviceDescriptor() {
    return Device(kClassVendor, 0, 0, kBlockProductId, 0x0100, kBlockConfigurations);
}

std::vector<uint8_t> BlockConfigurationDescriptor(uint8_t index) {
    // The index counts from 0 but the configuration value from 1, as value 0 means unconfigured in
    // USB.
    if (index >= kBlockConfigurations) {
        return {};
    }
    // The loader draws less than the running radio.
    std::vector<uint8_t> d = Configuration(1, static_cast<uint8_t>(index + 1), index == 0 ? 50 : 100);
    Interface(d, 0, 0, 2, kClassVendor, 0, 0);
    Endpoint(d, kEpBlockOut, 2, kBlockPacketSize, 0);
    Endpoint(d, kEpBlockIn, 2, kBlockPacketSize, 0);
    return Finish(std::move(d));
}

}  // namespace zeq::usb
