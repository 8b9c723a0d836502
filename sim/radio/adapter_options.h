#pragma once
// What one simulated adapter is: identity, buffers, flash contents and fault switches, parsed
// from the options of a "sim:SOCKET,options" spec
// ("addr=00:11:22:33:44:55,name=Desk,class=0x5a020c,hci=2,manufacturer=0xffff,acl_len=192,
//   acl_count=8,flash=empty,drop=0x0c03,delay=0x1009:500,refuse=0x0405:0x0d,lose_link=2000,kind=block");
// the keys and their meaning are those of platform/usb/sim_options.h.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/stack/hm/maker_ids.h"

namespace zeq::radio {

// The maker's Bluetooth company identifier and the OUI of its adapters, as the stack knows them.
inline constexpr uint16_t kMakerCompanyId = HM_MAKER_COMPANY_ID;
inline constexpr uint32_t kMakerOui = HM_MAKER_OUI;

using BdAddrBytes = std::array<uint8_t, 6>;  // least significant byte first, as on the HCI wire

// Which device the adapter is on the bus: the USB HCI adapter, or the older adapter that takes
// its firmware file at every start and carries HCI inside the block protocol.
enum class AdapterKind : uint8_t { kUsb, kBlock };

struct CommandFault {
    enum class Kind : uint8_t { kDrop, kDelay, kRefuse } kind = Kind::kDrop;
    uint32_t delayMs = 0;    // kDelay
    uint8_t status = 0x0C;   // kRefuse: the HCI status given instead (Command Disallowed)
    bool operator==(const CommandFault&) const = default;
};

struct AdapterOptions {
    std::optional<BdAddrBytes> address;  // none: derived from the machine or the name, or handed out
    std::string machine;                 // the machine the adapter belongs to; empty: none given
    std::string name = "vradio";
    bool nameGiven = false;
    uint32_t classOfDevice = 0x000104;   // computer, desktop
    uint8_t hciVersion = 1;              // 1: Bluetooth 1.1, 2: 1.2 (Create Connection Cancel)
    uint16_t manufacturer = kMakerCompanyId;
    uint16_t aclLength = 192;
    uint16_t aclCount = 8;
    bool flashValid = true;
    uint32_t loseLinkAfterMs = 0;        // 0: links stay
    std::map<uint16_t, CommandFault> faults;  // by opcode
    AdapterKind kind = AdapterKind::kUsb;

    bool operator==(const AdapterOptions&) const = default;
    // What a stable address is derived from when none is given: the machine, else a name given.
    std::optional<std::string> AddressSeed() const;
};

// Parses "key=value" pairs separated by commas; a later pair overrides an earlier one. Nullopt
// with the reason ("unknown adapter option 'foo' (valid: ...)") on an unknown key or a bad value.
std::optional<AdapterOptions> ParseAdapterOptions(std::string_view text, std::string* error);

// The maker's OUI followed by the lower address part (24 bits).
BdAddrBytes MakerAddress(uint32_t lap);
// The maker's OUI followed by a lower address part taken from the seed: the same seed, the same
// address.
BdAddrBytes DerivedAddress(std::string_view seed);

std::string FormatBdAddr(const BdAddrBytes& a);

}  // namespace zeq::radio
