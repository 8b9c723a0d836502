#pragma once
#include <cstddef>
#include <cstdint>

namespace zeq::stack::test {

// The FCS of TS 07.10 computed bit by bit: reflected CRC-8, x^8 + x^2 + x + 1, initial 0xFF,
// complemented.
uint8_t BitwiseFcs(const uint8_t* data, size_t length);

}  // namespace zeq::stack::test
