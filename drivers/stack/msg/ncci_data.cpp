// The NCCI's data paths: sends pulled by the profile layer from "NM_TXQUEUE" into its buffer,
// received data copied into the application's blocks (RFCOMM frames and CMTP messages held while
// none is free),
// the confirmations and the modem status.
#include <atomic>
#include <cstring>

#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci_internal.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/stack_utils.h"
#include "os/StackLock.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kNcciDataTag("ncci");

constexpr uint32_t kInfoBadData = 0x2007;  // the Data word names no data

// The bytes the profile layer's buffer holds.
uint32_t CapacityOf(const NcciRecord* ncci) {
    switch (Ncci_ProfileOf(ncci)) {
        case 1: return NCCI_CMTP_BUFFER;
        case 3: case 9: case 10: return NCCI_BNEP_LIMIT;
        default: return ncci->BlockSize;
    }
}

enum class Delivery { Done, WindowFull, QueueFull };

// CMTP has no flow control of its own: a CAPI message that finds every block with the
// application waits for one, as an RFCOMM frame does, but at most this many wait on an NCCI.
constexpr uint32_t kCmtpHeldMessages = 64;

// Whether received data that finds no block waits for one: an RFCOMM frame always (the DLC
// stops granting credits), a CMTP message while few wait (losing one breaks the CAPI exchange
// it belongs to); other profiles drop it.
bool WaitsForABlock(const NcciRecord* ncci) {
    const uint32_t profileId = Ncci_ProfileOf(ncci);
    if (Ncci_IsRfcomm(profileId)) {
        return true;
    }
    if (profileId != 1) {
        return false;
    }
    uint32_t held = 0;
    for (const NcciHeldFrame* frame = ncci->HeldFirst; frame != nullptr; frame = frame->Next) {
        if (++held == kCmtpHeldMessages) {
            return false;
        }
    }
    return true;
}

// The blocks below the window that are not with the application.
uint32_t FreeBlocks(const NcciRecord* ncci) {
    const uint32_t window = ncci->Window >= 32 ? 0xFFFFFFFFu : (1u << ncci->Window) - 1;
    return ~ncci->ReceiveHandles & window;
}

// Copies into the lowest free block and queues event 10.
Delivery Deliver(NcciRecord* ncci, const uint8_t* data, uint32_t length) {
    const uint32_t open = FreeBlocks(ncci);
    if (open == 0) {
        return Delivery::WindowFull;
    }
    const uint32_t handle = static_cast<uint32_t>(__builtin_ctz(open));
    NcciReceiveBlock& block = ncci->Receive[handle];
    if (length != 0) {
        std::memcpy(block.Address, data, length);
    }
    block.Length = length;
    NcciEvent event{};
    event.Kind = NCCI_EV_RECEIVED;
    event.Target = ncci->Value;
    event.Handle = static_cast<uint16_t>(handle);
    if (!Ncci_QueueEvent(event)) {
        return Delivery::QueueFull;
    }
    ncci->ReceiveHandles |= 1u << handle;
    ncci->ReceivePending |= 1u << handle;
    return Delivery::Done;
}

// Some NCCI holds frames that found "NM_QUEUE" full: the layer's step delivers them.
std::atomic<bool> g_queueFullHeld{false};

// The profile layer's receiving stops only while every block is with the application; frames
// that wait for room in "NM_QUEUE" go out from the layer's step.
void HoldFlow(NcciRecord* ncci, Delivery failed) {
    if (failed == Delivery::QueueFull) {
        g_queueFullHeld.store(true, std::memory_order_relaxed);
    } else if (ncci->DueReason == 0) {
        Ncci_ReleaseHold(ncci, true);
    }
}

bool Hold(NcciRecord* ncci, const uint8_t* data, uint32_t length) {
    auto* frame = static_cast<NcciHeldFrame*>(Os_Alloc(offsetof(NcciHeldFrame, Data) + length));
    if (frame == nullptr) {
        return false;
    }
    frame->Next = nullptr;
    frame->Length = length;
    if (length != 0) {
        std::memcpy(frame->Data, data, length);
    }
    if (ncci->HeldFirst == nullptr) {
        ncci->HeldFirst = frame;
    } else {
        ncci->HeldLast->Next = frame;
    }
    ncci->HeldLast = frame;
    return true;
}

// Moves held frames, oldest first, into free blocks. Once none is left the profile layer may
// send again; true when one moved.
bool DeliverHeld(NcciRecord* ncci) {
    bool moved = false;
    while (NcciHeldFrame* frame = ncci->HeldFirst) {
        const Delivery delivery = Deliver(ncci, frame->Data, frame->Length);
        if (delivery != Delivery::Done) {
            HoldFlow(ncci, delivery);
            return moved;
        }
        ncci->HeldFirst = frame->Next;
        Os_Free(frame);
        moved = true;
    }
    ncci->HeldLast = nullptr;
    if (moved && ncci->DueReason == 0) {
        Ncci_ReleaseHold(ncci, false);
    }
    return moved;
}

// Event 9: the send is finished (info 0) or refused.
bool QueueSent(const NcciRecord* ncci, const NcciSendEntry& entry, uint32_t info) {
    NcciEvent sent{};
    sent.Kind = NCCI_EV_SENT;
    sent.Target = ncci->Value;
    sent.Number = static_cast<uint16_t>(entry.MessageNumber);
    sent.Handle = static_cast<uint16_t>(entry.DataHandle);
    sent.Value = info;
    return Ncci_QueueEvent(sent);
}

// Why a queued send cannot go to the profile layer; 0 when it can.
uint32_t Refusal(const NcciRecord* ncci, const uint8_t* data, uint32_t length) {
    if (data == nullptr) {
        return kInfoBadData;
    }
    if (length > CapacityOf(ncci)) {
        return NCCI_INFO_DATA_TOO_LONG;
    }
    // CMTP reads a whole CAPI message by its own length words.
    return Ncci_ProfileOf(ncci) == 1 && Ncci_CmtpMessageLength(data, length) == 0 ? kInfoBadData : 0;
}

}  // namespace

void Ncci_Received(NcciRecord* ncci, const uint8_t* data, uint32_t length) {
    if (ncci == nullptr || ncci->InUse != NCCI_IN_USE) {
        return;
    }
    if (length > ncci->BlockSize) {
        ++ncci->Dropped;  // never cut: the application would take a part for the whole
        ZEQ_TRACE(kNcciDataTag, "NCCI %#x: %u bytes beyond the block size dropped", ncci->Value, length);
        return;
    }
    if (!WaitsForABlock(ncci)) {
        if (ncci->HeldFirst != nullptr || Deliver(ncci, data, length) != Delivery::Done) {
            ++ncci->Dropped;
            ZEQ_TRACE(kNcciDataTag, "NCCI %#x: %u bytes dropped, no block free", ncci->Value, length);
        }
        return;
    }
    // Frames wait, in order, for a block and for room in the queue.
    const Delivery delivery = ncci->HeldFirst == nullptr ? Deliver(ncci, data, length)
                              : FreeBlocks(ncci) == 0    ? Delivery::WindowFull
                                                         : Delivery::QueueFull;
    if (delivery == Delivery::Done) {
        return;
    }
    if (Hold(ncci, data, length)) {
        HoldFlow(ncci, delivery);
        return;
    }
    ++ncci->Dropped;
    ZEQ_TRACE(kNcciDataTag, "NCCI %#x: no memory to hold %u bytes", ncci->Value, length);
}

void Ncci_FreeReceiveHandle(NcciRecord* ncci, uint32_t handle) {
    CStackLockScope lock;
    ncci->ReceiveHandles &= ~(1u << handle);
    DeliverHeld(ncci);
}

bool Ncci_DataOnItsWay(const NcciRecord* ncci) {
    return ncci->HeldFirst != nullptr || ncci->ReceivePending != 0;
}

void Ncci_ReceiveTaken(NcciRecord* ncci, uint32_t handle) {
    CStackLockScope lock;
    ncci->ReceivePending &= ~(1u << handle);
    if (ncci->DueReason != 0 && !Ncci_DataOnItsWay(ncci)) {  // the channel's end, after its data
        Ncci_QueueSimple(NCCI_EV_DISCONNECTED, ncci->Value, ncci->DueReason - 1);
    }
}

uint32_t Ncci_DeliverWaiting() {
    if (!g_queueFullHeld.load(std::memory_order_relaxed)) {
        return 0;
    }
    CStackLockScope lock;
    g_queueFullHeld.store(false, std::memory_order_relaxed);
    uint32_t moved = 0;
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        NcciRecord* ncci = Ncci_At(i);
        if (ncci != nullptr && ncci->InUse == NCCI_IN_USE && ncci->HeldFirst != nullptr &&
            DeliverHeld(ncci)) {
            ++moved;
        }
    }
    return moved;
}

void Ncci_DropHeld(NcciRecord* ncci) {
    while (NcciHeldFrame* frame = ncci->HeldFirst) {
        ncci->HeldFirst = frame->Next;
        Os_Free(frame);
    }
    ncci->HeldLast = nullptr;
}

uint32_t Ncci_TakeTxData(NcciRecord* ncci, uint8_t* buffer) {
    if (ncci == nullptr || ncci->InUse != NCCI_IN_USE || ncci->State == NCCI_STATE_DISCONNECT_B3_IND_SENT) {
        return 0;
    }
    if (NcciSendEntry* current = ncci->CurrentSend) {
        if (!QueueSent(ncci, *current, 0)) {
            return 0;  // finished at the next pull, or confirmed at disconnection
        }
        current->InUse = 0;
        ncci->CurrentSend = nullptr;
    }
    uint32_t index = 0;
    while (Ncci_NextSend(ncci, &index)) {
        NcciSendEntry& entry = ncci->Send[index];
        const auto* data = static_cast<const uint8_t*>(zeq::ResolveHandle(entry.Data));
        const uint32_t refusal = Refusal(ncci, data, entry.DataLength);
        if (refusal == 0) {
            std::memcpy(buffer, data, entry.DataLength);
            ncci->CurrentSend = &entry;
            return entry.DataLength;
        }
        if (!QueueSent(ncci, entry, refusal)) {
            // Keeps it for the confirmation at disconnection.
            ncci->CurrentSend = &entry;
            return 0;
        }
        entry.InUse = 0;
    }
    return 0;
}

void Ncci_SendDataConf(const NcciRecord* ncci, uint32_t number, uint32_t dataHandle, uint32_t info) {
    BtMsgRecord record;
    BtMsg_DATA_B3_CONF(&record, static_cast<uint16_t>(ncci->ApplId), static_cast<uint16_t>(number), ncci->Value,
                       static_cast<uint16_t>(dataHandle), static_cast<BtInfo>(info));
    Bt_SendToApplication(&record);
}

void Ncci_ConfirmQueuedSends(NcciRecord* ncci) {
    if (NcciSendEntry* current = ncci->CurrentSend) {
        Ncci_SendDataConf(ncci, current->MessageNumber, current->DataHandle, 0);
        current->InUse = 0;
        ncci->CurrentSend = nullptr;
    }
    // Never handed to the profile layer: not sent.
    uint32_t index = 0;
    while (Ncci_NextSend(ncci, &index)) {
        NcciSendEntry& entry = ncci->Send[index];
        Ncci_SendDataConf(ncci, entry.MessageNumber, entry.DataHandle, NCCI_INFO_WRONG_STATE);
        entry.InUse = 0;
    }
}

void Ncci_SendModemStatus(const NcciRecord* ncci, uint32_t v24) {
    const PlciRecord* plci = ncci->Plci;
    const uint32_t speed = Rfc_GetPortSpeed(static_cast<RfcMux*>(ncci->Channel), plci->ChannelNumber);
    auto bit = [v24](uint32_t from, uint32_t to) { return (v24 >> from & 1) << to; };
    const uint32_t signals = bit(3, 2) | bit(7, 3) | bit(2, 4) | bit(6, 5) | bit(4, 6);
    uint8_t parameter[1 + 8] = {8};
    for (uint32_t i = 0; i < 4; ++i) {
        parameter[1 + i] = static_cast<uint8_t>(signals >> (8 * i));
        parameter[5 + i] = static_cast<uint8_t>(speed >> (8 * i));
    }
    BtMsgRecord record;
    BtMsg_FACILITY_IND_ProfileDependedStatus(&record, static_cast<uint16_t>(ncci->ApplId),
                                             static_cast<uint16_t>(Bt_NextId()), ncci->Value, parameter);
    Bt_SendToApplication(&record);
}
