#pragma once
// Entries the driver writes to the system event log, against its driver object (driverinfo.h):
// nothing is written while the driver object is not known or when no entry can be allocated, and
// writing never fails the caller. IRQL <= DISPATCH_LEVEL.
#include "os/messages.h"

// The message alone.
VOID LogEvent(ULONG id);
// One dump word.
VOID LogEventStatus(ULONG id, ULONG value);
// One insertion string ("%2" of the message; an empty text shows empty) and one dump word.
VOID LogEventText(ULONG id, PCWSTR text, ULONG value);
