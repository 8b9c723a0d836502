#pragma once
// Test support for the driver library: what it wrote to the event log. Drivers never call these.
#include <vector>

#include "platform/kernel/wdm.h"

namespace zeq::os {

struct LoggedEvent {
    ULONG id;
    ULONG dump;
};

// The entries written with LogEventStatus since the process started, in order.
std::vector<LoggedEvent> LoggedEvents();

}  // namespace zeq::os
