#pragma once
// Entries the driver library writes to the system event log.
#include "platform/kernel/wdm.h"

// "Memory allocation failed." (dump: the rounded size asked for).
constexpr ULONG kMsgMemoryAllocationFailed = 0xE0070FA1;

// Writes an event-log entry with the message id and one dump word. Never fails the caller.
VOID LogEventStatus(ULONG id, ULONG value);
