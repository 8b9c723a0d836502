#pragma once
// The process's handle table: handle values to the objects behind them. Internal to the Win32
// core; every area that hands out handles derives its object from HandleObject.
#include <memory>

#include "platform/base/wintypes.h"

namespace zeq::win32 {

class KernelObject;

class HandleObject {
public:
    virtual ~HandleObject() = default;
    // The object as a waitable one, or null: the waits' own test, cheaper than a cast.
    virtual KernelObject* AsKernelObject() { return nullptr; }
};

// Registers the object and returns a fresh value (never null, never INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object behind a value, or null for a value that is not open.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
// Unregisters the value; the object goes when its last handle and last user are gone.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle);

// The object behind a handle when it is of type T; null (and ERROR_INVALID_HANDLE as the last
// error) otherwise.
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle);

void SetError(DWORD error);

// Real objects for the pseudo handles of the current thread (a thread made by CreateThread)
// and process, for DuplicateHandle; null and the last error when there is none.
std::shared_ptr<HandleObject> CurrentThreadObject();
std::shared_ptr<HandleObject> CurrentProcessObject();

}  // namespace zeq::win32

// ---------------------------------------------------------------------------------------------

namespace zeq::win32 {

template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
    std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
    if (!object) {
        SetError(6 /* ERROR_INVALID_HANDLE */);
    }
    return object;
}

}  // namespace zeq::win32
