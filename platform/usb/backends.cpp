#include "platform/usb/backends.h"

namespace zeq::usb {

std::unique_ptr<UsbBackend> MakeBackend(const std::string& spec, std::string* error,
                                        const BackendSettings& settings) {
    const size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
    if (kind == "sim" && !rest.empty()) {
        const size_t comma = rest.find(',');
        return MakeSimBackend(rest.substr(0, comma), comma == std::string::npos ? "" : rest.substr(comma + 1),
                              settings);
    }
    if (kind == "h4" && !rest.empty()) {
        return MakeH4Backend(rest, settings);
    }
    *error = kind == "usb" ? "usb: adapters need the libusb backend, which this build lacks"
                           : "adapter \"" + spec + "\": expected sim:SOCKET[,OPTIONS] or h4:SOCKET";
    return nullptr;
}

}  // namespace zeq::usb
