#pragma once
// stackblk's variant of the stack: the block transport under the layers and the older adapter's
// values and switches.
#include "drivers/stack/stack_variant.h"

// The page-scan window while idle (interval 2048) and the link supervision timeout (6 s).
inline constexpr uint16_t kBlockIdlePageScanWindow = 0x700;
inline constexpr uint16_t kBlockLinkSupervisionTimeout = 9600;
// The lowest HCI revision stackblk runs on.
inline constexpr uint16_t kBlockMinimumHciRevision = 0x1200;

// The values and switches alone, over whatever transport is the default (the layers' tests run
// them over their own).
inline constexpr StackVariant kStackBlkValues = {
    .Link = nullptr,
    .IdlePageScanWindow = kBlockIdlePageScanWindow,
    .LinkSupervisionTimeout = kBlockLinkSupervisionTimeout,
    .L2capAclCountCap = 0,
    .HeadsetProfileInfo = {0x40, 0x04, 0x00, 0x00},
    .MinimumHciRevision = kBlockMinimumHciRevision,
    .FirmwareService = false,
    .HostFlowControl = false,
    .VoiceSettingAndPageTimeout = false,
    .SerialFromFC09 = true,
    .PerLinkCounters = false,
    .LinkValuesInInformation = false,
    .StatisticsFromFC12 = true,
    .ScoAudioPath = false,
    .RemoteVersionAtLinkSetUp = true,
    .StackBusyHandOver = false,
    .ManufacturerCode7 = false,
};

// The values over the block transport.
extern const StackVariant kStackBlkVariant;
