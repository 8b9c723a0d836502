#pragma once
// The options of a simulated adapter: what "syshost --adapter sim:SOCKET,OPTIONS" hands to
// vradio when it attaches, "key=value" pairs separated by commas. One table, which vradio's
// parser checks keys against and both programs' usage texts print.
#include <span>
#include <string>
#include <string_view>

namespace zeq::usb {

struct SimAdapterOption {
    std::string_view key;
    std::string_view value;         // the form of the value ("N", "OPCODE:MS")
    std::string_view meaning;
    std::string_view defaultValue;  // as it is written in the option ("192"); empty: see meaning
};

std::span<const SimAdapterOption> SimAdapterOptions();
// Null when key names no option.
const SimAdapterOption* FindSimAdapterOption(std::string_view key);
// "addr, machine, name, ...".
std::string SimAdapterOptionKeys();
// One line per option ("  acl_len=N  ... (default 192)"), each ending in a newline.
std::string SimAdapterOptionsUsage();

}  // namespace zeq::usb
