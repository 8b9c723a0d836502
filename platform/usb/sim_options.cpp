/*
 * Holds the table of adapter options and the text functions built on it. Splitting, key lookup,
 * refusals and the usage text all work from the same rows, so a new row shows up in each of them.
 * Values are not checked here, only keys: "acl_len=0" passes UnknownSimAdapterOption.
 */
#include "platform/usb/sim_options.h"

#include <algorithm>

namespace zeq::usb {
namespace {

// Row order is the order of the key list and the usage text. Keys must be unique, since the lookup
// stops at the first match; the default is only printed by the code here.
constexpr SimAdapterOption kOptions[] = {
    {"addr", "XX:XX:XX:XX:XX:XX", "the Bluetooth address (default: derived from machine=, else from name=)", ""},
    {"machine", "ID", "the machine the adapter belongs to (syshost gives its own)", ""},
    {"name", "TEXT", "the local name, up to 248 bytes", "vradio"},
    {"class", "N", "the class of device", "0x000104"},
    {"hci", "N", "the HCI version: 1 for Bluetooth 1.1, 2 for 1.2", "1"},
    {"manufacturer", "N", "the company identifier it reports (default: the maker's)", ""},
    {"acl_len", "N", "the size of an ACL buffer, 27 to 1021 bytes", "192"},
    {"acl_count", "N", "the number of ACL buffers, 1 to 64", "8"},
    {"flash", "valid|empty", "empty: no firmware, the adapter starts in loader mode", "valid"},
    {"drop", "OPCODE", "the command is never answered (may be repeated)", ""},
    {"delay", "OPCODE:MS", "the command is answered MS ms late, up to 600000 (may be repeated)", ""},
    {"refuse", "OPCODE:STATUS", "the command is answered with that HCI status (may be repeated)", ""},
    {"lose_link", "MS", "every link is lost MS ms after it is made, up to 600000 (default: never)", ""},
    {"kind", "usb|block",
     "usb: the USB HCI adapter; block: the older adapter, which takes its firmware file at every start "
     "and carries HCI in the block protocol on two bulk pipes (it has no flash: flash=empty is refused)",
     "usb"},
};

}  // namespace

std::span<const SimAdapterOption> SimAdapterOptions() { return kOptions; }

const SimAdapterOption* FindSimAdapterOption(std::string_view key) {
    const auto it = std::find_if(std::begin(kOptions), std::end(kOptions),
                                 [key](const SimAdapterOption& o) { return o.key == key; });
    // Points into the static table, so it stays valid for the whole run.
    return it == std::end(kOptions) ? nullptr : it;
}

std::string SimAdapterOptionKeys() {
    std::string keys;
    for (const SimAdapterOption& o : kOptions) {
        keys += (keys.empty() ? "" : ", ") + std::string(o.key);
    }
    return keys;
}

std::string SimAdapterOptionRefusal(std::string_view item) {
    // Without a '=' find gives npos, and the whole item is the key.
    const std::string_view key = item.substr(0, item.find('='));
    const SimAdapterOption* option = FindSimAdapterOption(key);
    if (option == nullptr) {
        return "unknown adapter option '" + std::string(key) + "' (valid: " + SimAdapterOptionKeys() + ")";
    }
    // For "acl_len=9" this starts "bad adapter option 'acl_len=9' (acl_len=N: the size of".
    return "bad adapter option '" + std::string(item) + "' (" + std::string(option->key) + "=" +
           std::string(option->value) + ": " + std::string(option->meaning) + ")";
}

// The views point into the caller's text, which must outlive them. A comma always separates:
// "name=a,b" gives "name=a" and "b".
std::vector<std::string_view> SimAdapterOptionItems(std::string_view options) {
    std::vector<std::string_view> items;
    while (!options.empty()) {
        const size_t comma = options.find(',');
        // A comma at 0 marks an empty item: "a=1,,b=2," yields "a=1" and "b=2". With no comma
        // left, npos passes the test and the rest is the last item.
        if (comma != 0) {
            items.push_back(options.substr(0, comma));
        }
        options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
    }
    return items;
}

std::string UnknownSimAdapterOption(std::string_view options) {
    for (const std::string_view item : SimAdapterOptionItems(options)) {
        if (FindSimAdapterOption(item.substr(0, item.find('='))) == nullptr) {
            return SimAdapterOptionRefusal(item);
        }
    }
    return {};
}

std::string SimAdapterOptionsUsage() {
    std::string text;
    for (const SimAdapterOption& o : kOptions) {
        std::string form = "  " + std::string(o.key) + "=" + std::string(o.value);
        // Meanings line up at column 26, with at least two spaces before them. The addr form, 24
        // characters long, just fits; a longer one pushes its own meaning right.
        form.resize(std::max<size_t>(form.size() + 2, 26), ' ');
        text += form + std::string(o.meaning);
        if (!o.defaultValue.empty()) {
            text += " (default " + std::string(o.defaultValue) + ")";
        }
        text += "\n";
    }
    return text;
}

}  // namespace zeq::usb
