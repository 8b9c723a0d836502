#pragma once
// The block layer's own state, shared by its state machine, its receive path and its transmit
// path. Not for use outside drivers/blk.
#include "drivers/blk/block_protocol.h"
#include "drivers/stack/rtos/rtos.h"

namespace blk {

// Header byte 0.
constexpr UCHAR kClassMask = 0xC0;
constexpr UCHAR kControl = 0x20;
constexpr UCHAR kDiscard = 0x10;
constexpr UCHAR kLast = 0x08;
constexpr UCHAR kFirst = 0x04;
constexpr UCHAR kFormMask = 0x03;
constexpr UCHAR kBlockFormBits = 0x01;
// Header byte 1.
constexpr UCHAR kNoLength = 0x40;
constexpr UCHAR kKindMask = 0x0F;
constexpr ULONG kMaxBlockData = 256;
constexpr ULONG kMaxWrite = 1024;

// Control kinds.
constexpr UCHAR kOpenConfirmation = 1;
constexpr UCHAR kCloseConfirmation = 2;
constexpr UCHAR kLinkReady = 4;
constexpr UCHAR kCreditGrant = 6;
constexpr UCHAR kIdentityData = 11;

constexpr ULONG kLinkMessages = 50;
constexpr ULONG kLinkMessageSize = 32;
constexpr ULONG kReceiveListEntries = 100;

// A message of the transparent queue.
struct TransparentBlock {
    ULONG tag;
    UCHAR data[kBlockMaxSend];
    ULONG length;
    ULONG link;
};
static_assert(sizeof(TransparentBlock) == 2060);

struct RawMessage {
    UCHAR data[kLinkMessageSize];
    ULONG length;
};

struct Channel {
    BOOLEAN open;
    BOOLEAN wanted;
    BOOLEAN closing;
    BOOLEAN hasData;
    BOOLEAN waitingForCredit;
    ULONG credit;
    // The message being sent (channel 4: a transparent block).
    const UCHAR* message;
    ULONG left;
    ULONG offset;
    // Reassembly of what arrives.
    PUCHAR received;
    ULONG fill;
    BOOLEAN broken;  // a block of this message did not fit: it is dropped at its last block
};

// A ring of indices in arrival order.
template <ULONG N>
struct IndexRing {
    ULONG slot[N];
    ULONG head;
    ULONG count;
    BOOLEAN Push(ULONG value) {
        if (count == N) {
            return FALSE;
        }
        slot[(head + count++) % N] = value;
        return TRUE;
    }
    BOOLEAN Pop(ULONG* value) {
        if (count == 0) {
            return FALSE;
        }
        *value = slot[head];
        head = (head + 1) % N;
        --count;
        return TRUE;
    }
};

using ReceiveHandler = VOID (*)(const UCHAR* packet, ULONG length);

struct Layer {
    BlockState state;
    ULONG flags;
    ULONG transferSize;
    Channel channel[kBlockChannels];
    // Link channel: raw messages in arrival order.
    RawMessage link[kLinkMessages];
    IndexRing<kLinkMessages> linkQueue;
    ULONG linkNext;  // the record the next raw message takes
    // Transparent channel: queued blocks, free blocks and the one being sent.
    TransparentBlock transparent[kBlockTransparentBlocks];
    IndexRing<kBlockTransparentBlocks> transparentQueue;
    IndexRing<kBlockTransparentBlocks> transparentFree;
    LONG sending;  // index of the block being sent, -1 when none
    OsQueue hciList;
    ULONG hciListRing[kReceiveListEntries];
    BOOLEAN initialised;
    BOOLEAN testMode;
    ReceiveHandler handler;
    UCHAR identity[kBlockIdentitySize];
    ULONG refused;
};

extern Layer g_layer;

VOID SetState(BlockState state);
BOOLEAN Receiving();
VOID ChannelOpened(ULONG channel);
VOID ChannelClosed(ULONG channel);
// Marks the channel as having data and asks the device to start a write.
VOID StartWrite(ULONG channel);
VOID QueueRaw(const UCHAR* data, ULONG length);
// The packet of channel 4 to the HCI layer: command answers at once, others through "HCI_List".
VOID DeliverHciPacket(const UCHAR* packet, ULONG length);
VOID Refuse(PCSTR what, ULONG length);
// Channel of a header class (0xC0 is channel 4).
inline ULONG ChannelOfClass(UCHAR byte0) {
    static constexpr ULONG kChannel[4] = {2, 0, 1, kBlockHciChannel};
    return kChannel[byte0 >> 6];
}
inline UCHAR ClassOfChannel(ULONG channel) {
    static constexpr UCHAR kClass[kBlockChannels] = {0x40, 0x80, 0x00, 0x00, 0xC0};
    return kClass[channel];
}

}  // namespace blk
