#pragma once
// The maker's Bluetooth company identifier as this project spells it: its controllers take the
// maker's vendor commands, and the stack accepts them as its own hardware. The simulated
// adapter reports it in Read Local Version Information.
#include <cstdint>

inline constexpr uint16_t HM_MAKER_COMPANY_ID = 0xFFFF;

// The maker's 4-byte CAPI manufacturer id: the ManuID of the maker's MANUFACTURER messages, which
// its controllers check (the number database's lists, the monitor interface).
inline constexpr uint32_t HM_MAKER_MANUFACTURER_ID = 0x3151455A;
