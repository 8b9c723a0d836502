// The block layer's transmit path: one write filled from the channels in the order 3, 2, 0, 1, 4,
// messages cut into blocks of at most 256 bytes, the write never longer than 1024 bytes.
#include <cstring>

#include "drivers/blk/block_layer.h"

namespace blk {
namespace {

constexpr ULONG kOrder[] = {kBlockLinkChannel, 2, 0, 1, kBlockHciChannel};
constexpr ULONG kShortHeader = 2;
constexpr ULONG kLongHeader = 3;

// The bytes a write is filled into.
struct Write {
    PUCHAR buffer;
    ULONG size;
    ULONG at;
    BOOLEAN Fits(ULONG length) const { return at + length <= size; }
};

BOOLEAN Skipped(const Channel& c) { return !c.open || c.wanted || c.waitingForCredit || !c.hasData; }

// Raw link messages, oldest first, while they fit. TRUE when some are left.
BOOLEAN FillLink(Write& w) {
    IndexRing<kLinkMessages>& queue = g_layer.linkQueue;
    while (queue.count != 0) {
        const RawMessage& m = g_layer.link[queue.slot[queue.head]];
        if (!w.Fits(m.length)) {
            return TRUE;
        }
        std::memcpy(w.buffer + w.at, m.data, m.length);
        w.at += m.length;
        ULONG done = 0;
        queue.Pop(&done);
    }
    return FALSE;
}

// Channel 4's next message: the oldest transparent block; the one sent before returns to the pool.
BOOLEAN TakeTransparent(Channel& c) {
    ULONG index = 0;
    if (!g_layer.transparentQueue.Pop(&index)) {
        return FALSE;
    }
    if (g_layer.sending >= 0) {
        g_layer.transparentFree.Push(static_cast<ULONG>(g_layer.sending));
    }
    g_layer.sending = static_cast<LONG>(index);
    c.message = g_layer.transparent[index].data;
    c.left = g_layer.transparent[index].length;
    c.offset = 0;
    return TRUE;
}

// One block of the message being sent; FALSE when it does not fit the write.
BOOLEAN PutBlock(Write& w, ULONG channel, Channel& c) {
    ULONG length = c.left < kMaxBlockData ? c.left : kMaxBlockData;
    if (channel != kBlockHciChannel && length > c.credit) {
        length = c.credit;
    }
    const ULONG header = length == 0 ? kShortHeader : kLongHeader;
    if (!w.Fits(header + length)) {
        return FALSE;
    }
    const BOOLEAN last = length == c.left;
    PUCHAR p = w.buffer + w.at;
    p[0] = static_cast<UCHAR>(ClassOfChannel(channel) | kBlockFormBits | (c.offset == 0 ? kFirst : 0) |
                              (last ? kLast : 0));
    if (length == 0) {
        p[1] = kNoLength;
    } else {
        p[1] = 0;
        p[2] = static_cast<UCHAR>(length);  // 256 is written as 0
    }
    std::memcpy(p + header, c.message + c.offset, length);
    w.at += header + length;
    c.offset += length;
    c.left -= length;
    if (last) {
        c.message = nullptr;
    }
    if (channel != kBlockHciChannel) {
        c.credit = 0;
        c.waitingForCredit = TRUE;
    }
    return TRUE;
}

// Blocks of the channel's messages while they fit. TRUE when something is left for a later write.
// Channels 0-2 have no data source in this stack: they never have a message.
BOOLEAN FillChannel(Write& w, ULONG channel, Channel& c) {
    for (;;) {
        if (c.message == nullptr && (channel != kBlockHciChannel || !TakeTransparent(c))) {
            return FALSE;
        }
        if (c.waitingForCredit || !PutBlock(w, channel, c)) {
            return TRUE;
        }
    }
}

}  // namespace
}  // namespace blk

using namespace blk;

ULONG Block_DoTx(PUCHAR buffer, ULONG size) {
    if (!Receiving()) {
        return 0;
    }
    Write w{buffer, size < kMaxWrite ? size : kMaxWrite, 0};
    for (ULONG channel : kOrder) {
        Channel& c = g_layer.channel[channel];
        if (Skipped(c)) {
            continue;
        }
        const BOOLEAN left = channel == kBlockLinkChannel ? FillLink(w) : FillChannel(w, channel, c);
        if (!left) {
            c.hasData = FALSE;
            if (channel <= 2 && c.closing) {
                ChannelClosed(channel);
            }
        }
    }
    return w.at;
}
