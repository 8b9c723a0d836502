#pragma once
// The error-log entry writer behind the driver's event-log messages.
#include "platform/kernel/wdm.h"

// Writes one entry for the I/O object (a driver or device object) with the message id, the
// insertion strings (NUL-terminated UTF-16, in order) and the dump words. With an IRP the entry
// also carries its major function, its status as the final status and, for a device-control
// request, its control code. The entry is cut to the largest the system takes: strings that do
// not fit are shortened (each keeps its NUL) or left out. Answers the entry written (the system
// owns it from then on: only compare it with null), or null when none could be allocated (nothing
// is logged then). IRQL <= DISPATCH_LEVEL.
PIO_ERROR_LOG_PACKET WriteErrorLogEntry(PVOID ioObject, ULONG messageId, PIRP irp,
                                        ULONG stringCount, ULONG dumpCount,
                                        const PCWSTR* strings, const ULONG* dumpWords);
