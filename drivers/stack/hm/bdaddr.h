#pragma once
// BdAddr: a Bluetooth device address as the stack holds it, in HCI wire order (least
// significant byte first).
#include <cstddef>
#include <cstdint>

struct BdAddr {
    uint8_t b[6];
};
static_assert(sizeof(BdAddr) == 6);

// Compared as three 16-bit words.
bool BdAddr_Equal(const BdAddr& a, const BdAddr& b);
// "%02x:%02x:%02x:%02x:%02x:%02x", most significant byte first.
inline constexpr size_t BDADDR_TEXT_SIZE = 18;
void BdAddr_Format(const BdAddr& address, char text[BDADDR_TEXT_SIZE]);
