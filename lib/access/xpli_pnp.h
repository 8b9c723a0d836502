#pragma once
// Device arrival and removal for the registrations of the process: the PnP thread, its hidden
// window and the service handler path. Internal to zeqxpli.
#include "lib/access/xpli_context.h"

namespace zeq::xpli {

// The module handle the window class is registered with.
void SetModule(HINSTANCE module);
// Sets the stop flag and the wake event and waits up to 10000 ms for the PnP thread to end.
void StopPnpThread(XpliContext& context);
// Drops every notification, closes the devices' handles and frees every object (the PnP thread
// has ended).
void FreeObjects(XpliContext& context);

}  // namespace zeq::xpli
