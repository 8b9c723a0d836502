#pragma once
// A stand-in for the stack behind the stack device, for tests: the real controller object over a
// transport that moves nothing, and a stack thread that serves its mailboxes, hands the version
// block over when the interface is added, and answers every request message of an application
// it saw register with its confirmation (info 0).
//
// Asked to, it plays the controller of the CIP CAPI controller driver for the number database:
// its controller objects get a number-database client, and it answers the MANUFACTURER_REQ of
// the number lists (the maker's id, class 0, function 99, sub-function 3) as that controller
// does, with a MANUFACTURER_CONF of the data 0x05, u16 3, 0x02, u16 result.
// Linked into the stack device's tests and into the test drivers the system host loads.
#include <vector>

#include "os/CapiCore.h"

namespace zeq::os::test {

// The version strings the stand-in's controller reports (strings 0, 1, 3, 5 and 6 as the core
// reads them: version, second version, serial number, protocol, profile).
constexpr const char* kStandInSerial = "0004711";

// The controller object of the core (null while the stack is stopped).
CCapiController* StandInController();

// Hands the controller the stand-in's version block.
VOID SetStandInVersion(CCapiController* controller);

// Whether controller objects started from now on get a number-database client (default: no, as
// in the stack driver).
void GiveNumberDatabases(bool give);

// How the controller answers the number lists: accept (result 0), refuse (result 1, structure too
// short), answer with a confirmation cut before its result, or not at all.
enum class NumberListAnswer { kAccept, kRefuse, kCut, kSilent };
void SetNumberListAnswer(NumberListAnswer answer);
// The lists the controller was handed, oldest first, and the controller number of the last one.
std::vector<std::vector<UCHAR>> NumberListsReceived();
ULONG LastNumberListController();
// Forgets them (and answers kAccept again).
void ResetNumberLists();

// While held, the stand-in takes no application request (no message, registration or release):
// the controller's ring fills and its puts are answered busy, as when the stack falls behind.
// The hold is on once a cycle serving them has ended; letting go wakes the stack thread.
void HoldApplicationRequests(bool hold);

// Every application message the stand-in took from the controller object, oldest first.
std::vector<std::vector<UCHAR>> MessagesTaken();
#if ZEQ_OS_CIP
// The types of the stack requests the scripted core served, oldest first.
std::vector<ULONG> StackRequestsServed();
// The interface and the power requests it served, oldest first (an interface request's first
// parameter is the client).
struct RequestServed {
    ULONG type;
    ULONG parameters[3];
};
std::vector<RequestServed> InterfaceRequestsServed();
std::vector<RequestServed> PowerRequestsServed();
#endif

// Installs the driver of the service for the adapter's hardware ID and starts it through the
// PnP manager on a new root-bus device: the device object, or null when that failed.
// PASSIVE_LEVEL.
PDEVICE_OBJECT StartOnRootDevice(const char16_t* service);
// Removes the stack of the root-bus device and deletes the device.
VOID RemoveRootDevice(PDEVICE_OBJECT pdo);

}  // namespace zeq::os::test
