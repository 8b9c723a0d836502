// The controller firmware the stack downloads in loader mode, as S-record lines generated at
// build time.
#include "drivers/stack/fw/fw_loader.h"

const char FirmwareImage[][kFwImageLineSize] = {
#include "radio_helper_lines.inc"
};
const ULONG FirmwareImageLines = sizeof(FirmwareImage) / sizeof(FirmwareImage[0]);
