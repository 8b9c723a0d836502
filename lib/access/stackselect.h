#pragma once
// stackselect: whether the operating system's own Bluetooth stack is active, and which installed
// stack owns the adapter, asked of (or set at) the stack-switch device. Every failure answers 0.
// The main client loads libstackselect.so by name and binds the four exports by name.
#include "platform/win32/windows.h"

extern "C" {

// Nonzero with the stack number stored; 0 on failure (the int is -1 then, unless it was null).
int GetActiveStack(int* stack);
// Nonzero when a stack-switch device was found (its path is kept for the other calls).
int InitStackSwitch();
// Nonzero when a device of the operating system's stack interface class is present.
int IsMsStackActive();
// Nonzero when the stack-switch device accepted the switch.
int SetActiveStack(int stack);

}  // extern "C"

namespace zeq::stackselect {

// The stack-switch device's interface class and I/O control codes, and the request both carry.
inline constexpr GUID kStackSwitchClass = {0x95EBEDD8, 0xBE93, 0x4CC2, {0x97, 0xD7, 0xE9, 0xE5, 0x47, 0x96, 0xFD, 0x89}};
inline constexpr GUID kOsStackClass = {0xF51C1ACE, 0xF495, 0x472B, {0x81, 0x46, 0x33, 0x91, 0xF2, 0x14, 0xA1, 0x28}};
inline constexpr DWORD kIoctlQueryStack = 0x90012408;
inline constexpr DWORD kIoctlSetStack = 0x90012404;

struct StackSwitchRequest {
    uint32_t one;    // always 1
    uint32_t stack;  // the stack number
};
static_assert(sizeof(StackSwitchRequest) == 8);

}  // namespace zeq::stackselect
