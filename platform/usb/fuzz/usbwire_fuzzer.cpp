// The wire from a system host is outside input: every frame goes through one decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/usb/usbwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::usb;
    WireFrameReader reader;
    reader.Feed(std::span<const uint8_t>(data, size));
    while (auto body = reader.Next()) {
        if (auto m = DecodeWireMessage(*body)) {
            // What decodes must encode back to the same body.
            std::vector<uint8_t> again;
            EncodeWireMessage(*m, again);
            if (again.size() != body->size() + 4 || !std::equal(body->begin(), body->end(), again.begin() + 4)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
