#pragma once
// Test support for the driver library: what it wrote to the event log. Drivers never call these;
// the tests' own sources implement them.
#include <vector>

#include "platform/kernel/wdm.h"

namespace zeq::os {

struct LoggedEvent {
    ULONG id;
    ULONG dump;  // the first dump word, 0 without one
};

// The entries of the machine's event log, in order, once every entry handed to the system so far
// has been written.
std::vector<LoggedEvent> LoggedEvents();

}  // namespace zeq::os
