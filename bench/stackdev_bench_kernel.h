#pragma once
// The kernel side of the stack device benchmark, apart from the Win32 headers: the stack driver
// with the stand-in stack started in this process, and a handle on its device opened for a user
// process.

namespace zeq::bench {

struct InProcessStack;

// Null when the driver or its device did not start.
InProcessStack* StartInProcessStack();
// WRITE of a CONNECT_REQ and READ of its confirmation; false when either failed.
bool InProcessRoundTrip(InProcessStack* stack);
void StopInProcessStack(InProcessStack* stack);

}  // namespace zeq::bench
