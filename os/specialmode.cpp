// The device mode the block-transport device reads at its creation.
#include "os/drvparams.h"

ULONG CDriverParameters::GetSpecialDeviceMode() {
    const ULONG mode = ReadDword(u"SpecialDeviceMode", 0);
    return mode <= 1 ? mode : 0;
}
