#pragma once
// The PnP, power and WMI managers' side that the system itself uses (buses, the system host,
// tests): handing a bus's new device to its driver, the PnP request sequences of starting,
// stopping and removing it, system power transitions, and the WMI requests of data consumers.
// Drivers never call these.
#include <string>
#include <vector>

#include "platform/kernel/pnpnodes.h"
#include "platform/kernel/wmilib.h"

namespace zeq {

// ---- The root bus: physical device objects for devices no real bus reports

// Makes a physical device object of the root bus ("\Driver\Root", loaded on first use) that
// completes the PnP and power requests sent down to it: QUERY_CAPABILITIES answers the given
// capabilities; SET_POWER records the device state; WAIT_WAKE pends until CompleteRootWaitWake
// or its cancel. Null without memory.
PDEVICE_OBJECT CreateRootDevice(const DEVICE_CAPABILITIES& capabilities);
void SetRootDeviceCapabilities(PDEVICE_OBJECT pdo, const DEVICE_CAPABILITIES& capabilities);
// The device state the last SET_POWER that reached the bus gave.
DEVICE_POWER_STATE RootDevicePowerState(PDEVICE_OBJECT pdo);
// Completes the outstanding WAIT_WAKE with status (the device signalled wake); false when none.
bool CompleteRootWaitWake(PDEVICE_OBJECT pdo, NTSTATUS status);
bool RootWaitWakePending(PDEVICE_OBJECT pdo);
// Deletes the physical device object (after its stack was removed).
void DeleteRootDevice(PDEVICE_OBJECT pdo);

// ---- The PnP manager

// Makes the device's node (CreateDeviceNode), finds its driver and starts the stack: the driver is
// the service named by "Service" of the first driver key below the node's class key
// (Control\Class\{class}\NNNN) whose "MatchingDeviceId" is one of the node's hardware IDs, most
// specific first; it is loaded from the service key's "ImagePath" unless loaded already, its
// AddDevice called with the physical device object, and START_DEVICE sent. The node's Enum key
// gets "Service". The first time a device meets a driver whose matching key has a subkey "Device"
// (what the driver's install gives each device it serves, as a device section's HKR lines), the
// device's own driver key (the node's "Driver") gets its values and subkeys, and
// "MatchingDeviceId" with the hardware ID that matched; a driver key that names its
// MatchingDeviceId already keeps what it holds. STATUS_NO_SUCH_DEVICE when no driver matches;
// else the first failure. PASSIVE_LEVEL.
NTSTATUS PnpAddDevice(PDEVICE_OBJECT pdo, const DeviceNodeSpec& spec);
// What installing a driver leaves for PnpAddDevice: a driver key of the class, named after the
// service, matching the hardware ID, and the service key with the shared object's "ImagePath".
// PASSIVE_LEVEL.
NTSTATUS PnpInstallDriver(const GUID& classGuid, const std::u16string& hardwareId,
                          const std::u16string& service, const std::u16string& imagePath);
// One PnP request of the minor function to the top of the device's stack, waited for; answers
// its status (STATUS_NOT_SUPPORTED when no driver handled it). PASSIVE_LEVEL.
//
// Every successful START_DEVICE is followed by QUERY_DEVICE_RELATIONS for BusRelations (and so
// is IoInvalidateDeviceRelations, on the PnP manager's own thread). A child reported the first
// time is asked for its device, instance and hardware IDs (ids over 200 characters, a device ID
// without exactly one '\' or an instance ID with one are refused), its capabilities and its
// texts; it gets the node "<device id>\<instance id>" with "DeviceDesc" and
// "LocationInformation", and the driver its hardware IDs name in any class, else a raw start when
// it is RawDeviceOK. A child no longer reported gets SURPRISE_REMOVAL at once and REMOVE_DEVICE
// once the last file object on its stack is gone. Removing a device removes its children first.
NTSTATUS PnpSendRequest(PDEVICE_OBJECT pdo, UCHAR minorFunction);
// A capabilities structure as the PnP manager sends it: version 1, 64 bytes, Address and UINumber
// 0xFFFFFFFF.
DEVICE_CAPABILITIES PnpNewCapabilities();
// QUERY_CAPABILITIES with the caller's structure, which gets the answer.
NTSTATUS PnpQueryCapabilities(PDEVICE_OBJECT pdo, DEVICE_CAPABILITIES* capabilities);
// QUERY_STOP then STOP_DEVICE; a refused query is followed by CANCEL_STOP and answered.
NTSTATUS PnpStopDevice(PDEVICE_OBJECT pdo);
// The target-device query, QUERY_REMOVE, then REMOVE_DEVICE and the remove-complete
// notification; a veto of either query is followed by CANCEL_REMOVE and remove-cancelled
// notifications, and answered. The physical device object stays (its bus deletes it).
NTSTATUS PnpRemoveDevice(PDEVICE_OBJECT pdo);
// The device is gone: SURPRISE_REMOVAL, the remove-complete notification, REMOVE_DEVICE.
NTSTATUS PnpSurpriseRemoveDevice(PDEVICE_OBJECT pdo);

// ---- The power manager

// One power request (SET_POWER or QUERY_POWER of a system or device state) to the top of the
// device's stack, waited for; answers its status. PASSIVE_LEVEL.
NTSTATUS PoSendRequest(PDEVICE_OBJECT pdo, UCHAR minorFunction, POWER_STATE_TYPE type,
                       POWER_STATE state);
// Takes every device the PnP manager started to system state S: QUERY_POWER to each (not for S0
// and S5); when one refuses, SET_POWER of the unchanged system state to each that was asked, and
// the refusal is answered; else SET_POWER S to each. PASSIVE_LEVEL.
NTSTATUS SetSystemPowerState(SYSTEM_POWER_STATE state);
SYSTEM_POWER_STATE CurrentSystemPowerState();
// What the device's drivers last told PoSetPowerState (PowerDeviceUnspecified when nothing).
DEVICE_POWER_STATE RecordedDevicePowerState(PDEVICE_OBJECT device);
// How often PoSetSystemState was told ES_SYSTEM_REQUIRED.
ULONG SystemRequiredCount();

// ---- WMI

bool WmiRegistered(PDEVICE_OBJECT device);
// The GUIDs of the provider's registration information (IRP_MN_REGINFO).
NTSTATUS WmiRegisteredGuids(PDEVICE_OBJECT device, std::vector<GUID>& guids);
// QUERY_SINGLE_INSTANCE with room for bufferSize data bytes; `data` gets the block (or stays
// empty); STATUS_BUFFER_TOO_SMALL when the block needs more.
NTSTATUS WmiQueryDataBlock(PDEVICE_OBJECT device, const GUID& guid, ULONG instance,
                           ULONG bufferSize, std::vector<UCHAR>& data);
// CHANGE_SINGLE_INSTANCE with the new data of the block.
NTSTATUS WmiSetDataBlock(PDEVICE_OBJECT device, const GUID& guid, ULONG instance,
                         const std::vector<UCHAR>& data);

}  // namespace zeq
