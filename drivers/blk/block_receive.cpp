// The block layer's receive path: form detection, the older form's messages, control blocks and
// the reassembly of each channel's messages. Every received transfer is outside input: each
// block is read behind the check that its header and its data have arrived.
#include <cstring>

#include "drivers/blk/block_layer.h"
#include "platform/base/byteorder.h"

namespace blk {
namespace {

// Transfers of this size or more are not blocks of this protocol.
constexpr ULONG kMaxTransfer = 4096;
// In a transfer of at least this size, link-ready blocks go first while the version is awaited.
constexpr ULONG kLinkReadyFirstFrom = 7;
constexpr UCHAR kValueShift = 4;
constexpr UCHAR kValueMask = 0x03;
constexpr UCHAR kOlderChannel2 = 255;

// One block of a transfer, as the cursor found it.
struct Block {
    UCHAR flags;  // byte 0
    UCHAR kind;   // byte 1 of a control block: bits 0-3
    UCHAR value;  // byte 1 of a control block: bits 4-5
    const UCHAR* data;
    ULONG length;
};

// A bounded cursor over the blocks of one transfer.
class BlockCursor {
public:
    // A quiet cursor (a second look at the same transfer) counts no refusal.
    BlockCursor(const UCHAR* data, ULONG length, BOOLEAN quiet = FALSE)
        : m_data(data), m_length(length), m_quiet(quiet) {}
    // The next whole block; FALSE at the end or when a header or its data run past the transfer
    // (the remainder is dropped).
    BOOLEAN Next(Block* block) {
        const ULONG left = m_length - m_at;
        if (left == 0) {
            return FALSE;
        }
        if (left < 2) {
            return Truncated(left);
        }
        const UCHAR* p = m_data + m_at;
        ULONG header = 2;
        ULONG length = 0;
        if ((p[1] & kNoLength) == 0) {
            if (left < 3) {
                return Truncated(left);
            }
            header = 3;
            length = p[2] == 0 ? kMaxBlockData : p[2];
        }
        if (length > left - header) {
            return Truncated(left);
        }
        *block = {p[0], static_cast<UCHAR>(p[1] & kKindMask), static_cast<UCHAR>((p[1] >> kValueShift) & kValueMask),
                  p + header, length};
        m_at += header + length;
        return TRUE;
    }

private:
    BOOLEAN Truncated(ULONG left) {
        if (!m_quiet) {
            Refuse("block running past its transfer", left);
        }
        m_at = m_length;
        return FALSE;
    }

    const UCHAR* m_data;
    ULONG m_length;
    const BOOLEAN m_quiet;
    ULONG m_at = 0;
};

BOOLEAN OpenedStatus(UCHAR status) { return status == 0 || status == 2; }
BOOLEAN ClosedStatus(UCHAR status) { return status == 0 || status == 3; }

VOID OpenConfirmed(ULONG channel, UCHAR status) {
    const Channel& c = g_layer.channel[channel];
    if (OpenedStatus(status) && (!c.open || (channel <= 1 && !c.wanted))) {
        ChannelOpened(channel);
    }
}

VOID CloseConfirmed(ULONG channel, UCHAR status) {
    if (ClosedStatus(status)) {
        ChannelClosed(channel);
    }
}

VOID CreditReceived(ULONG channel) {
    g_layer.channel[channel].waitingForCredit = FALSE;
    StartWrite(channel);
}

VOID LinkReady() {
    g_layer.flags |= kBlockTakesChannel2Handshake;
    if (g_layer.state == BlockState::kWaitForVersion) {
        SetState(BlockState::kReady);
        ChannelOpened(kBlockLinkChannel);
    }
}

// Status octet, then the 34 bytes of the identity block.
VOID IdentityReceived(const Block& b) {
    if (b.value != 1) {
        return;
    }
    if (b.length < 1 || (b.data[0] == 0 && b.length < 1 + kBlockIdentitySize)) {
        Refuse("identity block", b.length);
        return;
    }
    if (b.data[0] == 0) {
        std::memcpy(g_layer.identity, b.data + 1, kBlockIdentitySize);
    } else {
        g_layer.identity[0] = 0xFF;
        g_layer.identity[1] = 0;
    }
}

VOID ControlBlock(const Block& b) {
    const ULONG channel = ChannelOfClass(b.flags);
    switch (b.kind) {
    case kOpenConfirmation:
    case kCloseConfirmation:
        if (b.length < 1) {
            Refuse("confirmation without status", b.length);
        } else if (b.kind == kOpenConfirmation) {
            OpenConfirmed(channel, b.data[0]);
        } else {
            CloseConfirmed(channel, b.data[0]);
        }
        break;
    case kLinkReady:
        LinkReady();
        break;
    case kCreditGrant:
        g_layer.channel[channel].credit = 32u << b.value;
        CreditReceived(channel);
        break;
    case kIdentityData:
        IdentityReceived(b);
        break;
    default:
        break;
    }
}

VOID Restart(Channel& c) {
    c.fill = 0;
    c.broken = FALSE;
}

// The message ends with its last block: channel 4's goes to the HCI layer, the others are not
// used by this stack. One that did not fit its buffer is dropped whole.
VOID MessageDone(ULONG channel, Channel& c) {
    if (c.broken) {
        Refuse("message longer than its buffer", c.fill);
    } else if (channel == kBlockHciChannel) {
        DeliverHciPacket(c.received, c.fill);
    }
    Restart(c);
}

VOID DataBlock(const Block& b) {
    const ULONG channel = ChannelOfClass(b.flags);
    Channel& c = g_layer.channel[channel];
    if (!c.open || (b.flags & kDiscard) != 0) {
        Restart(c);
        return;
    }
    if ((b.flags & kFirst) != 0) {
        Restart(c);
    } else if (c.fill == 0) {
        return;  // neither the first block nor a continuation
    }
    const ULONG room = g_layer.transferSize - c.fill;
    const ULONG take = b.length <= room ? b.length : room;
    if (take < b.length) {
        c.broken = TRUE;
    }
    std::memcpy(c.received + c.fill, b.data, take);
    c.fill += take;
    if ((b.flags & kLast) != 0) {
        MessageDone(channel, c);
    }
}

BOOLEAN IsLinkReady(const Block& b) { return (b.flags & kControl) != 0 && b.kind == kLinkReady; }

VOID RxComplete(const UCHAR* data, ULONG length) {
    if (length >= kMaxTransfer) {
        Refuse("oversized transfer", length);
        return;
    }
    Block b{};
    BOOLEAN linkReadyDone = FALSE;
    if (g_layer.state == BlockState::kWaitForVersion && length >= kLinkReadyFirstFrom) {
        for (BlockCursor early(data, length, TRUE); early.Next(&b);) {
            if (IsLinkReady(b)) {
                ControlBlock(b);
                linkReadyDone = TRUE;
            }
        }
    }
    for (BlockCursor cursor(data, length); cursor.Next(&b) && Receiving();) {
        if ((b.flags & kControl) == 0) {
            DataBlock(b);
        } else if (!(linkReadyDone && IsLinkReady(b))) {
            ControlBlock(b);
        }
    }
}

// The older form: one message per transfer.
VOID OlderControl(const UCHAR* data, ULONG length) {
    if (length < 4) {
        Refuse("short control message", length);
        return;
    }
    ULONG channel = 0;
    if (data[1] <= 1) {
        channel = data[1];
    } else if (data[1] == kOlderChannel2) {
        channel = 2;
    } else {
        return;
    }
    switch (data[2]) {
    case kOpenConfirmation:
        OpenConfirmed(channel, data[3]);
        break;
    case kCloseConfirmation:
        CloseConfirmed(channel, data[3]);
        break;
    case kCreditGrant:
        CreditReceived(channel);
        break;
    default:
        break;
    }
}

// The version answer on channel 4: the adapter takes channel 2's handshake from version 3.3 on.
VOID OlderVersionAnswer(const UCHAR* data, ULONG length) {
    if (g_layer.state != BlockState::kWaitForVersion || length <= 9 || (data[0] & 0xE0) != 0xC0 || data[1] != 3 ||
        (data[4] == 0xFF && data[5] == 0xFF)) {
        return;
    }
    const USHORT major = zeq::ReadLe16(data + 6);
    const USHORT minor = zeq::ReadLe16(data + 8);
    if (major > 3 || (major == 3 && minor > 2)) {
        g_layer.flags |= kBlockTakesChannel2Handshake;
    } else {
        g_layer.flags &= ~kBlockTakesChannel2Handshake;
    }
    SetState(BlockState::kReady);
    ChannelOpened(kBlockLinkChannel);
}

VOID OlderMessage(const UCHAR* data, ULONG length) {
    if ((data[0] & kControl) != 0) {
        OlderControl(data, length);
    } else {
        OlderVersionAnswer(data, length);
    }
}

}  // namespace
}  // namespace blk

using namespace blk;

VOID Block_RxData(const UCHAR* data, ULONG length) {
    if (!Receiving() || length == 0) {
        return;
    }
    if ((g_layer.flags & (kBlockOlderForm | kBlockBlockForm)) == 0) {
        g_layer.flags |= (data[0] & kFormMask) == kBlockFormBits ? kBlockBlockForm : kBlockOlderForm;
    }
    if ((g_layer.flags & kBlockOlderForm) != 0) {
        OlderMessage(data, length);
    } else {
        RxComplete(data, length);
    }
}
