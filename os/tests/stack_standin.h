#pragma once
// A stand-in for the stack behind the stack device, for tests: a hardware controller that is
// ready at once with a version block, a stack thread that answers every request message with
// its confirmation (info 0), and the controller glue of the stack device that starts them.
// Linked into the stack device's tests and into the test driver the system host loads.
#include "os/CapiCore.h"

namespace zeq::os::test {

// The version strings the stand-in's controller reports (strings 0, 1, 3, 5 and 6 as the core
// reads them: version, second version, serial number, protocol, profile).
constexpr const char* kStandInSerial = "0004711";

// The controller object of the core (null while the stack is stopped).
CCapiController* StandInController();

// Installs the driver of the service for the adapter's hardware ID and starts it through the
// PnP manager on a new root-bus device: the device object, or null when that failed.
// PASSIVE_LEVEL.
PDEVICE_OBJECT StartOnRootDevice(const char16_t* service);
// Removes the stack of the root-bus device and deletes the device.
VOID RemoveRootDevice(PDEVICE_OBJECT pdo);

}  // namespace zeq::os::test
