#pragma once
// The paths of the present device interfaces of a class, in enumeration order, read through
// SetupDi as both access libraries find their devices; entries whose detail cannot be read are
// skipped.
#include <functional>

#include "platform/win32/windows.h"

namespace zeq::access {

void ForEachInterfacePath(const GUID& classGuid, const std::function<void(const char* path)>& visit);

}  // namespace zeq::access
