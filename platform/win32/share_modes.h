#pragma once
// Windows share modes between the open handles of a file, across processes. Each handle holds
// read locks on marker bytes far beyond any file's end: one per access it has (read, write,
// delete) and one per sharing it denies. An open tests the opposite markers of what it asks for
// while it holds the file's flock, so the test and its own markers are one step; all of it
// happens before the open truncates anything. The locks are open-file-description locks, so
// they belong to the handle (and its duplicates) and end with it, in any process.
#include "platform/base/wintypes.h"

namespace zeq::win32 {

// ERROR_SUCCESS, or ERROR_SHARING_VIOLATION when a handle of the file conflicts. access is the
// Windows access mask, share the FILE_SHARE_* bits. The descriptor must be open for reading
// for the markers to be placed (a write-only descriptor only tests).
DWORD TakeShareMode(int fd, DWORD access, DWORD share);
// Tests whether the file could be opened with the access now (DeleteFile, MoveFile).
DWORD TestShareMode(int fd, DWORD access);

}  // namespace zeq::win32
