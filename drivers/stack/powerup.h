#pragma once
// Device start, the power-up completion with the manufacturer check, the controller profile and
// version block, power down and up, and the controller resets of "StackExit" and "PowerDown".
#include <cstdint>

#include "platform/base/wintypes.h"

// Starts the transport and the firmware loader and posts the controller initialisation: 0, or 1
// when it could not be posted.
ULONG Bt_DeviceStart();
// Posts HM command 1 with class of device 0x120104 and the default local name: 0, or 1.
ULONG Bt_PowerUpRequest();
// Command 1's completion: answers the pending "InterfaceAdd".
void Bt_PowerUpComplete(const uint32_t* values, uint32_t count);
// Posts HM command 265: 0, or 1.
ULONG Bt_PowerUpReadAddress();
// Command 265's completion: the controller is initialised again with the stored class and name.
void CM_Powerup_READ_BDADDR_Complete(const uint32_t* values, uint32_t count);
// Restarts the transport (told whether the adapter lost its power: 1 or 0) and reports every
// recorded link down (reason 0x16).
VOID Bt_PowerUp(ULONG powerLost);
// Stops the timers, the synchronous waits and the transfers; 1.
ULONG Bt_PowerDown();
// Post the controller reset whose completion finishes the request; the answer comes later.
VOID Bt_RequestStackExit(ULONG self);
VOID Bt_RequestPowerDown(ULONG self);

// The CAPI controller profile and the version block the power-up completion builds.
inline constexpr ULONG BT_CONTROLLER_PROFILE_SIZE = 64;
inline constexpr ULONG BT_PROFILE_OPTIONS = 0x61E;
inline constexpr ULONG BT_VERSION_BLOCK_ROOM = 256;
// Profile offsets behind the CAPI fields: the version values, then the local address block.
inline constexpr ULONG BT_PROFILE_HCI_VERSION_AT = 40;
inline constexpr ULONG BT_PROFILE_LMP_VERSION_AT = 41;
inline constexpr ULONG BT_PROFILE_HCI_REVISION_AT = 42;
inline constexpr ULONG BT_PROFILE_MANUFACTURER_AT = 44;
inline constexpr ULONG BT_PROFILE_LMP_SUBVERSION_AT = 46;
inline constexpr ULONG BT_PROFILE_ADDRESS_AT = 50;
// The block as handed to the controller object: length byte, then the structs.
const UCHAR* Bt_VersionBlock();
// The local values a completion of command 1 carries, as the version block uses them.
struct BtLocalVersion {
    uint8_t AddressBlock[8];
    uint32_t HciVersion, HciRevision, LmpVersion, Manufacturer, LmpSubversion;
    char Serial[16];
};
// Builds the profile and the version block from them.
VOID Bt_BuildVersionBlock(const BtLocalVersion& local);
