#pragma once
// The one wait of the Win32 core: every WaitFor... call, and the waits inside other calls
// (overlapped results, thread and process ends), come through here.
#include <functional>
#include <memory>
#include <vector>

#include "platform/win32/object_table.h"

namespace zeq::win32 {

// Runs under the table lock before the first test of the wait (SignalObjectAndWait's signal);
// a non-zero result fails the wait with that error.
using PreWaitStep = std::function<DWORD(ObjectTable&)>;

// Waits until one (waitAll false) or all of the objects can be taken, takes them and returns
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED (with the last error).
// The timeout is a timer on the process clock. All objects belong to one machine's table.
DWORD WaitOnObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD milliseconds,
                    const PreWaitStep& pre = nullptr);

// The objects behind handles, or an empty vector (and ERROR_INVALID_HANDLE) when one is not a
// waitable kernel object.
std::vector<std::shared_ptr<KernelObject>> WaitableObjects(const HANDLE* handles, DWORD count);

}  // namespace zeq::win32
