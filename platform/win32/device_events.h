#pragma once
// Device events of the system host for this process: watches of an interface class (arrival and
// removal of its interfaces) or of a device opened through the host (query-remove and removal),
// delivered in order on one delivery thread of the process, each to its recipient.
// RegisterDeviceNotificationA (platform/ui) gives them windows and services as recipients.
#include <functional>

#include "platform/win32/dbt.h"

namespace zeq::win32 {

// Runs on the delivery thread with the event code and its broadcast (valid during the call); for
// DBT_DEVICEQUERYREMOVE it answers whether the removal is allowed (the host waits for it, for a
// bounded time), otherwise its answer is not used.
using DeviceEventRecipient = std::function<bool(DWORD eventType, DEV_BROADCAST_HDR* broadcast)>;

// filter: a DEV_BROADCAST_DEVICEINTERFACE_A (its dbcc_classguid is watched) or a
// DEV_BROADCAST_HANDLE (its dbch_handle, a device of the system host). Null and the error when
// the filter is none of them (ERROR_INVALID_DATA), the handle is not a device of the host
// (ERROR_INVALID_HANDLE) or the host refuses the watch.
HDEVNOTIFY RegisterDeviceEvents(const DEV_BROADCAST_HDR* filter, DeviceEventRecipient recipient, DWORD& error);
// Ends the registration: no delivery of it starts after this returns (one that runs goes on).
// False for an unknown registration.
bool UnregisterDeviceEvents(HDEVNOTIFY notification);

}  // namespace zeq::win32
