#pragma once
// The objects the component library makes and hands out.
#include "platform/ui/objbase.h"

namespace zeq::ui {

// A new shell link object with one reference (its IShellLinkA), or null for no memory.
IUnknown* NewShellLink();
// The task allocator (the shell's allocator too); its references are not counted.
IMalloc* TheTaskAllocator();

}  // namespace zeq::ui
