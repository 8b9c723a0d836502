#pragma once
// What the driver library knows of the driver it is linked into: the driver object (the event-log
// entries are written against it) and the registry path the system passed at load (the service
// key that the driver parameters live under). The driver object's start records both; its unload
// forgets them. Until then the event log writes nothing and the service key path is empty.
#include "platform/kernel/wdm.h"

// Records the driver object and a copy of its registry path; null forgets them.
// FALSE (nothing recorded) when the copy cannot be allocated. PASSIVE_LEVEL.
BOOLEAN SetLibraryDriver(PDRIVER_OBJECT driver, PCUNICODE_STRING registryPath);
PDRIVER_OBJECT LibraryDriverObject();
PCUNICODE_STRING LibraryRegistryPath();
