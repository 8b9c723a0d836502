// stackblk's variant of the stack.
#include "drivers/blk/block_variant.h"

#include "drivers/blk/block_hci_link.h"

const StackVariant kStackBlkVariant = {
    .Link = &kBlockHciLink,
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
