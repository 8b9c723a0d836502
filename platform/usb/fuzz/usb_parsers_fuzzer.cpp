// What a device or a controller sends the bus: configuration descriptors and H4 byte streams.
// The first byte picks the parser; for H4 it also sets where the stream is split into reads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/usb/descriptors.h"
#include "platform/usb/h4stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> input(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        bool wellFormed = false;
        for (const auto& layout : zeq::usb::ParseConfiguration(input, &wellFormed)) {
            (void)layout.endpoints.size();
        }
        return 0;
    }
    zeq::usb::H4Reader reader;
    const size_t step = 1 + (data[0] >> 1);
    for (size_t at = 0; at < input.size(); at += step) {
        reader.Feed(input.subspan(at, step < input.size() - at ? step : input.size() - at));
        while (auto packet = reader.Next()) {
            (void)packet->second.size();
        }
    }
    return 0;
}
