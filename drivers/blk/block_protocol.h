#pragma once
// The block layer of stackblk: every HCI packet of the stack, in both directions, travels as
// messages of channel 4 over the older adapter's byte pipe. Five logical channels share the two
// bulk pipes; outgoing messages are cut into blocks of at most 256 bytes (several blocks to one
// write of at most 1024 bytes), incoming blocks are reassembled per channel and complete HCI
// packets handed to the HCI receive handler.
//
// Block (one transfer carries consecutive blocks):
//   byte 0  bits 6-7 channel class (0x40 channel 0, 0x80 channel 1, 0x00 channel 2, 0xC0 channel 4),
//           0x20 control block, 0x10 discard (the channel's reassembly restarts), 0x08 last block
//           of a message, 0x04 first block, bits 0-1 01 in every block this side sends
//   byte 1  0x40: no length byte and no data; in a control block bits 0-3 the kind, bits 4-5 a value
//   byte 2  data length, 0 meaning 256
// Channel 3 is the link: raw control messages of this side, sent without block header.
//
// An adapter of the older form answers with one message per transfer instead (recognised by the
// first transfer whose first byte lacks the 01 of the block form).
//
// The entries run on the stack thread; the device's callbacks hold the stack lock; the sends and
// the choice of the receive handler take it themselves.
#include "platform/base/wintypes.h"

struct BtPacket;

// Device states (the names Block_StateName gives). The others it names belong to serial forms of
// the adapter that this layer never enters.
enum class BlockState : ULONG {
    kReset = 0,
    kOpen = 1,
    kReady = 2,
    kWaitForVersion = 12,
    kClose = 16,
};
PCSTR Block_StateName(ULONG state);

constexpr ULONG kBlockChannels = 5;
constexpr ULONG kBlockLinkChannel = 3;
constexpr ULONG kBlockHciChannel = 4;
// The transfer size the stack passes: read length and size of each reassembly buffer.
constexpr ULONG kBlockTransferSize = 4101;
// The longest packet a send takes, and the transparent queue's depth.
constexpr ULONG kBlockMaxSend = 2048;
constexpr ULONG kBlockTransparentBlocks = 50;
constexpr ULONG kBlockIdentitySize = 34;

// Adapter flags.
constexpr ULONG kBlockTakesChannel2Handshake = 0x1;
constexpr ULONG kBlockOlderForm = 0x2;
constexpr ULONG kBlockBlockForm = 0x4;

// Receive handler modes.
constexpr ULONG kBlockReceiveNormal = 0;
constexpr ULONG kBlockReceiveTestMode = 1;

// What a channel shows of itself.
struct BlockChannelView {
    BOOLEAN open;
    BOOLEAN wanted;
    BOOLEAN closing;
    BOOLEAN waitingForCredit;
    ULONG credit;  // bytes a block may carry (channels 0-2)
};

// 1 on success; 0 when memory or "HCI_List" could not be had (nothing is kept).
ULONG Block_Init(ULONG unused1, ULONG unused2, ULONG transferSize);
VOID Block_Exit();
VOID Block_PowerUp(ULONG mode);
VOID Block_PowerDown();
VOID Block_SetReceiveHandler(ULONG mode);
// 0 when queued; 1 when channel 4 is not open, the packet is longer than 2048 bytes or no
// transparent block is free (the caller keeps its packet).
ULONG Block_SendTransparent(const UCHAR* packet, ULONG length);
// As Block_SendTransparent; a command (type octet 1) that could not be sent ends the pending
// synchronous command with result 3.
ULONG Block_HciSend(const UCHAR* packet, ULONG length);
// Only in test mode; otherwise the packet is dropped (1).
ULONG Block_TestModeSend(const UCHAR* packet, ULONG length);
// An SCO packet of the connection with the BtPacket's bytes (at most 255); the BtPacket is freed.
VOID Block_SendSco(ULONG handle, BtPacket* packet);
// A step of the stack scheduler: one received packet to the HCI receive handler; 1 when it took one.
ULONG Block_RunReceiveList();
VOID Block_WaitCommandComplete();
VOID Block_SignalCommandComplete();
// Opens the device unless the link channel is open or wanted already.
VOID Block_ActDevice();

// ---- The device's callbacks
ULONG Block_DoTx(PUCHAR buffer, ULONG size);
VOID Block_RxData(const UCHAR* data, ULONG length);
VOID Block_EventHandler(ULONG event);
VOID Block_OpenComplete(BOOLEAN failed);
VOID Block_OpenCompletePowerUp(BOOLEAN failed);
VOID Block_CloseComplete(BOOLEAN failed);

// ---- What the layer shows
BlockState Block_DeviceState();
ULONG Block_AdapterFlags();
BlockChannelView Block_Channel(ULONG channel);
// The adapter's 34-byte identity block; its first byte is 0xFF while none was received.
const UCHAR* Block_Identity();
// Received transfers and blocks refused as malformed (a length that runs past the transfer, a
// message longer than its reassembly buffer, a short identity block, an oversized transfer).
ULONG Block_RefusedCount();
