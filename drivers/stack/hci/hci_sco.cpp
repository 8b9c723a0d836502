// SCO over the isochronous pipes: rings, fills and reassembly.
#include "drivers/stack/hci/hci_sco.h"

#include <cstring>

#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hci/usb_adapters.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

// Packs outgoing SCO packets from per-channel rings into isochronous transfers and rebuilds
// received packets from the frames that come in. Hci_ScoSetup picks a row of this table, binds
// handles to channels and starts the transfers. From then on Hci_SendScoData queues a packet and
// tries a fill, while Hci_ScoTransferComplete refills the out side and passes in transfers to
// Receive, which submits them again. The shared state is g_sco, and Hci_ScoSetup fails until
// Hci_ScoAllocRequests has obtained the requests.
const ScoMode ScoModeTable[kScoModes] = {
    {0, 0, 0, 0},     // SCO off
    {27, 9, 1, 1},    //
    {51, 17, 2, 2},   //
    {75, 25, 3, 3},   //
    {51, 17, 1, 2},   //
    {99, 33, 2, 4},   //
    {147, 49, 3, 5},  //
};

namespace {

zeq::TraceTag kTag("hcisco");

constexpr ULONG kScoHeaderBytes = 3;
constexpr ULONG kMaxPacketSize = 147;
constexpr ULONG kResyncFrames = 33;  // 30 frames plus a whole packet, less the frames kept
constexpr ULONG kResyncTransfers = 2;

struct ScoChannel {
    ULONG handle = kScoFreeHandle;
    BtPacket* ring[kScoRingSize] = {};
    ULONG read = 0;
    ULONG write = 0;
    ULONG count = 0;
};

// idleOut counts the out requests that are not in flight, and nextOut is the index of the one to
// fill next. While stopping is set, neither Transmit nor Receive submits anything, even if mode is
// not 0.
struct ScoState {
    TransportRequest* isoIn[2] = {};
    TransportRequest* isoOut[2] = {};
    ULONG nextOut = 0;
    ULONG idleOut = 2;
    ULONG mode = 0;
    BOOLEAN stopping = TRUE;
    ScoChannel channels[kScoChannels];
    UCHAR partial[kMaxPacketSize] = {};  // first frames of a packet cut by a transfer's end
    ULONG partialFrames = 0;
    // Counts down the in completions during which Receive must not lengthen another transfer.
    ULONG resync = 0;
    // Lost or skipped frames not yet replaced by silence; a remainder below three carries over to
    // the next transfer.
    ULONG missingFrames = 0;
    ULONG lastFillData = 0;  // packets that carried data in the last fill
    UCHAR silence[kMaxPacketSize] = {};
};
ScoState g_sco;

const ScoMode& Mode() { return ScoModeTable[g_sco.mode]; }

// Searches just the channels of the current mode, so in mode 0 the result is null. Handles are 12
// bits wide; the mask drops the flag bits above them in a packet header.
ScoChannel* ChannelOf(ULONG handle) {
    for (ULONG i = 0; i < Mode().channels; ++i)
        if (g_sco.channels[i].handle == (handle & 0x0FFF))
            return &g_sco.channels[i];
    return nullptr;
}

BtPacket* RingTake(ScoChannel& channel) {
    if (channel.count == 0)
        return nullptr;
    BtPacket* packet = channel.ring[channel.read];
    channel.ring[channel.read] = nullptr;
    channel.read = (channel.read + 1) % kScoRingSize;
    --channel.count;
    return packet;
}

VOID RingPut(ScoChannel& channel, BtPacket* packet) {
    channel.ring[channel.write] = packet;
    channel.write = (channel.write + 1) % kScoRingSize;
    ++channel.count;
    // Equal indexes after a put mean 32 packets in the ring. Taking one out at once leaves 31, so
    // that equal indexes otherwise stand for an empty ring.
    if (channel.write == channel.read)
        Bt_FreePacket(RingTake(channel));  // full: the oldest goes
}

// Also gives up the channel handles, so new handles must be written after this call, as
// Hci_ScoSetup does.
VOID EmptyRings() {
    for (ScoChannel& channel : g_sco.channels) {
        while (BtPacket* packet = RingTake(channel))
            Bt_FreePacket(packet);
        channel.read = channel.write = 0;
        channel.handle = kScoFreeHandle;
    }
    g_sco.partialFrames = 0;
    g_sco.missingFrames = 0;
    g_sco.resync = 0;
}

// The frame size comes from the current mode, so g_sco.mode must be set before a submit.
VOID SubmitIso(TransportRequest* request, ULONG frames) {
    request->offset = 0;
    request->length = Mode().frameSize;  // isochronous: the packet (frame) size
    request->actual = frames;            // isochronous: the packet count
    Bt_UsbSubmit(request);
}

// One isochronous-out transfer of ten SCO packets; the channels take turns.
VOID Transmit() {
    if (g_sco.idleOut == 0 || g_sco.stopping || g_sco.mode == 0)
        return;
    TransportRequest* request = g_sco.isoOut[g_sco.nextOut];
    g_sco.nextOut ^= 1;
    --g_sco.idleOut;
    const ScoMode& mode = Mode();
    ULONG dataBytes = mode.packetSize - kScoHeaderBytes;
    ULONG withData = 0;
    bool ringRanDry = false;
    UCHAR* out = request->data;
    // In mode 2 ten packets of 51 bytes make 510 bytes, exactly 30 frames of 17, and channels 0
    // and 1 get five packets each.
    for (ULONG k = 0; k < kScoPacketsPerFill; ++k) {
        ScoChannel& channel = g_sco.channels[k % mode.channels];
        BtPacket* packet = RingTake(channel);
        out[0] = static_cast<UCHAR>(channel.handle);
        out[1] = static_cast<UCHAR>((channel.handle >> 8) & 0x0F);
        out[2] = static_cast<UCHAR>(dataBytes);
        // A channel with an empty ring still sends a full packet of zeros, which keeps the frame
        // count and packet boundaries fixed.
        memset(out + kScoHeaderBytes, 0, dataBytes);
        if (packet != nullptr) {
            Hci_CopyPacketBytes(packet, out + kScoHeaderBytes, dataBytes);
            Bt_FreePacket(packet);
            ++withData;
        } else {
            ringRanDry = true;
        }
        out += mode.packetSize;
    }
    // A single dry ring makes this 0, which keeps Hci_ScoTransferComplete from refilling; the next
    // Hci_SendScoData starts the flow again.
    g_sco.lastFillData = ringRanDry ? 0 : withData;
    SubmitIso(request, kScoFramesPerTransfer);
}

// A SCO header that starts a packet of the current mode for one of its channels.
bool StartsPacket(const UCHAR* frame) {
    // The first frame holds the whole header, since the smallest frame has 9 bytes. The length
    // byte must fit too: 24 in mode 1, which is 27 less the header.
    return ChannelOf(zeq::ReadLe16(frame)) != nullptr &&
           frame[2] == Mode().packetSize - kScoHeaderBytes;
}

VOID Deliver(const UCHAR* packet) {
    Hci_DeliverSco(zeq::ReadLe16(packet) & 0x0FFF, packet + kScoHeaderBytes,
                   Mode().packetSize - kScoHeaderBytes);
}

// Silence for every channel per three frames that came without data.
VOID DeliverSilence() {
    const ScoMode& mode = Mode();
    // With 7 missing frames this delivers two rounds of silence and leaves 1 for later.
    for (; g_sco.missingFrames >= 3; g_sco.missingFrames -= 3)
        for (ULONG c = 0; c < mode.channels; ++c)
            Hci_DeliverSco(g_sco.channels[c].handle, g_sco.silence,
                           mode.packetSize - kScoHeaderBytes);
}

// Works on the good frames in order: first it completes the packet cut by the previous transfer,
// then it takes whole packets of three frames, then it keeps a cut packet at the end for the next
// call.
VOID Receive(TransportIsoRequest* request) {
    const ScoMode& mode = Mode();
    ULONG frames = request->actual < kIsoPacketFlags ? request->actual : kIsoPacketFlags;
    // The frames that carried data, in order.
    const UCHAR* good[kIsoPacketFlags];
    ULONG count = 0;
    for (ULONG i = 0; i < frames; ++i)
        if (request->packetGood[i])
            good[count++] = request->data + i * mode.frameSize;
    g_sco.missingFrames += frames - count;
    DeliverSilence();

    ULONG next = 0;
    if (g_sco.partialFrames != 0) {
        ULONG need = 3 - g_sco.partialFrames;
        // If too few good frames came to complete the kept packet, its frames are dropped and the
        // search for a header starts at the first good frame.
        if (count >= need) {
            for (ULONG f = 0; f < need; ++f)
                memcpy(g_sco.partial + (g_sco.partialFrames + f) * mode.frameSize, good[f],
                       mode.frameSize);
            Deliver(g_sco.partial);
            next = need;
        }
        g_sco.partialFrames = 0;
    }
    // next never exceeds count, so the unsigned difference cannot wrap.
    while (count - next > 2) {
        if (StartsPacket(good[next])) {
            UCHAR packet[kMaxPacketSize];
            for (ULONG f = 0; f < 3; ++f)
                memcpy(packet + f * mode.frameSize, good[next + f], mode.frameSize);
            Deliver(packet);
            next += 3;
        } else {
            // A frame that starts no packet is skipped singly until a header fits; it counts as
            // missing, so silence takes its place on a later call.
            ++g_sco.missingFrames;
            ++next;
        }
    }
    ULONG kept = 0;
    if (count > next && StartsPacket(good[next])) {
        kept = count - next;
        for (ULONG f = 0; f < kept; ++f)
            memcpy(g_sco.partial + f * mode.frameSize, good[next + f], mode.frameSize);
        g_sco.partialFrames = kept;
    }
    ULONG resubmitFrames = kScoFramesPerTransfer;
    if (kept != 0 && g_sco.resync == 0) {
        // End the next transfer on a packet boundary.
        g_sco.resync = kResyncTransfers;
        // With 1 frame kept, 32 are requested: 2 to finish the cut packet and 30 for ten whole
        // ones. The other in request is already in flight with its old length and will end off the
        // boundary as well; resync, still 1 at that completion, keeps it from being lengthened
        // too.
        resubmitFrames = kResyncFrames - kept;
    }
    if (g_sco.resync != 0)
        --g_sco.resync;
    if (!g_sco.stopping)
        SubmitIso(request, resubmitFrames);
}

bool IsOut(const TransportRequest* request) {
    return request == g_sco.isoOut[0] || request == g_sco.isoOut[1];
}

}  // namespace

ULONG Hci_ScoMode() { return g_sco.mode; }

BOOLEAN Hci_ScoAllocRequests() {
    for (ULONG i = 0; i < 2; ++i) {
        g_sco.isoIn[i] = Bt_UsbAllocRequest(kRequestIso, kHciIsoSize);
        g_sco.isoOut[i] = Bt_UsbAllocRequest(kRequestIso, kHciIsoSize);
        // Requests obtained before a failure stay in g_sco; nothing is released here.
        if (g_sco.isoIn[i] == nullptr || g_sco.isoOut[i] == nullptr)
            return FALSE;
        g_sco.isoIn[i]->type = kScoDataIn;
        g_sco.isoOut[i]->type = kScoDataOut;
    }
    g_sco.idleOut = 2;
    g_sco.nextOut = 0;
    return TRUE;
}

VOID Hci_ScoFreeRequests() {
    CStackLockScope lock;
    EmptyRings();
    // With mode 0 a later Hci_SendScoData just frees its packet, and the null requests make
    // Hci_ScoSetup return 1.
    g_sco.stopping = TRUE;
    g_sco.mode = 0;
    for (ULONG i = 0; i < 2; ++i) {
        Bt_UsbFreeRequest(g_sco.isoIn[i]);
        Bt_UsbFreeRequest(g_sco.isoOut[i]);
        g_sco.isoIn[i] = g_sco.isoOut[i] = nullptr;
    }
}

VOID Hci_SendScoData(ULONG handle, BtPacket* packet) {
    CStackLockScope lock;
    ScoChannel* channel = nullptr;
    if (!Hci_TransportStopped() && g_sco.mode != 0)
        channel = ChannelOf(handle);
    if (channel == nullptr) {
        Bt_FreePacket(packet);
        return;
    }
    RingPut(*channel, packet);
    Transmit();
}

ULONG Hci_ScoSetup(ULONG mode, const USHORT* handles) {
    if (mode >= kScoModes || g_sco.isoIn[0] == nullptr)
        return 1;
    ULONG previous;
    {
        CStackLockScope lock;
        g_sco.stopping = TRUE;
        EmptyRings();
        // g_sco.mode is still the old one here, so the channel count is read from the new row.
        // Mode 0 has no channels, so handles is not read then.
        for (ULONG i = 0; i < ScoModeTable[mode].channels; ++i)
            g_sco.channels[i].handle = handles[i] & 0x0FFF;
        previous = g_sco.mode;
    }
    // Transfers still in flight with the old mode's frames come back before the requests are
    // used again.
    if (previous != 0) {
        // The stack lock is released around the aborts because transfer completions run under it.
        // With stopping set, those completions submit nothing.
        Bt_UsbAbortPipe(kScoDataIn);
        Bt_UsbAbortPipe(kScoDataOut);
    }
    {
        CStackLockScope lock;
        g_sco.idleOut = 2;
        g_sco.mode = mode;
    }
    // On failure stopping remains set, so no transfer is started.
    if (!Bt_UsbSelectAlternate(ScoModeTable[mode].alternate)) {
        ZEQ_TRACE(kTag, "alternate setting %u not selected", ScoModeTable[mode].alternate);
        return 1;
    }
    if (mode == 0)
        return 0;
    CStackLockScope lock;
    memset(g_sco.silence, 0, sizeof(g_sco.silence));
    g_sco.stopping = FALSE;
    g_sco.lastFillData = 0;
    for (TransportRequest* request : g_sco.isoIn)
        SubmitIso(request, kScoFramesPerTransfer);
    // Puts both out requests in flight. With empty rings they carry zeros, and refills begin once
    // packets are queued.
    Transmit();
    Transmit();
    return 0;
}

VOID Hci_ScoTransferComplete(TransportRequest* request) {
    if (IsOut(request)) {
        ++g_sco.idleOut;
        // Refills without waiting for a sender only if the latest fill found a packet for each of
        // its ten places.
        if (g_sco.lastFillData != 0)
            Transmit();
    } else if (g_sco.mode != 0) {
        Receive(static_cast<TransportIsoRequest*>(request));
    }
}

VOID Hci_ScoTransferFailed(TransportRequest* request) {
    // The request just becomes available again; a later Hci_SendScoData can fill it.
    if (IsOut(request))
        ++g_sco.idleOut;
}
