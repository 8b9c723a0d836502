// Profile Name List confirmations from the stack, fed one after another into one gatherer; the
// gathered entries coded into requests again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "service/ProfileNameList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProfileNameAccumulator accumulator;
    // Each confirmation's parameter: a u16 length prefix, then that many bytes (as a struct).
    while (size >= 2) {
        const size_t length = static_cast<size_t>(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
        const size_t taken = length < size ? length : size;
        std::vector<uint8_t> param(3 + taken);
        param[0] = 0xFF;
        param[1] = static_cast<uint8_t>(taken);
        param[2] = static_cast<uint8_t>(taken >> 8);
        for (size_t i = 0; i < taken; ++i) param[3 + i] = data[i];
        data += taken;
        size -= taken;
        if (accumulator.Feed(param.data()) == ProfileNameAccumulator::Outcome::Complete) {
            const std::vector<ProfileNameEntry>& entries = accumulator.Entries();
            uint8_t out[1983];
            uint32_t sent = 0;
            while (sent < entries.size()) {
                uint32_t written = 0;
                const uint32_t n = BuildProfileNameList(entries.data() + sent,
                                                        static_cast<uint32_t>(entries.size()) - sent, out,
                                                        sizeof(out), written);
                if (n == 0 || written > sizeof(out)) __builtin_trap();
                sent += n;
            }
            accumulator.Reset();
        }
    }
    return 0;
}
