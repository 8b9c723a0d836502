#pragma once
// The security of a device: a device object may carry a self-relative security descriptor
// (DEVICE_OBJECT::SecurityDescriptor, the binary layout of the registry's descriptors). A
// user-mode open is checked against the first one found from the opened device up its stack,
// for the principal of the process the opening thread acts for; a stack without one admits
// everyone. Kernel-mode opens are never checked.
#include "platform/kernel/wdm.h"

namespace zeq::kernel {

// STATUS_SUCCESS or STATUS_ACCESS_DENIED. `desiredAccess` may hold generic rights (mapped to
// the file rights first).
NTSTATUS CheckUserOpen(PDEVICE_OBJECT device, ACCESS_MASK desiredAccess);

}  // namespace zeq::kernel
