// The HCI pass-through: raw mode by the HCI manager's command 8, the received packets queued on
// "HCIP_Rx" and handed to the application's side one per step, the application's packets sent to
// the controller unchanged.
#include "drivers/stack/profiles/hcip.h"

#include <cstring>

#include "drivers/stack/hci/hci_link.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/rtos/rtos.h"
#include "os/StackLock.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

struct HcipState {
    uint32_t Active;
    uint32_t Entering;
    uint32_t Leaving;
    uint32_t SendRequest;
    void* User;
    HcipNotify Entered;
    HcipNotify Left;
    HcipReceive Receive;
    HcipSource Source;
    uint8_t* SendBuffer;
    uint32_t BufferSize;
    uint32_t Unsent;  // a packet in the send buffer that the transport could not take yet
};

namespace {

const zeq::TraceTag kTag("hcip");

// "HCIP_Rx": 8-byte messages (length, handle word of the copy) over a ring of 50.
struct RxMessage {
    uint32_t Length;
    uint32_t Word;
};
constexpr ULONG kRxMessages = 50;
constexpr ULONG kRxRingBytes = kRxMessages * sizeof(RxMessage);

HcipState g_hcip;
OsPipe g_rx;
UCHAR g_rxRing[kRxRingBytes];

// The oldest received copy and its length; null when "HCIP_Rx" is empty.
uint8_t* TakeReceived(uint32_t* length) {
    RxMessage message{};
    ULONG actual = 0;
    if (Os_ReceiveFromPipe(&g_rx, &message, sizeof message, &actual, 0) != kOsOk) {
        return nullptr;
    }
    auto* copy = static_cast<uint8_t*>(zeq::ResolveHandle(message.Word));
    zeq::ReleaseHandle(message.Word);
    *length = message.Length;
    return copy;
}

void DrainReceived() {
    uint32_t length = 0;
    while (uint8_t* copy = TakeReceived(&length)) {
        Os_Free(copy);
    }
}

void Notify(HcipNotify callback) {
    if (callback != nullptr) {
        callback(nullptr, &g_hcip);
    }
}

// Completion of command 8: class, status, the state's handle word.
void RawModeDone(const uint32_t* values, uint32_t count) {
    if (count < 3) {
        return;
    }
    Hm_ReleaseWord(values[2]);
    if (g_hcip.Entering != 0) {
        g_hcip.Entering = 0;
        if (values[0] == HM_CLASS_RAW_HCI) {
            g_hcip.Active = 1;
            Notify(g_hcip.Entered);
        } else {
            ZEQ_TRACE(kTag, "raw mode refused (class %u)", values[0]);
            Notify(g_hcip.Left);
        }
        return;
    }
    g_hcip.Active = 0;
    g_hcip.Leaving = 0;
    Notify(g_hcip.Left);
}

// Asks the HCI manager to enter (1) or leave (0) raw mode; false when nothing was posted.
bool PostRawMode(uint32_t enter) {
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        return false;
    }
    std::memset(command, 0, sizeof(*command));
    command->w[HM_W_CODE] = HM_CMD_RAW_HCI;
    command->w[1] = enter;
    command->w[HM_W_USER] = Hm_PointerWord(&g_hcip);
    command->w[3] = Hm_CompletionWord(RawModeDone);
    if (Hm_Post(command) != 0) {
        Hm_ReleaseWord(command->w[HM_W_USER]);
        Hm_FreeRecord(command);
        return false;
    }
    return true;
}

// One packet of the application's to the controller; false when the transport could not take it
// yet (it stays in the send buffer for the next step).
bool SendToController() {
    if (g_hcip.Unsent == 0) {
        g_hcip.Unsent = g_hcip.Source != nullptr ? g_hcip.Source(&g_hcip, g_hcip.SendBuffer) : 0;
        if (g_hcip.Unsent == 0) {
            g_hcip.SendRequest = 0;
            return true;
        }
    }
    if (Hci_Link().testModeSend(g_hcip.SendBuffer, g_hcip.Unsent) == kHciSendBusy) {
        return false;
    }
    g_hcip.Unsent = 0;
    return true;
}

}  // namespace

int32_t Hcip_Init() {
    CStackLockScope lock;
    g_hcip.Active = g_hcip.Entering = g_hcip.Leaving = g_hcip.SendRequest = 0;
    g_hcip.Unsent = 0;
    return Os_CreatePipe(&g_rx, "HCIP_Rx", g_rxRing, kRxRingBytes, kOsFixedSize, sizeof(RxMessage), kOsWaitFifo);
}

void Hcip_SetCallbacks(void* user, HcipNotify entered, HcipNotify left, uint32_t bufferSize) {
    CStackLockScope lock;
    g_hcip.User = user;
    g_hcip.Entered = entered;
    g_hcip.Left = left;
    Os_Free(g_hcip.SendBuffer);
    g_hcip.SendBuffer = static_cast<uint8_t*>(Os_Alloc(bufferSize));
    g_hcip.BufferSize = g_hcip.SendBuffer != nullptr ? bufferSize : 0;
}

HcipState* Hcip_Enter() {
    CStackLockScope lock;
    if (g_hcip.Active != 0 || g_hcip.Entering != 0) {
        return nullptr;
    }
    g_hcip.Entering = 1;
    if (!PostRawMode(1)) {
        g_hcip.Entering = 0;
        return nullptr;
    }
    return &g_hcip;
}

void Hcip_Start(HcipState* state, HcipReceive receive, HcipSource source) {
    CStackLockScope lock;
    state->Active = 1;
    Hci_Link().setReceiveHandler(kHciReceiveRaw);
    state->Receive = receive;
    state->Source = source;
}

void Hcip_RequestSend(HcipState* state) {
    CStackLockScope lock;
    state->SendRequest = 1;
}

void Hcip_Leave(HcipState* state) {
    CStackLockScope lock;
    state->Leaving = 1;
    Hci_Link().setReceiveHandler(kHciReceiveNormal);
    if (!PostRawMode(0)) {
        ZEQ_TRACE(kTag, "the leave of raw mode was not posted");
    }
}

void Hcip_Close() {
    CStackLockScope lock;
    if (g_hcip.Active != 0 && g_hcip.Leaving == 0) {
        Hcip_Leave(&g_hcip);
    }
}

void Hcip_Receive(const uint8_t* packet, uint32_t length) {
    CStackLockScope lock;
    if (g_hcip.Active == 0 && g_hcip.Leaving == 0) {
        return;  // freed unread
    }
    auto* copy = static_cast<uint8_t*>(Os_Alloc(length));
    if (copy == nullptr) {
        return;
    }
    std::memcpy(copy, packet, length);
    const RxMessage message{length, zeq::RegisterAddress(copy)};
    if (message.Word == 0 || Os_SendToPipe(&g_rx, &message, sizeof message, 0) != kOsOk) {
        ZEQ_TRACE(kTag, "a received packet dropped");
        zeq::ReleaseHandle(message.Word);
        Os_Free(copy);
    }
}

uint32_t Hcip_ProcessEvent() {
    CStackLockScope lock;
    if (g_hcip.Active == 0 && g_hcip.Leaving == 0) {
        return 0;
    }
    uint32_t length = 0;
    if (uint8_t* copy = TakeReceived(&length)) {
        if (g_hcip.Active != 0 && g_hcip.Receive != nullptr) {
            g_hcip.Receive(&g_hcip, copy, length);
        }
        Os_Free(copy);
        return 1;
    }
    g_hcip.Leaving = 0;
    if (g_hcip.SendRequest != 0 && g_hcip.SendBuffer != nullptr && !SendToController()) {
        return 0;  // the transport is busy: the packet goes on a later step
    }
    return g_hcip.SendRequest;
}

void Hcip_FreeBuffer() {
    CStackLockScope lock;
    g_hcip.Active = 0;
    g_hcip.Entered = g_hcip.Left = nullptr;
    g_hcip.Receive = nullptr;
    g_hcip.Source = nullptr;
    Os_Free(g_hcip.SendBuffer);
    g_hcip.SendBuffer = nullptr;
    g_hcip.BufferSize = 0;
    g_hcip.Unsent = 0;
}

void Hcip_Exit() {
    CStackLockScope lock;
    Hcip_FreeBuffer();
    DrainReceived();
    Os_DeletePipe(&g_rx);
}
