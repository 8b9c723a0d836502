#pragma once
// The CIP core as a harness outside GoogleTest's fixtures runs it (the fuzzer, the benchmark):
// the controller's driver loaded once on a machine folder of its own, and the core started on
// the scripted frame.
#include "drivers/cip/tests/cip_frame_double.h"

namespace zeq::cip::test {

// Loads the driver the first time; its machine folder goes at exit.
void LoadCoreDriver();
// A fresh frame, the core started, the client's link up and application 1 registered as
// kCallRemoteApplId at the access point.
void StartCoreWithApplication(ULONG client);

}  // namespace zeq::cip::test
