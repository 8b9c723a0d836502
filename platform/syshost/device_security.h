#pragma once
// The security of a device: a device object may carry a self-relative security descriptor
// (DEVICE_OBJECT::SecurityDescriptor, the binary layout of the registry's descriptors); a
// user-mode open is checked against the first one found from the named device up its stack.
// A stack without one admits everyone. Kernel-mode opens are never checked.
#include <sys/types.h>

#include <string>

#include "platform/kernel/wdm.h"

namespace zeq::syshost {

// STATUS_SUCCESS, STATUS_ACCESS_DENIED, or the lookup's failure for an unknown name.
// `desiredAccess` may hold generic rights (mapped to the file rights first).
NTSTATUS CheckDeviceAccess(const std::u16string& name, uid_t uid, ACCESS_MASK desiredAccess);

}  // namespace zeq::syshost
