/*
 * Turns the adapter text into a backend object. The text is first parsed into a kind, a socket and
 * options, and only a text that parses reaches one of the two factories, so a refusal yields null
 * with the parser's reason.
 */
#include "platform/usb/backends.h"

#include "platform/usb/sim_options.h"

namespace zeq::usb {

std::optional<BackendSpec> ParseBackendSpec(const std::string& spec, std::string* error) {
    // Only the first colon separates, so a socket path may contain more. Without a colon the whole
    // text is the kind and rest is empty.
    const size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
    if (kind == "sim" && !rest.empty() && rest[0] != ',') {
        // For "sim:/tmp/r,a=1,b=2" the socket is "/tmp/r" and the options are "a=1,b=2".
        const size_t comma = rest.find(',');
        BackendSpec parsed{BackendSpec::Kind::kSim, rest.substr(0, comma),
                           comma == std::string::npos ? "" : rest.substr(comma + 1)};
        *error = UnknownSimAdapterOption(parsed.options);
        // The error text doubles as the verdict: empty means the options were accepted.
        return error->empty() ? std::optional(parsed) : std::nullopt;
    }
    if (kind == "h4" && !rest.empty()) {
        return BackendSpec{BackendSpec::Kind::kH4, rest, ""};
    }
    *error = kind == "usb" ? "usb: adapters need the libusb backend, which this build lacks"
                           : "adapter \"" + spec + "\": expected sim:SOCKET[,OPTIONS] or h4:SOCKET";
    return std::nullopt;
}

std::unique_ptr<UsbBackend> MakeBackend(const std::string& spec, std::string* error,
                                        const BackendSettings& settings) {
    const std::optional<BackendSpec> parsed = ParseBackendSpec(spec, error);
    if (!parsed) {
        return nullptr;
    }
    return parsed->kind == BackendSpec::Kind::kSim ? MakeSimBackend(parsed->socket, parsed->options, settings)
                                                   : MakeH4Backend(parsed->socket, settings);
}

}  // namespace zeq::usb
