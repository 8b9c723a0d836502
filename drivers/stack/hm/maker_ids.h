#pragma once
// The maker's Bluetooth company identifier as this project spells it: its controllers take the
// maker's vendor commands, and the stack accepts them as its own hardware. The simulated
// adapter reports it in Read Local Version Information.
#include <cstdint>

inline constexpr uint16_t HM_MAKER_COMPANY_ID = 0xFFFF;
