#pragma once
// stackblk's variant of the stack: the block transport under the layers and the older adapter's
// values and switches.
#include "drivers/stack/stack_variant.h"

// The page-scan window while idle (interval 2048) and the link supervision timeout (6 s).
inline constexpr uint16_t kBlockIdlePageScanWindow = 0x700;
inline constexpr uint16_t kBlockLinkSupervisionTimeout = 9600;
// The lowest HCI revision stackblk runs on.
inline constexpr uint16_t kBlockMinimumHciRevision = 0x1200;

extern const StackVariant kStackBlkVariant;
