#pragma once
// What the system is: the WDM version it offers and which addresses can be read.
#include "platform/base/wintypes.h"

// TRUE when the system offers WDM Major.Minor, that is when it is not above the system's version
// (WDM 1.20, minor 0x20, unless a test sets another with zeq::SetWdmVersion).
BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion);

// TRUE when reading the byte at VirtualAddress would not fault (its page is mapped).
BOOLEAN MmIsAddressValid(PVOID VirtualAddress);
