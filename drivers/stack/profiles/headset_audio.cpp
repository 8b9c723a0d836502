// The headset's SCO audio: the link set up and released through the HCI manager (commands 3 and
// 4), and the audio between the HCI SCO path and the NCCI of the connection. Received audio is
// gathered into blocks of the connection's block size for the NCCI's sink; sending is paced by
// receiving, one SCO packet of the received packet's size for each received packet, cut from
// the blocks the NCCI's source fills.
#include <algorithm>
#include <cstring>

#include "drivers/stack/hci/hci_link.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/profiles/headset_internal.h"
#include "drivers/stack/rtos/BtPacket.h"
#include "os/StackLock.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kHeadsetAudioTag("headset");

constexpr uint32_t kLinkSco = 0;  // command 3's link type

// ---- The HCI manager's commands

HmRecord* NewCommand(uint32_t code, HmCompletion completion, uint32_t user) {
    HmRecord* command = Hm_AllocRecord();
    if (command != nullptr) {
        std::memset(command, 0, sizeof(*command));
        command->w[HM_W_CODE] = code;
        command->w[HM_W_COMPLETION] = Hm_CompletionWord(completion);
        command->w[HM_W_USER] = user;
    }
    return command;
}

bool Post(HmRecord* command) {
    if (command == nullptr) {
        return false;
    }
    if (Hm_Post(command) != 0) {
        Hm_FreeRecord(command);
        return false;
    }
    return true;
}

HmRecord* RemoveScoCommand(int32_t scoHandle, const BdAddr& remote, uint32_t user);

// Command 3's completion: address (2 words), SCO handle or -1, link type, class, status, user.
void ScoAdded(const uint32_t* values, uint32_t count) {
    if (count < 7) {
        return;
    }
    CStackLockScope lock;
    const uint32_t cls = values[4];
    HsConnection* connection = Hs_FindById(values[6]);
    if (connection == nullptr) {
        if (cls == HM_CLASS_SUCCESS) {  // its DLC went meanwhile: the link is not left up
            HmRecord address{};
            address.w[3] = values[0];
            address.w[4] = values[1];
            Post(RemoveScoCommand(static_cast<int32_t>(values[2]), Hm_GetAddress(&address, 3), 0));
        }
        return;
    }
    if (cls != HM_CLASS_SUCCESS) {
        ZEQ_TRACE(kHeadsetAudioTag, "SCO link of DLC %#x not set up: class %u, status %#x", connection->Word, cls, values[5]);
        Hs_QueueEvent(HS_EV_HANG_UP, connection->Mux, connection->Word, 0, 0);
        return;
    }
    connection->ScoHandle = static_cast<int32_t>(values[2]);
    connection->State = HsState::Audio;
    Ncci_LayerConnected(connection->Mux, connection->Word);
}

// Command 4's completion: address (2 words), handle, class, status, user. "Nothing to disconnect"
// means the link is gone already.
void ScoRemoved(const uint32_t* values, uint32_t count) {
    if (count < 6) {
        return;
    }
    CStackLockScope lock;
    HsConnection* connection = Hs_FindById(values[5]);
    const uint32_t cls = values[3];
    if (connection == nullptr || (cls != HM_CLASS_SUCCESS && cls != HM_CLASS_NOTHING_TO_DISCONNECT)) {
        return;
    }
    connection->ScoHandle = HM_NO_HANDLE;
    connection->State = HsState::ServiceLevel;
    Hs_AudioDown(connection->Mux, connection->Word);
}

HmRecord* RemoveScoCommand(int32_t scoHandle, const BdAddr& remote, uint32_t user) {
    HmRecord* command = NewCommand(HM_CMD_DISCONNECT, ScoRemoved, user);
    if (command != nullptr) {
        command->w[3] = HM_DISCONNECT_NOW;
        command->w[4] = static_cast<uint32_t>(scoHandle);
        Hm_PutAddress(command, 5, remote);
        command->w[7] = 1;
        command->w[8] = HCI_REASON_USER_ENDED;
    }
    return command;
}

// ---- Audio blocks

int ReleaseBlock(PVOID owner) {
    auto* block = static_cast<HsAudioBlock*>(owner);
    if (Bt_InterlockedSub(&block->References, 1) == 1) {
        Os_Free(block);
    }
    return 0;
}

HsAudioBlock* NewBlock(uint32_t size) {
    auto* block = static_cast<HsAudioBlock*>(Os_Alloc(offsetof(HsAudioBlock, Data) + size));
    if (block != nullptr) {
        block->References = 1;
    }
    return block;
}

// The connection lets go of its send buffer (packets cut from it keep it).
void DropSendBuffer(HsConnection* connection) {
    if (connection->SendBuffer != nullptr) {
        ReleaseBlock(connection->SendBuffer);
        connection->SendBuffer = nullptr;
    }
    connection->SendLeft = 0;
    connection->SendOffset = 0;
}

// A new send buffer from the NCCI's source while the application has handed audio; false (the
// flag cleared when the source had nothing) without one.
bool Refill(HsConnection* connection) {
    if (connection->MoreData == 0) {
        return false;
    }
    HsAudioBlock* block = NewBlock(connection->BlockSize);
    if (block == nullptr) {
        return false;
    }
    const uint32_t length =
        Ncci_TakeTxData(Ncci_FindByChannelNumber(connection->Mux, connection->Word), block->Data);
    if (length == 0 || length > connection->BlockSize) {
        connection->MoreData = 0;
        ReleaseBlock(block);
        return false;
    }
    connection->SendBuffer = block;
    connection->SendLeft = length;
    connection->SendOffset = 0;
    return true;
}

// Takes up to `length` bytes of the send buffer, refilling while the source has more, into `to`:
// the bytes placed.
uint32_t Gather(HsConnection* connection, uint8_t* to, uint32_t length) {
    uint32_t filled = 0;
    while (filled < length && (connection->SendBuffer != nullptr || Refill(connection))) {
        const uint32_t take = std::min(length - filled, connection->SendLeft);
        std::memcpy(to + filled, connection->SendBuffer->Data + connection->SendOffset, take);
        filled += take;
        connection->SendOffset += take;
        connection->SendLeft -= take;
        if (connection->SendLeft == 0) {
            DropSendBuffer(connection);
        }
    }
    return filled;
}

// Points the packet at the next n bytes of the send buffer, or at a block of its own that
// collects what is left and what further blocks give: false when there is nothing to send.
bool FillPacket(HsConnection* connection, BtPacket* packet, uint32_t n) {
    if (connection->SendBuffer == nullptr && !Refill(connection)) {
        return false;
    }
    if (connection->SendLeft >= n) {
        HsAudioBlock* buffer = connection->SendBuffer;
        Bt_InterlockedAdd(&buffer->References, 1);
        packet->first = {n, buffer->Data + connection->SendOffset};
        packet->owner = buffer;
        packet->release = ReleaseBlock;
        connection->SendOffset += n;
        connection->SendLeft -= n;
        if (connection->SendLeft == 0) {
            DropSendBuffer(connection);
        }
        return true;
    }
    HsAudioBlock* collect = NewBlock(n);
    if (collect == nullptr) {
        return false;
    }
    packet->first = {Gather(connection, collect->Data, n), collect->Data};
    packet->owner = collect;
    packet->release = ReleaseBlock;
    return true;
}

void Receive(HsConnection* connection, const uint8_t* data, uint32_t length) {
    while (length != 0) {
        const uint32_t take = std::min(connection->BlockSize - connection->ReceiveFill, length);
        std::memcpy(connection->ReceiveBlock + connection->ReceiveFill, data, take);
        connection->ReceiveFill += take;
        data += take;
        length -= take;
        if (connection->ReceiveFill == connection->BlockSize) {
            Ncci_Received(Ncci_FindByChannelNumber(connection->Mux, connection->Word), connection->ReceiveBlock,
                          connection->BlockSize);
            connection->ReceiveFill = 0;
        }
    }
}

void Send(HsConnection* connection, uint32_t n) {
    BtPacket* packet = Bt_AllocPacket();
    if (packet == nullptr) {
        return;
    }
    if (!FillPacket(connection, packet, n)) {
        Bt_FreePacket(packet);
        return;
    }
    Hci_Link().sendSco(static_cast<ULONG>(connection->ScoHandle), packet);  // takes the packet
}

HsConnection* FindBySco(ULONG scoHandle) {
    HsConnection* connection = Hs_FirstConnection();
    while (connection != nullptr &&
           (connection->State != HsState::Audio || connection->ScoHandle != static_cast<int32_t>(scoHandle))) {
        connection = connection->Next;
    }
    return connection;
}

}  // namespace

void Hs_SetUpSco(HsConnection* connection) {
    HmRecord* command = NewCommand(HM_CMD_CONNECT, ScoAdded, connection->Id);
    if (command != nullptr) {
        Hm_PutAddress(command, 3, connection->Remote);
        command->w[7] = kLinkSco;
    }
    if (!Post(command)) {
        ZEQ_TRACE(kHeadsetAudioTag, "SCO set-up of DLC %#x not posted", connection->Word);
        Hs_QueueEvent(HS_EV_HANG_UP, connection->Mux, connection->Word, 0, 0);
    }
}

void Hs_ReleaseSco(HsConnection* connection) {
    if (!Post(RemoveScoCommand(connection->ScoHandle, connection->Remote, connection->Id))) {
        ZEQ_TRACE(kHeadsetAudioTag, "SCO release of DLC %#x not posted", connection->Word);
        Hs_AudioDown(connection->Mux, connection->Word);
    }
}

void Hs_AudioDown(RfcMux* mux, uint32_t word) { Ncci_LayerDisconnected(mux, word, 0); }

void Hs_FreeAudio(HsConnection* connection) {
    Os_Free(connection->ReceiveBlock);
    connection->ReceiveBlock = nullptr;
    connection->ReceiveFill = 0;
    DropSendBuffer(connection);
}

void Hs_ReleaseAudio(RfcMux* mux, uint32_t word) {
    CStackLockScope lock;
    HsConnection* connection = Hs_FindConnection(mux, word);
    if (connection == nullptr || connection->State == HsState::ServiceLevel) {
        Hs_AudioDown(mux, word);
    } else if (connection->State == HsState::Audio) {
        Hs_ReleaseSco(connection);
    }
}

void Hs_DataReady(RfcMux* mux, uint32_t word) {
    CStackLockScope lock;
    if (HsConnection* connection = Hs_FindConnection(mux, word)) {
        connection->MoreData = 1;
    }
}

bool Hs_AudioConnected(const RfcMux* mux, uint32_t word) {
    CStackLockScope lock;
    const HsConnection* connection = Hs_FindConnection(mux, word);
    return connection != nullptr && connection->State == HsState::Audio;
}

VOID Hs_ScoReceive(ULONG scoHandle, const UCHAR* data, ULONG length) {
    CStackLockScope lock;
    HsConnection* connection = FindBySco(scoHandle);
    if (connection == nullptr || length == 0) {
        return;
    }
    Receive(connection, data, length);
    Send(connection, length);
}
