#include "sim/radio/adapter_options.h"

#include <charconv>
#include <cstdio>
#include <functional>

#include "platform/usb/sim_options.h"

namespace zeq::radio {
namespace {

std::optional<uint32_t> ParseNumber(std::string_view s, uint32_t max) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v > max) {
        return std::nullopt;
    }
    return v;
}

std::optional<BdAddrBytes> ParseBdAddr(std::string_view s) {
    if (s.size() != 17) {
        return std::nullopt;
    }
    BdAddrBytes a{};
    for (size_t i = 0; i < 6; ++i) {
        if (i < 5 && s[i * 3 + 2] != ':') {
            return std::nullopt;
        }
        const auto byte = ParseNumber(std::string("0x") + std::string(s.substr(i * 3, 2)), 0xFF);
        if (!byte) {
            return std::nullopt;
        }
        a[5 - i] = static_cast<uint8_t>(*byte);  // written most significant byte first
    }
    return a;
}

// "opcode" or "opcode:value".
bool ParseFault(std::string_view value, CommandFault::Kind kind, AdapterOptions& o) {
    const size_t colon = value.find(':');
    const auto opcode = ParseNumber(value.substr(0, colon), 0xFFFF);
    if (!opcode) {
        return false;
    }
    CommandFault f;
    f.kind = kind;
    if (kind != CommandFault::Kind::kDrop) {
        if (colon == std::string_view::npos) {
            return false;
        }
        const auto arg = ParseNumber(value.substr(colon + 1), kind == CommandFault::Kind::kRefuse ? 0xFF : 600000);
        if (!arg || (kind == CommandFault::Kind::kRefuse && *arg == 0)) {
            return false;
        }
        if (kind == CommandFault::Kind::kDelay) {
            f.delayMs = *arg;
        } else {
            f.status = static_cast<uint8_t>(*arg);
        }
    } else if (colon != std::string_view::npos) {
        return false;
    }
    o.faults[static_cast<uint16_t>(*opcode)] = f;
    return true;
}

template <typename T>
bool SetNumber(std::string_view v, uint32_t min, uint32_t max, T& field) {
    const auto n = ParseNumber(v, max);
    if (!n || *n < min) {
        return false;
    }
    field = static_cast<T>(*n);
    return true;
}

bool Apply(std::string_view key, std::string_view v, AdapterOptions& o) {
    using Setter = std::function<bool(std::string_view)>;
    const std::map<std::string_view, Setter> setters = {
        {"addr", [&](std::string_view s) { o.address = ParseBdAddr(s); return o.address.has_value(); }},
        {"machine", [&](std::string_view s) { o.machine = std::string(s); return !s.empty(); }},
        {"name", [&](std::string_view s) { o.name = std::string(s.substr(0, 248)); o.nameGiven = true; return true; }},
        {"class", [&](std::string_view s) { return SetNumber(s, 0, 0xFFFFFF, o.classOfDevice); }},
        {"hci", [&](std::string_view s) { return SetNumber(s, 0, 0xFF, o.hciVersion); }},
        {"manufacturer", [&](std::string_view s) { return SetNumber(s, 0, 0xFFFF, o.manufacturer); }},
        {"acl_len", [&](std::string_view s) { return SetNumber(s, 27, 1021, o.aclLength); }},
        {"acl_count", [&](std::string_view s) { return SetNumber(s, 1, 64, o.aclCount); }},
        {"lose_link", [&](std::string_view s) { return SetNumber(s, 1, 600000, o.loseLinkAfterMs); }},
        {"flash", [&](std::string_view s) { o.flashValid = s == "valid"; return s == "valid" || s == "empty"; }},
        {"drop", [&](std::string_view s) { return ParseFault(s, CommandFault::Kind::kDrop, o); }},
        {"delay", [&](std::string_view s) { return ParseFault(s, CommandFault::Kind::kDelay, o); }},
        {"refuse", [&](std::string_view s) { return ParseFault(s, CommandFault::Kind::kRefuse, o); }},
        {"kind", [&](std::string_view s) {
             o.kind = s == "block" ? AdapterKind::kBlock : AdapterKind::kUsb;
             return s == "usb" || s == "block";
         }},
    };
    const auto it = setters.find(key);
    return it != setters.end() && it->second(v);
}

// FNV-1a, 32 bits.
uint32_t Hash(std::string_view text) {
    uint32_t h = 0x811C9DC5;
    for (const char c : text) {
        h = (h ^ static_cast<uint8_t>(c)) * 0x01000193;
    }
    return h;
}

}  // namespace

std::optional<std::string> AdapterOptions::AddressSeed() const {
    if (!machine.empty()) {
        return "machine:" + machine;
    }
    if (nameGiven) {
        return "name:" + name;
    }
    return std::nullopt;
}

BdAddrBytes MakerAddress(uint32_t lap) {
    return {static_cast<uint8_t>(lap), static_cast<uint8_t>(lap >> 8), static_cast<uint8_t>(lap >> 16),
            static_cast<uint8_t>(kMakerOui), static_cast<uint8_t>(kMakerOui >> 8), static_cast<uint8_t>(kMakerOui >> 16)};
}

BdAddrBytes DerivedAddress(std::string_view seed) {
    // Outside the lower address parts reserved for inquiry access codes (0x9E8B00-0x9E8B3F,
    // Bluetooth Core, baseband).
    uint32_t lap = Hash(seed) & 0xFFFFFF;
    if (lap >= 0x9E8B00 && lap <= 0x9E8B3F) {
        lap ^= 0x000100;
    }
    return MakerAddress(lap);
}

std::optional<AdapterOptions> ParseAdapterOptions(std::string_view text, std::string* error) {
    AdapterOptions o;
    for (const std::string_view item : usb::SimAdapterOptionItems(text)) {
        const size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        if (eq == std::string_view::npos || usb::FindSimAdapterOption(key) == nullptr ||
            !Apply(key, item.substr(eq + 1), o)) {
            if (error) {
                *error = usb::SimAdapterOptionRefusal(item);
            }
            return std::nullopt;
        }
    }
    if (o.kind == AdapterKind::kBlock && !o.flashValid) {
        if (error) {
            *error = "adapter option 'flash=empty' does not go with kind=block: the older adapter has no flash";
        }
        return std::nullopt;
    }
    return o;
}

std::string FormatBdAddr(const BdAddrBytes& a) {
    char s[18];
    std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
    return s;
}

}  // namespace zeq::radio
