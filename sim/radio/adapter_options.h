#pragma once
// What one simulated adapter is: identity, buffers, flash contents and fault switches, parsed
// from the options of a "sim:SOCKET,options" spec or of the command line
// ("addr=00:11:22:33:44:55,name=Desk,class=0x5a020c,hci=2,manufacturer=0xffff,acl_len=192,
//   acl_count=8,flash=empty,drop=0x0c03,delay=0x1009:500,refuse=0x0405:0x0d,lose_link=2000").
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/stack/hm/maker_ids.h"

namespace zeq::radio {

// The maker's Bluetooth company identifier, as the stack knows it.
inline constexpr uint16_t kMakerCompanyId = HM_MAKER_COMPANY_ID;

using BdAddrBytes = std::array<uint8_t, 6>;  // least significant byte first, as on the HCI wire

struct CommandFault {
    enum class Kind : uint8_t { kDrop, kDelay, kRefuse } kind = Kind::kDrop;
    uint32_t delayMs = 0;    // kDelay
    uint8_t status = 0x0C;   // kRefuse: the HCI status given instead (Command Disallowed)
};

struct AdapterOptions {
    std::optional<BdAddrBytes> address;  // none: the air hands out one
    std::string name = "vradio";
    uint32_t classOfDevice = 0x000104;   // computer, desktop
    uint8_t hciVersion = 1;              // 1: Bluetooth 1.1, 2: 1.2 (Create Connection Cancel)
    uint16_t manufacturer = kMakerCompanyId;
    uint16_t aclLength = 192;
    uint16_t aclCount = 8;
    bool flashValid = true;
    uint32_t loseLinkAfterMs = 0;        // 0: links stay
    std::map<uint16_t, CommandFault> faults;  // by opcode
};

// Parses "key=value" pairs separated by commas; nullopt (with the reason) on an unknown key or
// a bad value.
std::optional<AdapterOptions> ParseAdapterOptions(std::string_view text, std::string* error);

std::string FormatBdAddr(const BdAddrBytes& a);

}  // namespace zeq::radio
