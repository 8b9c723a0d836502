// The application registry, the application message step and the stack scheduler.
#include "drivers/stack/msg/msg_interface.h"

#include <cstring>

#include "drivers/stack/bringup.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/layer_entries.h"
#include "os/StackInterface.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("msgif");

uint32_t g_applCount = 0;
bool g_l2capStarted = false;
BtMsgRecord g_decoded;

BtApplRecord* StackRecord(uint32_t applId) {
    return static_cast<BtApplRecord*>(Bt_GetApplStackRecord(applId));
}

// One round over the layers in priority order: true when one of them had work.
bool AnyLayerWorked() {
    using Step = uint32_t (*)();
    static constexpr Step kSteps[] = {
        Hcip_ProcessEvent, Hm_Run,           Fw_Run,       L2cap_Run,
        Hci_RunReceiveList, Bt_ProcessApplMessage, Ncci_Run, Plci_ProcessEvent,
        Sdm_ProcessEvent,  Rfc_Run,          Hs_ProcessEvent,
    };
    for (Step step : kSteps) {
        if (step() != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t Bt_RegisterApplication(uint32_t applId) {
    BtApplRecord* record = StackRecord(applId);
    if (record == nullptr) {
        return BT_INFO_NOT_REGISTERED;
    }
    std::memset(record, 0, sizeof(*record));
    record->ApplID = static_cast<uint16_t>(applId);
    record->MaxBDataBlocks = Bt_GetApplMaxBDataBlocks(applId);
    record->MaxBDataLen = Bt_GetApplMaxBDataLen(applId);
    record->MaxLogicalConnection = Bt_GetApplMaxLogicalConnections(applId);
    record->InUse = 1;
    ++g_applCount;
    return 0;
}

BtApplRecord* Bt_FindApplication(uint32_t applId) {
    BtApplRecord* record = StackRecord(applId);
    return record != nullptr && record->InUse != 0 && record->ApplID == applId ? record : nullptr;
}

uint32_t Bt_ReleaseApplication(uint32_t applId) {
    BtApplRecord* record = Bt_FindApplication(applId);
    if (record == nullptr) {
        return 1;
    }
    record->InUse = 0;
    Bt_DecApplCount();
    return 0;
}

void Bt_ExitApplications() {
    BtApplIterator iterator{};
    for (BtApplIterator* it = Bt_FirstAppl(&iterator); it != nullptr; it = Bt_NextAppl(it)) {
        const auto* record = static_cast<const BtApplRecord*>(it->record);
        if (record->InUse != 0) {
            Bt_ReleaseApplication(record->ApplID);
        }
    }
}

bool Bt_HasApplications() { return g_applCount != 0; }
void Bt_InitApplCount() { g_applCount = 0; }
void Bt_ResetApplCount() { g_applCount = 0; }
void Bt_DecApplCount() { g_applCount -= g_applCount != 0 ? 1 : 0; }

uint32_t Bt_GetApplMessage() {
    PUCHAR message = nullptr;
    ULONG length = 0;
    if (Bt_ServeApplMailbox(&message, &length) == 0 || message == nullptr) {
        return BT_INFO_NO_MESSAGE;
    }
    return BtMsg_Decode(&g_decoded, message, length);
}

uint32_t Bt_ProcessApplMessage() {
    const uint32_t result = Bt_GetApplMessage();
    if (result == BT_INFO_NO_MESSAGE) {
        return 0;
    }
    Bt_CompleteApplMessage(result == 0 ? 0 : 1);
    if (result != 0) {
        ZEQ_TRACE(kTag, "application message dropped: 0x%x", result);
        return 0;
    }
    return 1;
}

uint32_t Bt_InitMessageLayer() { return 0; }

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
