// The stack driver's variant: stackhci's unless the driver's entry set another.
#include "drivers/stack/stack_variant.h"

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/l2cap/l2cap_core.h"

const StackVariant kStackHciVariant = {
    .Link = nullptr,  // the USB HCI transport
    .IdlePageScanWindow = HM_SCAN_WINDOW_IDLE,
    .LinkSupervisionTimeout = 32000,  // 20 s
    .L2capAclCountCap = L2CAP_MAX_ACL_COUNT,
    .HeadsetProfileInfo = {0x60, 0x00, 0x00, 0x00},
    .MinimumHciRevision = 0,
    .FirmwareService = true,
    .HostFlowControl = true,
    .VoiceSettingAndPageTimeout = true,
    .SerialFromFC09 = false,
    .PerLinkCounters = true,
    .LinkValuesInInformation = true,
    .StatisticsFromFC12 = false,
    .ScoAudioPath = true,
    .RemoteVersionAtLinkSetUp = false,
    .StackBusyHandOver = true,
    .ManufacturerCode7 = true,
};

namespace {

// Starts at the default and is never set to null, so Stack_Variant can dereference it without a
// check.
const StackVariant* g_variant = &kStackHciVariant;

}  // namespace

const StackVariant& Stack_Variant() {
    return *g_variant;
}

// Keeps the pointer, not a copy: the variant must outlive its use by the layers. Nothing locks the
// change, so it belongs before the stack starts. Passing null also undoes an earlier setting,
// which a test can use to restore the default.
void Stack_SetVariant(const StackVariant* variant) {
    g_variant = variant != nullptr ? variant : &kStackHciVariant;
}
