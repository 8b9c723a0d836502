#pragma once
// The keys of an X keyboard as the virtual keys of the input devices' path.
#include <cstdint>

namespace zeq::ui {

// The virtual key of an X key symbol as the key's unshifted symbol gives it (the keyboard layout
// decides the symbol), 0 for a key the path does not know.
uint8_t VirtualKeyOfKeySym(unsigned long keySym);

}  // namespace zeq::ui
