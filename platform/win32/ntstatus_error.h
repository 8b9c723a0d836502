#pragma once
// The Win32 error of a kernel status, as the Win32 calls that reach a device report it: success
// and informational statuses are ERROR_SUCCESS; every warning (0x8xxxxxxx) and error fails the
// call. A status without an entry is ERROR_MR_MID_NOT_FOUND, as Windows answers.
#include "platform/win32/handles.h"

namespace zeq::win32 {

// NTSTATUS values as the system host sends them.
DWORD ErrorFromNtStatus(uint32_t status);

}  // namespace zeq::win32
