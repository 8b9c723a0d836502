// The application message step and the output path to applications.
#include "drivers/stack/msg/msg_interface.h"

#include "drivers/stack/bringup.h"
#include "drivers/stack/msg/btmsg.h"
#include "os/StackInterface.h"
#include "platform/base/trace.h"
#include "platform/kernel/wdm.h"

namespace {

const zeq::TraceTag kTag("msgif");

inline constexpr uint32_t kSendBufferSize = 2048;

BtMsgRecord g_decoded;
uint8_t g_sendBuffer[kSendBufferSize];

}  // namespace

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
    if (result != 0) {
        ZEQ_TRACE(kTag, "application message dropped: 0x%x", result);
        Bt_CompleteApplMessage(1);
        return 0;
    }
    Bt_DispatchMessage(&g_decoded);
    Bt_CompleteApplMessage(0);
    return 1;
}

uint32_t Bt_SendToApplication(const BtMsgRecord* record) {
    // Bt_PutApplMessage waits on the CAPI core's semaphores: under the stack lock it would wait
    // at DISPATCH_LEVEL.
    if (Bt_IsLocked()) {
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, static_cast<ULONG_PTR>(Bt_LockDepth()),
                     record->Command, record->Subcommand, record->ApplID);
    }
    const BtInfo result = BtMsg_Encode(record, g_sendBuffer, kSendBufferSize);
    if (result != BT_INFO_SUCCESS) {
        ZEQ_TRACE(kTag, "answer 0x%02x/0x%02x to application %u not coded: 0x%x", record->Command,
                  record->Subcommand, record->ApplID, result);
        return result;
    }
    Bt_PutApplMessage(g_sendBuffer);
    return 0;
}

uint32_t Bt_InitMessageLayer() { return 0; }
