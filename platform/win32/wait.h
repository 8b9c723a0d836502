#pragma once
// The one wait of the Win32 core: every WaitFor... call, and the waits inside other calls
// (overlapped results, thread and process ends), come through here.
#include <cstddef>
#include <memory>

#include "platform/base/winnt.h"
#include "platform/win32/sync_object.h"

namespace zeq::win32 {

// The objects of one wait, held while it lasts; made without allocating.
class WaitObjects {
public:
    WaitObjects() {}
    explicit WaitObjects(std::shared_ptr<KernelObject> object) { Add(std::move(object)); }
    ~WaitObjects() { std::destroy_n(m_objects, m_count); }
    WaitObjects(const WaitObjects&) = delete;
    WaitObjects& operator=(const WaitObjects&) = delete;

    // At most MAXIMUM_WAIT_OBJECTS.
    void Add(std::shared_ptr<KernelObject> object) { std::construct_at(&m_objects[m_count++], std::move(object)); }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const std::shared_ptr<KernelObject>& operator[](size_t i) const { return m_objects[i]; }
    const std::shared_ptr<KernelObject>* begin() const { return m_objects; }
    const std::shared_ptr<KernelObject>* end() const { return m_objects + m_count; }

private:
    union {
        std::shared_ptr<KernelObject> m_objects[MAXIMUM_WAIT_OBJECTS];
    };
    size_t m_count = 0;
};

// Waits until one (waitAll false) or all of the objects can be taken, takes them and returns
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED (with the last error).
// The timeout is a timer on the process clock. A wait sleeps on the objects' own sequence words
// and a word of its timer at once (futex_waitv); wait-all takes the objects' locks in the order
// of their keys.
DWORD WaitOnObjects(const WaitObjects& objects, bool waitAll, DWORD milliseconds);

// Fills `objects` with the objects behind the handles (at most MAXIMUM_WAIT_OBJECTS); false
// (and ERROR_INVALID_HANDLE) when one is not a waitable kernel object.
bool WaitableObjects(const HANDLE* handles, DWORD count, WaitObjects& objects);

}  // namespace zeq::win32
