#pragma once
// Inside the executive: the generic object manager the kernel's object types are built on
// (threads here; files, devices and registry keys of the I/O manager and the registry). Not for
// drivers.
#include <cstddef>

#include "platform/kernel/ob.h"

// An object type: its name, the pool tag its objects are allocated with and the routine that
// destroys an object's body when the last reference goes (before its memory is freed). A type
// whose Delete must run at PASSIVE_LEVEL (it sends requests and waits, as closing a file does)
// sets DeleteAtPassiveLevel: a last reference dropped at raised IRQL then deletes the object on a
// system worker thread.
struct OBJECT_TYPE {
    const char* Name;
    ULONG PoolTag;
    void (*Delete)(PVOID Object);
    bool DeleteAtPassiveLevel = false;
};

namespace zeq::kernel {

// Allocates a zero-filled object body of bodySize bytes (16-byte aligned) behind an object
// header, with one reference. From non-paged pool with the type's tag (null when the pool
// fails), or from the C heap unaccounted when inPool is false (for state the system keeps for
// threads it did not create). The caller constructs the body in place.
PVOID CreateObject(POBJECT_TYPE type, size_t bodySize, bool inPool = true);
// The type of an object made by CreateObject.
POBJECT_TYPE TypeOfObject(PVOID object);

// Enters the object into the kernel handle table with a reference of its own. Handles are
// kernel handles: never null, never the pseudo handles, unique while open.
HANDLE InsertHandle(PVOID object, ACCESS_MASK grantedAccess);

}  // namespace zeq::kernel
