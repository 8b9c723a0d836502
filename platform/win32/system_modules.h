#pragma once
// The system DLLs the Win32 core itself plays: LoadLibraryA("advapi32.dll") answers a module
// whose exports (by name, and by ordinal in alphabetical order) are the core's own calls.
#include <string_view>

#include "platform/win32/dll.h"

namespace zeq::win32 {

// The export table of a system DLL by its base name (any case, no ".dll"); null for another.
const ZEQ_DLL_DESCRIPTOR* SystemModuleDescriptor(std::string_view name);

}  // namespace zeq::win32
