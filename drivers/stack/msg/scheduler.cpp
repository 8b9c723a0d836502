// The stack scheduler: polls every layer of the stack in priority order.
#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/stack_variant.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("msgif");

bool g_l2capStarted = false;

// One round over the layers in priority order: true when one of them had work.
bool AnyLayerWorked() {
    using Step = uint32_t (*)();
    static constexpr Step kSteps[] = {
        Hcip_ProcessEvent,
        Hm_Run,
        [] { return Stack_Variant().FirmwareService ? Fw_Run() : 0u; },
        L2cap_Run,
        [] { return static_cast<uint32_t>(Hci_Link().runReceiveList()); },
        Bt_ProcessApplMessage,
        Ncci_Run,
        Plci_ProcessEvent,
        Sdm_ProcessEvent,
        Rfc_Run,
        Hs_ProcessEvent,
    };
    for (Step step : kSteps) {
        if (step() != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t Bt_Schedule() {
    if (!g_l2capStarted) {
        if (L2cap_Start() != 0) {
            ZEQ_TRACE(kTag, "jetzt geht's nicht los ...\n");
            return 1;
        }
        g_l2capStarted = true;
    }
    for (;;) {
        if (AnyLayerWorked()) {
            continue;
        }
        Bnep_Run();
        if (RemStat_Run() == 0) {
            return 0;
        }
    }
}

void Bt_ResetDeferredStart() { g_l2capStarted = false; }
