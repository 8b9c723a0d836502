#pragma once
// Creating and opening events, mutexes and semaphores by name. On a machine with a system host the
// host keeps the names: it checks each create that finds a name and each open against the
// object's list for this process's principal, and hands over the object's page. Without a host,
// a name is shared by the processes of one Linux user only (a file of that user's own folder in
// /dev/shm, mode 0700, that no other user can create in); descriptors then have nobody to keep
// out.
#include <memory>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/sync_object.h"

namespace zeq::win32 {

// Creates the object, or opens the existing one of that name (last error ERROR_ALREADY_EXISTS,
// `start` ignored), asking for all the type's rights then. Null handle and the last error on
// failure (ERROR_ACCESS_DENIED when the existing object's list refuses the opener,
// ERROR_INVALID_HANDLE when the name is another type's).
HANDLE CreateKernelObject(ObjectType type, LPCSTR name, const SECURITY_ATTRIBUTES* attributes,
                          const syshost::SyncStart& start);
// Opens the named object with `desired` access, checked against its list.
HANDLE OpenKernelObject(ObjectType type, LPCSTR name, DWORD desired);

// The object behind a handle of the given type; null and ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<KernelObject> KernelObjectOf(HANDLE handle, ObjectType type);

// Removes what a machine's objects left in /dev/shm (the folders of names without a host); for
// tests and tools that delete a machine.
void RemoveMachineObjects(const std::string& machineRoot);
// Removes the names that no live process holds (their last holders were killed) of the current
// machine and of every machine of this user, and the folders left empty; for the system host
// when it starts and when it stops.
void RemoveUnheldMachineObjects();

}  // namespace zeq::win32
