#pragma once
// The Win32 core's bridge between the Windows layouts of security.h and the registry store's
// descriptors and principals (platform/registry/security.h), which the system host's checks and
// the named objects' checks use.
#include <sys/types.h>

#include <optional>

#include "platform/registry/security.h"
#include "platform/win32/security.h"

namespace zeq::win32 {

// An absolute descriptor (revision 1) as the store holds it; nullopt and the error
// (ERROR_INVALID_SECURITY_DESCR, ERROR_INVALID_ACL, ERROR_INVALID_SID) when it is malformed.
std::optional<reg::SecurityDescriptor> DescriptorOf(PSECURITY_DESCRIPTOR descriptor, DWORD& error);
// The principal of a Linux account on the machine of MachineRoot() (this process: geteuid()).
reg::Principal PrincipalOf(uid_t uid);

}  // namespace zeq::win32
