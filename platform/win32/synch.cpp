#include "platform/win32/synch.h"

#include <mutex>

#include "platform/win32/kernel_objects.h"
#include "platform/win32/wait.h"

namespace zeq::win32 {
namespace {

using syshost::ObjectKind;
using syshost::SyncStart;
using syshost::SyncState;

// State changes of the three synchronisation objects, under the page's lock.
DWORD SetEventLocked(SyncPage& page) {
    page.State().count = 1;
    page.Changed();
    return ERROR_SUCCESS;
}

DWORD ReleaseMutexLocked(SyncPage& page) {
    SyncState& s = page.State();
    if (!OwnedBy(s, CurrentOwner()) || s.recursion == 0) {
        return ERROR_NOT_OWNER;
    }
    if (--s.recursion == 0) {
        s.ownerPid = 0;
        s.ownerTid = 0;
        s.ownerStart = 0;
        page.Changed();
    }
    return ERROR_SUCCESS;
}

DWORD ReleaseSemaphoreLocked(SyncPage& page, LONG count, PLONG previous) {
    SyncState& s = page.State();
    if (count <= 0 || s.count > s.maximum - count) {
        return count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS;
    }
    if (previous) {
        *previous = s.count;
    }
    __atomic_add_fetch(&s.count, count, __ATOMIC_ACQ_REL);  // beside ReleaseSemaphore's lock-free case
    page.Changed();
    return ERROR_SUCCESS;
}

// Runs a state change on an object under its page's lock.
template <class Change>
BOOL ModifyLocked(SyncPage& page, Change change) {
    std::lock_guard lk(page);
    if (const DWORD error = change(page); error != ERROR_SUCCESS) {
        SetError(error);
        return FALSE;
    }
    return TRUE;
}

// Runs a state change on the object behind a handle of the given type.
template <class Change>
BOOL Modify(HANDLE handle, ObjectType type, Change change) {
    auto object = KernelObjectOf(handle, type);
    return object ? ModifyLocked(object->Page(), change) : FALSE;
}

}  // namespace
}  // namespace zeq::win32

using namespace zeq::win32;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateKernelObject(ObjectType::Event, name, attributes,
                              SyncStart{ObjectKind::Event, initialState ? 1 : 0, manualReset ? 1 : 0, 0});
}

HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL, LPCSTR name) {
    return OpenKernelObject(ObjectType::Event, name, desiredAccess);
}

// Setting a signalled event changes nothing, and no waiter sleeps on one that is: the common
// case of a stream's wake-ups (its reader still busy) takes no lock. The exchange of 1 for 1
// still releases what the caller wrote to the waiter whose take (an exchange too) comes after it.
BOOL WINAPI SetEvent(HANDLE event) {
    auto object = KernelObjectOf(event, ObjectType::Event);
    if (!object) {
        return FALSE;
    }
    int32_t signalled = 1;
    if (__atomic_compare_exchange_n(&object->Page().State().count, &signalled, 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED)) {
        return TRUE;
    }
    std::lock_guard lk(object->Page());
    SetEventLocked(object->Page());
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
    return Modify(event, ObjectType::Event, [](SyncPage& page) {
        page.State().count = 0;
        return ERROR_SUCCESS;
    });
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
    const Owner& me = CurrentOwner();
    HANDLE h = CreateKernelObject(ObjectType::Mutex, name, attributes,
                                  SyncStart{ObjectKind::Mutex, initialOwner ? 1 : 0, me.tid, me.pid});
    if (h != nullptr && initialOwner && GetLastError() == ERROR_SUCCESS) {
        // The start names the thread; its start time tells it apart from a later one of its id.
        const auto object = KernelObjectOf(h, ObjectType::Mutex);
        std::lock_guard lk(object->Page());
        if (OwnedBy(object->Page().State(), me)) {
            object->Page().State().ownerStart = me.start;
        }
        SetError(ERROR_SUCCESS);
    }
    return h;
}

HANDLE WINAPI OpenMutexA(DWORD desiredAccess, BOOL, LPCSTR name) {
    return OpenKernelObject(ObjectType::Mutex, name, desiredAccess);
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) { return Modify(mutex, ObjectType::Mutex, ReleaseMutexLocked); }

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateKernelObject(ObjectType::Semaphore, name, attributes,
                              SyncStart{ObjectKind::Semaphore, initialCount, maximumCount, 0});
}

HANDLE WINAPI OpenSemaphoreA(DWORD desiredAccess, BOOL, LPCSTR name) {
    return OpenKernelObject(ObjectType::Semaphore, name, desiredAccess);
}

// A release that the count makes fail (a semaphore of maximum 1 that is still signalled: a
// stream's wake-ups while its reader is busy) fails without the lock. As in SetEvent, the
// exchange of the count for itself still releases what the caller wrote to the waiter whose take
// (an atomic decrement) comes after it; a take before it leaves a count the exchange does not
// find, and the release goes the locked way.
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, PLONG previousCount) {
    auto object = KernelObjectOf(semaphore, ObjectType::Semaphore);
    if (!object) {
        return FALSE;
    }
    SyncState& s = object->Page().State();
    int32_t count = __atomic_load_n(&s.count, __ATOMIC_RELAXED);
    if (releaseCount > 0 && count > s.maximum - releaseCount &&
        __atomic_compare_exchange_n(&s.count, &count, count, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
        SetError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return ModifyLocked(object->Page(),
                        [&](SyncPage& page) { return ReleaseSemaphoreLocked(page, releaseCount, previousCount); });
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitObjects objects;
    if (!WaitableObjects(handles, count, objects)) {
        return WAIT_FAILED;
    }
    return WaitOnObjects(objects, waitAll != FALSE, milliseconds);
}

DWORD WINAPI SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD milliseconds, BOOL) {
    auto signalled = WaitableObjectOf(toSignal);
    WaitObjects objects;
    if (!signalled || !WaitableObjects(&toWaitOn, 1, objects)) {
        return WAIT_FAILED;
    }
    DWORD error = ERROR_SUCCESS;
    {
        std::lock_guard lk(signalled->Page());
        switch (signalled->Type()) {
        case ObjectType::Event:
            error = SetEventLocked(signalled->Page());
            break;
        case ObjectType::Mutex:
            error = ReleaseMutexLocked(signalled->Page());
            break;
        case ObjectType::Semaphore:
            error = ReleaseSemaphoreLocked(signalled->Page(), 1, nullptr);
            break;
        default:
            error = ERROR_INVALID_HANDLE;
            break;
        }
    }
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return WAIT_FAILED;
    }
    return WaitOnObjects(objects, false, milliseconds);
}
