#pragma once
// The options of a simulated adapter: what "syshost --adapter sim:SOCKET,OPTIONS" hands to
// vradio when it attaches, "key=value" pairs separated by commas. One table, which vradio's
// parser checks keys against and both programs' usage texts print.
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// The items of the options ("key=value,key=value"), empty ones left out.
std::vector<std::string_view> SimAdapterOptionItems(std::string_view options);
// "addr, machine, name, ...".
std::string SimAdapterOptionKeys();
// One line per option ("  acl_len=N  ... (default 192)"), each ending in a newline.
std::string SimAdapterOptionsUsage();
// Why an item ("key=value") is refused: "unknown adapter option 'key' (valid: ...)", or, for a
// known key, "bad adapter option 'key=value' (key=FORM: meaning)".
std::string SimAdapterOptionRefusal(std::string_view item);
// The refusal of the first item of the options ("key=value,...") whose key names no option;
// empty when every key is known (their values are vradio's to judge).
std::string UnknownSimAdapterOption(std::string_view options);

}  // namespace zeq::usb
