#pragma once
// Who made a kernel object: GetSecurityInfo with OWNER_SECURITY_INFORMATION names the principal
// that made a named event, mutex, semaphore or mapping (the system host tells it; named objects'
// access lists are checked there, kernel_objects.h), and this process's for an unnamed one.
#include <optional>

#include "platform/registry/security.h"
#include "platform/win32/handles.h"

namespace zeq::win32 {

// The principal that made the mapping behind the handle (mapping.cpp); none for other handles.
std::optional<reg::Sid> MappingOwner(HANDLE mapping);

}  // namespace zeq::win32
