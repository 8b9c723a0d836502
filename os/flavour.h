#pragma once
// Which WDM the system offers, and what depends on it: the registry paths of the device classes
// and of the enumerated devices, and the image name of the process that opened a device.
#include "platform/kernel/wdm.h"

// WDM flavours: 0 = WDM 1.00, 1 = WDM 1.05, 2 = WDM 1.10, 3 = any later WDM.
constexpr LONG kWdmFlavourUnknown = 4;  // not yet detected

// Forgets what was detected; the static initialiser of the detector at load.
VOID InitWdmFlavour();
// Probes the WDM version once (at PASSIVE_LEVEL); later calls do nothing. The functions below
// detect on first use.
VOID DetectWdmFlavour();
LONG GetWdmFlavour();
BOOLEAN IsWin9xWdm();  // flavour 0 or 1
BOOLEAN IsWdmFlavour3();
VOID GetWdmVersion(PUCHAR major, PUCHAR minor);

// Relative to the machine root of the registry.
PCWSTR ClassRegistryPath();
PCWSTR EnumRegistryPath();

// The image path (a new ANSI pool copy, freed with MemFree) of the process that opened the
// device, or null: want must be 1, the caller at PASSIVE_LEVEL and the flavour 2 or 3.
PCHAR GetProcessImageName(ULONG want);
