// The FCS of TS 07.10 bit by bit, independent of the layer's table.
#include "drivers/stack/rfcomm/tests/bitwise_fcs.h"

namespace zeq::stack::test {

uint8_t BitwiseFcs(const uint8_t* data, size_t length) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool feedback = ((crc ^ (data[i] >> bit)) & 1) != 0;
            crc = static_cast<uint8_t>(crc >> 1);
            if (feedback) {
                crc ^= 0xE0;  // x^8 + x^2 + x + 1, reflected
            }
        }
    }
    return static_cast<uint8_t>(~crc);
}

}  // namespace zeq::stack::test
