// The block layer's state machine: the device's open and close, the channels, the entries of the
// HCI layer and the stack bring-up.
#include <cstring>

#include "drivers/blk/block_device.h"
#include "drivers/blk/block_layer.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/rtos/BtPacket.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace blk {

// Static storage starts all zero, so before the first Block_Init the state is kReset, no buffer is
// held and Block_Exit and Block_RunReceiveList return at once.
Layer g_layer;

namespace {

zeq::TraceTag kTag("block");

// The identity request: a control block of channel class 11, kind 11, value 1, without length.
constexpr UCHAR kIdentityRequest[] = {0xED, 0x5B};
// Channel 2's open message on the link, by form.
constexpr UCHAR kChannel2OpenBlockForm[] = {0x21, 0x42};
// 0xFF is the older form's number for channel 2, the same value OlderControl maps to channel 2 on
// receipt.
constexpr UCHAR kChannel2OpenOlderForm[] = {0x20, 0xFF, 0x02};
// The version request on channel 4.
constexpr UCHAR kVersionRequest[] = {0x03, 0x00, 0x00};
constexpr UCHAR kScoHeader = 4;  // type octet, handle (2), length
constexpr ULONG kScoMaxData = 255;

VOID NormalReceive(const UCHAR* packet, ULONG length) { Hci_ReceivePacket(packet, length); }
VOID TestModeReceive(const UCHAR* packet, ULONG length) { Hcip_Receive(packet, length); }

// Forgets the message being sent. Channel 4's message is a pool block, so its index goes back to
// the free ring; without that each dropped message would shrink the pool of 50 for good.
VOID DropMessage(Channel& c, ULONG index) {
    c.message = nullptr;
    c.left = 0;
    c.offset = 0;
    if (index == kBlockHciChannel && g_layer.sending >= 0) {
        g_layer.transparentFree.Push(static_cast<ULONG>(g_layer.sending));
        g_layer.sending = -1;
    }
}

// Rebuilds the pool from nothing: indices 0 to 49 all go to the free ring. From then on an index
// is either free, queued or in sending.
VOID EmptyQueues() {
    g_layer.linkQueue = {};
    g_layer.transparentQueue = {};
    g_layer.transparentFree = {};
    for (ULONG i = 0; i < kBlockTransparentBlocks; ++i) {
        g_layer.transparentFree.Push(i);
    }
    g_layer.sending = -1;
}

// Every channel closed and emptied, the queues empty, no form known, no identity.
VOID ResetAll() {
    CStackLockScope locked;
    for (ULONG i = 0; i < kBlockChannels; ++i) {
        Channel& c = g_layer.channel[i];
        // The reassembly buffer belongs to Block_Init and FreeBuffers, not to a connection, so its
        // pointer is carried over the clearing; otherwise it would leak and the next received
        // block would be copied to null.
        PUCHAR received = c.received;
        c = {};
        c.received = received;
    }
    EmptyQueues();
    // With both form bits gone, Block_RxData detects the form anew from the next transfer. The
    // handshake bit goes too, so Block_Init and Block_PowerUp set it again after this call.
    g_layer.flags = 0;
    g_layer.identity[0] = 0xFF;
    g_layer.identity[1] = 0;
}

// The completion decides what follows the open: Block_OpenComplete starts the channels,
// Block_OpenCompletePowerUp only sets the state to ready.
VOID OpenDevice(BlockCompletion completion) {
    Block_DeviceOpen(g_layer.transferSize, Block_DoTx, Block_EventHandler, Block_RxData, completion);
}

// After a failed open: nothing is reopened.
VOID FullReset() {
    for (Channel& c : g_layer.channel) {
        c.open = FALSE;
        // Block_CloseComplete reopens the device while the link is wanted, so this must be cleared
        // before either branch below reaches it.
        c.wanted = FALSE;
    }
    if (g_layer.state == BlockState::kOpen) {
        Block_CloseComplete(FALSE);
    } else {
        SetState(BlockState::kClose);
        Block_DeviceClose(Block_CloseComplete);
    }
}

VOID FreeHciList() {
    ULONG word = 0;
    ULONG words = 0;
    // The queue holds handle words, not the packets themselves. Each one is resolved while its
    // handle is still valid and its memory freed before the queue goes, or the waiting packets
    // would leak.
    while (Os_ReceiveFromQueue(&g_layer.hciList, &word, 1, &words, 0) == 0) {
        Os_Free(zeq::ResolveHandle(word));
        zeq::ReleaseHandle(word);
    }
    Os_DeleteQueue(&g_layer.hciList);
}

VOID FreeBuffers() {
    for (Channel& c : g_layer.channel) {
        Os_Free(c.received);
        // Block_Init also calls this when an allocation fails halfway. Nulling the pointers keeps
        // such a call from freeing buffers of an earlier run a second time.
        c.received = nullptr;
    }
}

// Channel 2 without its own open request: opened at once when the adapter takes no handshake,
// else its open message goes on the link and it is closing until confirmed.
VOID OpenChannel2() {
    Channel& c = g_layer.channel[2];
    if (c.open || c.wanted) {
        return;
    }
    if ((g_layer.flags & kBlockTakesChannel2Handshake) == 0) {
        // ChannelOpened refuses channel 2 unless the link is open, so this function has to run
        // after the link's open flag is set.
        ChannelOpened(2);
        return;
    }
    if ((g_layer.flags & kBlockBlockForm) != 0) {
        QueueRaw(kChannel2OpenBlockForm, sizeof(kChannel2OpenBlockForm));
    } else {
        QueueRaw(kChannel2OpenOlderForm, sizeof(kChannel2OpenOlderForm));
    }
    c.closing = TRUE;
}

}  // namespace

VOID SetState(BlockState state) {
    if (g_layer.state != state) {
        ZEQ_TRACE(kTag, "%s -> %s", Block_StateName(static_cast<ULONG>(g_layer.state)),
                  Block_StateName(static_cast<ULONG>(state)));
        g_layer.state = state;
    }
}

// The two states in which transfers are parsed. RxComplete asks again between blocks, so a block
// that closes the link also ends the handling of the rest of its transfer.
BOOLEAN Receiving() {
    return g_layer.state == BlockState::kReady || g_layer.state == BlockState::kWaitForVersion;
}

VOID Refuse(PCSTR what, ULONG length) {
    ++g_layer.refused;
    ZEQ_TRACE(kTag, "%s (%u bytes) refused", what, length);
}

VOID StartWrite(ULONG channel) {
    g_layer.channel[channel].hasData = TRUE;
    Block_DeviceKick();
}

// Copies the message into the next of 50 records and queues its index. The length must be at most
// kLinkMessageSize (32), which is not checked here; the messages queued in this file have 2 or 3
// bytes.
VOID QueueRaw(const UCHAR* data, ULONG length) {
    RawMessage& m = g_layer.link[g_layer.linkNext];
    // Records are taken in a circle (49 is followed by 0) and leave the queue in the same order,
    // so a successful push means this record is not queued already. When the queue is full,
    // neither the record nor linkNext changes.
    if (!g_layer.linkQueue.Push(g_layer.linkNext)) {
        ZEQ_TRACE(kTag, "link queue full: message dropped");
        return;
    }
    g_layer.linkNext = (g_layer.linkNext + 1) % kLinkMessages;
    std::memcpy(m.data, data, length);
    m.length = length;
    StartWrite(kBlockLinkChannel);
}

// Opens a channel if its turn has come: the link at any time, channels 0 to 2 only once the link
// is open, channel 4 only while the version is awaited and the link is still closed. Other calls
// are ignored without a trace.
VOID ChannelOpened(ULONG channel) {
    const BOOLEAN linkOpen = g_layer.channel[kBlockLinkChannel].open;
    if (channel <= 2 && !linkOpen) {
        return;
    }
    if (channel == kBlockHciChannel && (g_layer.state != BlockState::kWaitForVersion || linkOpen)) {
        return;
    }
    Channel& c = g_layer.channel[channel];
    if ((g_layer.flags & kBlockBlockForm) != 0) {
        c.fill = 0;
        c.broken = FALSE;
        // A message cut off partway cannot go on after the open, so it is dropped; the credit
        // stays 0 until the adapter grants some.
        DropMessage(c, channel);
        c.credit = 0;
    }
    c.waitingForCredit = FALSE;
    c.wanted = FALSE;
    c.closing = FALSE;
    c.open = TRUE;
    c.hasData = FALSE;
    ZEQ_TRACE(kTag, "channel %u open", channel);
    if (channel == kBlockLinkChannel) {
        // Queueing sets the link's hasData, so it must come after the clearing above, or the
        // request would lose its mark.
        QueueRaw(kIdentityRequest, sizeof(kIdentityRequest));
        OpenChannel2();
    }
}

// Closing an ordinary channel only clears its flags. Closing the link also closes every other open
// or wanted channel and then the device; the nested calls return at the test below, so the
// recursion is one level deep.
VOID ChannelClosed(ULONG channel) {
    Channel& c = g_layer.channel[channel];
    c.wanted = FALSE;
    c.closing = FALSE;
    c.open = FALSE;
    c.hasData = FALSE;
    ZEQ_TRACE(kTag, "channel %u closed", channel);
    if (channel != kBlockLinkChannel) {
        return;
    }
    // While this is set, Block_ActDevice only notes the wish to open; Block_CloseComplete clears
    // it and does the reopening.
    c.closing = TRUE;
    g_layer.linkQueue = {};
    for (ULONG i = 0; i < kBlockChannels; ++i) {
        if (i != kBlockLinkChannel && (g_layer.channel[i].open || g_layer.channel[i].wanted)) {
            ChannelClosed(i);
        }
    }
    SetState(BlockState::kClose);
    Block_DeviceClose(Block_CloseComplete);
}

VOID DeliverHciPacket(const UCHAR* packet, ULONG length) {
    Block_DeviceCapture(packet, length, TRUE);
    if (Hci_IsCommandEvent(packet, length)) {
        g_layer.handler(packet, length);
        return;
    }
    // The queued form is a little-endian 16-bit length, then the packet: 7 bytes become a block of
    // 9 that starts 07 00. Block_RunReceiveList reads it back and frees it.
    auto* block = static_cast<PUCHAR>(Os_Alloc(2 + length));
    const ULONG word = block != nullptr ? zeq::RegisterAddress(block) : 0;
    if (word == 0 || Os_SendToQueue(&g_layer.hciList, &word, 1, 0) != 0) {
        ZEQ_TRACE(kTag, "packet of %u bytes dropped: %s", length, block == nullptr ? "no memory" : "HCI_List full");
        zeq::ReleaseHandle(word);
        Os_Free(block);
        return;
    }
    zeq::WriteLe16(block, static_cast<USHORT>(length));
    std::memcpy(block + 2, packet, length);
}

}  // namespace blk

using namespace blk;

PCSTR Block_StateName(ULONG state) {
    // The position is the state's value, so 12 is kWaitForVersion and 16 kClose. The null at 8 and
    // values from 17 on give "_DS_unknown".
    static constexpr PCSTR kNames[] = {
        "_DS_Reset",      "_DS_Open",          "_DS_Ready",          "_DS_Config",
        "_DS_Baud19200",  "_DS_Init_RTS_Down", "_DS_Init_RTS_Down_Wait", "_DS_Init_RTS_Up",
        nullptr,          "_DS_Send_0x01",     "_DS_Wait_For_Receive_0x01", "_DS_Baud115200",
        "_DS_Wait_For_Version", "_DS_Exit_RTS_Down", "_DS_Exit_RTS_Down_Wait", "_DS_Exit_RTS_Up",
        "_DS_Close"};
    return state < sizeof(kNames) / sizeof(kNames[0]) && kNames[state] != nullptr ? kNames[state] : "_DS_unknown";
}

ULONG Block_Init(ULONG, ULONG, ULONG transferSize) {
    g_layer.transferSize = transferSize;
    if (Os_CreateQueue(&g_layer.hciList, "HCI_List", g_layer.hciListRing, kReceiveListEntries, kOsFixedSize, 1,
                       kOsWaitFifo) != 0) {
        return 0;
    }
    for (Channel& c : g_layer.channel) {
        c.received = static_cast<PUCHAR>(Os_Alloc(transferSize));
        if (c.received == nullptr) {
            FreeBuffers();
            Os_DeleteQueue(&g_layer.hciList);
            return 0;
        }
    }
    g_layer.initialised = TRUE;
    g_layer.refused = 0;
    ResetAll();
    g_layer.state = BlockState::kReset;
    Block_SetReceiveHandler(kBlockReceiveNormal);
    g_layer.flags |= kBlockTakesChannel2Handshake;
    // The result 1 says that the open was requested, not that it succeeded; the outcome goes to
    // Block_OpenComplete.
    Block_ActDevice();
    return 1;
}

VOID Block_Exit() {
    if (!g_layer.initialised) {
        return;
    }
    // This also clears the link's wanted flag, so the close completion below does not reopen the
    // device.
    ResetAll();
    if (g_layer.state != BlockState::kReset) {
        ChannelClosed(kBlockHciChannel);
        Block_DeviceClose(Block_CloseComplete);
    }
    FreeBuffers();
    FreeHciList();
    g_layer.initialised = FALSE;
    SetState(BlockState::kReset);
}

// Mode 1 starts over, with all channels reset and the full open sequence. Any other mode reopens
// the device and leaves the channels as they are, except channel 2, which is marked closed.
VOID Block_PowerUp(ULONG mode) {
    if (mode == 1) {
        SetState(BlockState::kReset);
        ResetAll();
        g_layer.flags |= kBlockTakesChannel2Handshake;
        Block_ActDevice();
        return;
    }
    g_layer.channel[2].open = FALSE;
    OpenDevice(Block_OpenCompletePowerUp);
}

VOID Block_PowerDown() { Block_DeviceClose(Block_CloseComplete); }

VOID Block_SetReceiveHandler(ULONG mode) {
    CStackLockScope locked;
    g_layer.testMode = mode == kBlockReceiveTestMode;
    g_layer.handler = g_layer.testMode ? TestModeReceive : NormalReceive;
}

ULONG Block_SendTransparent(const UCHAR* packet, ULONG length) {
    CStackLockScope locked;
    ULONG index = 0;
    // The pop stands last so that a refused packet takes no block from the pool.
    if (!g_layer.channel[kBlockHciChannel].open || length > kBlockMaxSend || !g_layer.transparentFree.Pop(&index)) {
        return 1;
    }
    TransparentBlock& block = g_layer.transparent[index];
    std::memcpy(block.data, packet, length);
    block.length = length;
    // This cannot fail: the ring has a slot for each of the 50 blocks.
    g_layer.transparentQueue.Push(index);
    StartWrite(kBlockHciChannel);
    return 0;
}

ULONG Block_HciSend(const UCHAR* packet, ULONG length) {
    const ULONG result = Block_SendTransparent(packet, length);
    if (result == 0) {
        Block_DeviceCapture(packet, length, FALSE);
    } else if (length >= 1 && packet[0] == kHciCommandPacket) {
        // The command never left, so no answer will come to end the wait for it.
        Hci_AbortPendingCommand();
    }
    return result;
}

// Goes past Block_HciSend, so these packets are not captured and a failure does not abort a
// pending command.
ULONG Block_TestModeSend(const UCHAR* packet, ULONG length) {
    return g_layer.testMode ? Block_SendTransparent(packet, length) : 1;
}

VOID Block_SendSco(ULONG handle, BtPacket* packet) {
    UCHAR sco[kScoHeader + kScoMaxData];
    const ULONG length = Bt_PacketLength(packet);
    if (length <= kScoMaxData) {
        sco[0] = kHciScoPacket;
        zeq::WriteLe16(sco + 1, static_cast<USHORT>(handle & 0x0FFF));
        sco[3] = static_cast<UCHAR>(length);
        Hci_CopyPacketBytes(packet, sco + kScoHeader, length);
        Block_HciSend(sco, kScoHeader + length);
    } else {
        ZEQ_TRACE(kTag, "SCO packet of %u bytes dropped", length);
    }
    // Freed on every path, also when the send was refused; unlike Block_SendAcl, the caller gets
    // no chance to retry.
    Bt_FreePacket(packet);
}

ULONG Block_RunReceiveList() {
    if (!g_layer.initialised) {
        return 0;
    }
    ULONG word = 0;
    ULONG words = 0;
    if (Os_ReceiveFromQueue(&g_layer.hciList, &word, 1, &words, 0) != 0) {
        return 0;
    }
    auto* block = static_cast<PUCHAR>(zeq::ResolveHandle(word));
    zeq::ReleaseHandle(word);
    g_layer.handler(block + 2, zeq::ReadLe16(block));
    // The handler was given a pointer into this block, so it must not keep it after returning.
    Os_Free(block);
    return 1;
}

VOID Block_WaitCommandComplete() { Bt_WaitSync(); }

VOID Block_SignalCommandComplete() { Bt_SignalSyncWait(); }

VOID Block_ActDevice() {
    Channel& link = g_layer.channel[kBlockLinkChannel];
    if (link.open || link.wanted) {
        return;
    }
    // Set before the closing test, because Block_CloseComplete reopens only a wanted link.
    link.wanted = TRUE;
    if (link.closing) {
        return;  // the close completion reopens
    }
    SetState(BlockState::kOpen);
    OpenDevice(Block_OpenComplete);
}

VOID Block_OpenComplete(BOOLEAN failed) {
    if (failed) {
        FullReset();
        return;
    }
    if (Block_DeviceQuery().selfPowered) {
        g_layer.flags &= ~kBlockTakesChannel2Handshake;
        SetState(BlockState::kReady);
        ChannelOpened(kBlockLinkChannel);
        return;
    }
    // The order matters: ChannelOpened takes channel 4 only in this state, and
    // Block_SendTransparent refuses a closed channel. The link opens later, when the receive path
    // gets a link-ready block or the older form's version answer.
    SetState(BlockState::kWaitForVersion);
    ChannelOpened(kBlockHciChannel);
    Block_SendTransparent(kVersionRequest, sizeof(kVersionRequest));
}

VOID Block_OpenCompletePowerUp(BOOLEAN failed) {
    if (failed) {
        FullReset();
    } else {
        SetState(BlockState::kReady);
    }
}

VOID Block_CloseComplete(BOOLEAN) {
    SetState(BlockState::kReset);
    Channel& link = g_layer.channel[kBlockLinkChannel];
    link.closing = FALSE;
    if (link.wanted) {
        SetState(BlockState::kOpen);
        OpenDevice(Block_OpenComplete);
    }
}

VOID Block_EventHandler(ULONG event) {
    if (event == kUsbEventHardError) {
        ChannelClosed(kBlockLinkChannel);
        Bt_CancelSyncWait();
    }
}

BlockState Block_DeviceState() { return g_layer.state; }

ULONG Block_AdapterFlags() { return g_layer.flags; }

BlockChannelView Block_Channel(ULONG channel) {
    // A number out of range shows channel 0 instead of reading past the array.
    const Channel& c = g_layer.channel[channel < kBlockChannels ? channel : 0];
    return {c.open, c.wanted, c.closing, c.waitingForCredit, c.credit};
}

// Points into the layer's own state, so the bytes change when a new identity block arrives or the
// layer is reset.
const UCHAR* Block_Identity() { return g_layer.identity; }

// Counts from the last Block_Init; a power-up does not restart it.
ULONG Block_RefusedCount() { return g_layer.refused; }
