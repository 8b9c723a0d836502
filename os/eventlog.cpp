// The driver's event-log entries, written through the error log.
#include "os/eventlog.h"

#include "os/driverinfo.h"
#include "os/errorlogentry.h"

VOID LogEvent(ULONG id) {
    WriteErrorLogEntry(LibraryDriverObject(), id, nullptr, 0, 0, nullptr, nullptr);
}

VOID LogEventStatus(ULONG id, ULONG value) {
    WriteErrorLogEntry(LibraryDriverObject(), id, nullptr, 0, 1, nullptr, &value);
}

VOID LogEventText(ULONG id, PCWSTR text, ULONG value) {
    const PCWSTR strings[] = {text != nullptr ? text : u""};
    WriteErrorLogEntry(LibraryDriverObject(), id, nullptr, 1, 1, strings, &value);
}
