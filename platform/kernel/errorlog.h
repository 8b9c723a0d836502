#pragma once
// The error log: drivers fill a packet and the system writes it to the machine's event log
// (platform/kernel/eventlog.h) as one event of the packet's driver: source = the driver's name
// ("\Driver\stackhci" gives "stackhci"), event id = ErrorCode, category = EventCategory, first
// insertion string (%1) = the device's name for a named device object, else the driver's name,
// then the packet's strings (%2, %3, ...), binary data = the packet from its start to the end of
// its dump data.
#include "platform/base/wintypes.h"
#include "platform/kernel/io.h"

struct IO_ERROR_LOG_PACKET {
    UCHAR MajorFunctionCode;
    UCHAR RetryCount;
    USHORT DumpDataSize;     // bytes of DumpData
    USHORT NumberOfStrings;  // NUL-terminated UTF-16 strings at StringOffset, one after the other
    USHORT StringOffset;     // from the start of the packet
    USHORT EventCategory;
    NTSTATUS ErrorCode;
    ULONG UniqueErrorValue;
    NTSTATUS FinalStatus;
    ULONG SequenceNumber;
    ULONG IoControlCode;
    LARGE_INTEGER DeviceOffset;
    ULONG DumpData[1];
};
using PIO_ERROR_LOG_PACKET = IO_ERROR_LOG_PACKET*;
static_assert(offsetof(IO_ERROR_LOG_PACKET, DumpDataSize) == 2);
static_assert(offsetof(IO_ERROR_LOG_PACKET, StringOffset) == 6);
static_assert(offsetof(IO_ERROR_LOG_PACKET, ErrorCode) == 12);
static_assert(offsetof(IO_ERROR_LOG_PACKET, DeviceOffset) == 32);
static_assert(offsetof(IO_ERROR_LOG_PACKET, DumpData) == 40);
static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48);

// The largest entry IoAllocateErrorLogEntry gives, in bytes.
#define ERROR_LOG_MAXIMUM_SIZE 240

// A zeroed packet of EntrySize bytes for the device or driver object, or null: EntrySize below
// sizeof(IO_ERROR_LOG_PACKET) or above ERROR_LOG_MAXIMUM_SIZE, an object that is neither, or no
// memory. The packet belongs to the caller until it is written. IRQL <= DISPATCH_LEVEL.
PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize);
// Hands the packet to the system, which writes it at PASSIVE_LEVEL on a worker thread and frees
// it. Strings are read only inside the packet: one that runs to the end of the packet without its
// NUL ends there, and strings beyond the end are dropped. IRQL <= DISPATCH_LEVEL.
VOID IoWriteErrorLogEntry(PVOID ElEntry);
