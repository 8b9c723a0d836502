#pragma once
// Inside the executive: what the PnP, power and WMI managers share.
#include <vector>

#include "platform/kernel/io.h"

namespace zeq::kernel {

// Sends a request the system builds to the top of the device's stack and waits for it
// (PASSIVE_LEVEL): `location` becomes its first stack location, IoStatus starts as `initial`.
// Answers the final status; `information` (when given) gets IoStatus.Information.
NTSTATUS SendSystemRequest(PDEVICE_OBJECT device, const IO_STACK_LOCATION& location,
                           NTSTATUS initial, ULONG_PTR* information = nullptr);

// The physical device objects the PnP manager started, in starting order (power.cpp walks them).
std::vector<PDEVICE_OBJECT> StartedDevices();

}  // namespace zeq::kernel
