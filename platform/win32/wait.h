#pragma once
// The one wait of the Win32 core: every WaitFor... call, and the waits inside other calls
// (overlapped results, thread and process ends), come through here.
#include <functional>
#include <memory>
#include <vector>

#include "platform/win32/sync_object.h"

namespace zeq::win32 {

// Waits until one (waitAll false) or all of the objects can be taken, takes them and returns
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED (with the last error).
// The timeout is a timer on the process clock. A wait sleeps on the objects' own sequence words
// and a word of its timer at once (futex_waitv); wait-all takes the objects' locks in the order
// of their keys.
DWORD WaitOnObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds);

// The objects behind handles, or an empty vector (and ERROR_INVALID_HANDLE) when one is not a
// waitable kernel object.
std::vector<std::shared_ptr<KernelObject>> WaitableObjects(const HANDLE* handles, DWORD count);

}  // namespace zeq::win32
