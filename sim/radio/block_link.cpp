/*
 * Speaks the adapter's end of the block protocol between the bulk pipes and an HCI sink. Out()
 * gathers packets into a transfer, TakeTransfer() cuts it into blocks, and Block() sorts these
 * into control requests, HCI message parts and data of the other channels. Answers and HCI packets
 * for the host are encoded at once and wait in m_blocks, in order, until NextTransfer() packs them
 * into a bulk-in read. Input that breaks the rules is counted by Refuse() and dropped, while the
 * link itself stays up.
 */
#include "sim/radio/block_link.h"

#include <algorithm>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"
#include "platform/usb/adapter_descriptors.h"

namespace zeq::radio {
namespace {

const TraceTag kBlockLinkTrace("vradio.block");

// Byte 0
constexpr uint8_t kControlBit = 0x20;
constexpr uint8_t kDiscardBit = 0x10;
constexpr uint8_t kLastBit = 0x08;
constexpr uint8_t kFirstBit = 0x04;
constexpr uint8_t kMarkMask = 0x03;
constexpr uint8_t kMark = 0x01;
// Byte 1
constexpr uint8_t kNoLength = 0x40;

// Header classes (byte 0 >> 6).
constexpr uint8_t kClassHci = 3;

// Control kinds.
constexpr uint8_t kOpenConfirmation = 1;
constexpr uint8_t kOpenRequest = 2;
constexpr uint8_t kLinkReady = 4;
constexpr uint8_t kCreditGrant = 6;
constexpr uint8_t kIdentity = 11;
constexpr uint8_t kCreditValue = 3;  // 32 << 3: one block of 256 bytes

constexpr uint8_t kVersionRequest[] = {0x03, 0x00, 0x00};

// Channel number of a header class, for traces.
int ChannelOfClass(uint8_t cls) {
    constexpr int kChannels[4] = {2, 0, 1, 4};
    return kChannels[cls & 3];
}

}  // namespace

void BlockLink::Start(uint16_t release, const IdentityBlock& identity) {
    m_release = release;
    m_identity = identity;
    Reset();
}

// The release, the identity and the refusal count outlive a reset; answers still queued for the
// host do not.
void BlockLink::Reset() {
    m_channels = {};
    m_channels[kClassHci].open = true;  // the HCI channel needs no handshake
    m_transfer.clear();
    m_overrun = false;
    m_blocks.clear();
}

void BlockLink::Refuse(const std::string& why) {
    ++m_refusals;
    ZEQ_TRACE(kBlockLinkTrace, "refused: %s", why.c_str());
}

// ---- From the host

void BlockLink::Out(std::span<const uint8_t> data) {
    // The limit is tested before the bytes are stored, so m_transfer holds at most 4096 bytes.
    // After an overrun the flag stays set until the short packet, so that the tail of a dropped
    // transfer is not read as the start of a new one.
    if (!m_overrun && m_transfer.size() + data.size() > kBlockMaxHostTransfer) {
        Refuse("a bulk-out transfer of more than " + std::to_string(kBlockMaxHostTransfer) + " bytes");
        m_overrun = true;  // the rest of it goes as well
        m_transfer.clear();
    }
    if (!m_overrun) {
        m_transfer.insert(m_transfer.end(), data.begin(), data.end());
    }
    // A transfer of 128 bytes needs a zero-length write to end it; one of 130 bytes ends by
    // itself, since 130 % 64 is 2.
    if (data.empty() || data.size() % usb::kBlockPacketSize != 0) {  // a short packet ends the transfer
        if (!m_overrun) {
            TakeTransfer(m_transfer);
        }
        m_transfer.clear();
        m_overrun = false;
    }
}

void BlockLink::TakeTransfer(std::span<const uint8_t> t) {
    size_t at = 0;
    while (at < t.size()) {
        const size_t left = t.size() - at;
        if (left < 2 || (t[at] & kMarkMask) != kMark) {
            Refuse("no block header at byte " + std::to_string(at) + " of a " + std::to_string(t.size()) +
                   "-byte transfer");
            break;
        }
        const bool noLength = (t[at + 1] & kNoLength) != 0;
        const size_t header = noLength ? 2 : 3;
        // The third byte is read only when it is there: a block cut off after two bytes gets
        // length 0 here and is refused by the next check, because left (2) is below header (3).
        const size_t length = noLength || left < 3 ? 0 : (t[at + 2] == 0 ? kBlockMaxData : t[at + 2]);
        if (left < header || left - header < length) {
            Refuse("a block of " + std::to_string(length) + " bytes with " + std::to_string(left - std::min(left, header)) +
                   " left in its transfer");
            break;
        }
        Block(t[at], t[at + 1], t.subspan(at + header, length));
        at += header + length;
    }
    // Runs after a break as well, so blocks accepted before a malformed one still give their
    // credit back.
    GrantCredits();
}

void BlockLink::Block(uint8_t b0, uint8_t b1, std::span<const uint8_t> data) {
    const uint8_t cls = b0 >> 6;
    if ((b0 & kControlBit) != 0) {
        return Control(cls, b1 & 0x0F, (b1 >> 4) & 0x03);
    }
    if (cls == kClassHci) {
        return HciBlock(b0, data);
    }
    // Data of these channels is dropped, but credits are still kept: one block per channel and
    // transfer, with the flag cleared by GrantCredits() at the transfer's end.
    Channel& channel = m_channels[cls];
    if (!channel.open) {
        return Refuse("data on channel " + std::to_string(ChannelOfClass(cls)) + ", which is not open");
    }
    if (channel.blockTaken) {
        return Refuse("a second block on channel " + std::to_string(ChannelOfClass(cls)) + " without a credit");
    }
    channel.blockTaken = true;  // no service of this adapter takes the data of channels 0-2
}

void BlockLink::Control(uint8_t cls, uint8_t kind, uint8_t value) {
    if (kind == kOpenRequest && cls != kClassHci) {
        Channel& channel = m_channels[cls];
        // A repeated open starts the channel afresh. Clearing blockTaken matters here: the credit
        // queued below would otherwise be followed by a second one from GrantCredits(). For class
        // 1 the answers are 6D 01 01 00 (confirmation, status 0) and 6D 76 (credit, value 3).
        channel = {};
        channel.open = true;
        const uint8_t status = 0;
        QueueControl(cls, kOpenConfirmation, 0, {&status, 1});
        QueueControl(cls, kCreditGrant, kCreditValue);
        return;
    }
    if (kind == kIdentity && value == 1 && cls == kClassHci) {
        std::vector<uint8_t> data = {0};  // status: the identity follows
        data.insert(data.end(), m_identity.begin(), m_identity.end());
        QueueControl(cls, kIdentity, 1, data);
        return;
    }
    Refuse("control kind " + std::to_string(kind) + " (value " + std::to_string(value) + ") on channel " +
           std::to_string(ChannelOfClass(cls)));
}

// Channel 4's reassembly: a message starts with a first block and ends with a last one.
void BlockLink::HciBlock(uint8_t b0, std::span<const uint8_t> data) {
    Channel& c = m_channels[kClassHci];
    if ((b0 & kDiscardBit) != 0) {
        c.message.clear();
        c.inMessage = false;
        return;
    }
    if ((b0 & kFirstBit) != 0) {
        // The unfinished message is lost, but the new one is taken normally.
        if (c.inMessage) {
            Refuse("an HCI message cut off by the next one's first block");
        }
        c.message.clear();
        c.inMessage = true;
        c.broken = false;
    } else if (!c.inMessage) {
        return Refuse("an HCI block that neither starts nor continues a message");
    }
    // The broken mark holds until the next first block, so a short block after the oversized one
    // cannot make the message pass as whole; it is refused once, at its last block.
    if (c.message.size() + data.size() > kBlockMaxMessage) {
        c.broken = true;
    } else {
        c.message.insert(c.message.end(), data.begin(), data.end());
    }
    if ((b0 & kLastBit) == 0) {
        return;
    }
    c.inMessage = false;
    if (c.broken) {
        Refuse("an HCI message longer than " + std::to_string(kBlockMaxMessage) + " bytes");
    } else {
        Deliver(c.message);
    }
    c.message.clear();
}

void BlockLink::Deliver(std::span<const uint8_t> message) {
    // Caught before the sink sees it: type octet 3 would make it an SCO packet, too short for its
    // header. Release 0x0304 is answered with 03 00 04 00.
    if (std::ranges::equal(message, kVersionRequest)) {
        uint8_t version[4];
        WriteLe16(&version[0], static_cast<uint16_t>(m_release >> 8));    // major
        WriteLe16(&version[2], static_cast<uint16_t>(m_release & 0xFF));  // minor
        QueueControl(kClassHci, kLinkReady, 0, version);
        return;
    }
    if (message.empty() || !m_sink.HciFromHost(message)) {
        Refuse("a malformed HCI packet of " + std::to_string(message.size()) + " bytes");
    }
}

// A credit taken in a transfer is granted again once the transfer is read.
void BlockLink::GrantCredits() {
    // The HCI class gets no grant, since Block() hands its data on before blockTaken is touched.
    for (uint8_t cls = 0; cls < m_channels.size(); ++cls) {
        if (m_channels[cls].blockTaken) {
            m_channels[cls].blockTaken = false;
            QueueControl(cls, kCreditGrant, kCreditValue);
        }
    }
}

// ---- To the host

void BlockLink::QueueBlock(uint8_t b0, uint8_t b1, std::span<const uint8_t> data) {
    std::vector<uint8_t> block = {b0, static_cast<uint8_t>(b1 | (data.empty() ? kNoLength : 0))};
    if (!data.empty()) {
        block.push_back(static_cast<uint8_t>(data.size()));  // 256 is written as 0
        block.insert(block.end(), data.begin(), data.end());
    }
    // Each entry is one whole encoded block, which lets NextTransfer() fill a read without cutting
    // a block in two.
    m_blocks.push_back(std::move(block));
}

void BlockLink::QueueControl(uint8_t cls, uint8_t kind, uint8_t value, std::span<const uint8_t> data) {
    QueueBlock(static_cast<uint8_t>(cls << 6 | kControlBit | kFirstBit | kLastBit | kMark),
               static_cast<uint8_t>(value << 4 | kind), data);
}

void BlockLink::SendHci(std::span<const uint8_t> packet) {
    for (size_t at = 0; at < packet.size();) {
        // A 600-byte packet becomes blocks of 256, 256 and 88 bytes with first bytes C5, C1 and
        // C9; one that fits a single block has both marks, CD. An empty packet queues nothing.
        const size_t n = std::min(kBlockMaxData, packet.size() - at);
        const uint8_t b0 = static_cast<uint8_t>(kClassHci << 6 | kMark | (at == 0 ? kFirstBit : 0) |
                                                (at + n == packet.size() ? kLastBit : 0));
        QueueBlock(b0, 0, packet.subspan(at, n));
        at += n;
    }
}

std::optional<std::vector<uint8_t>> BlockLink::NextTransfer(uint32_t maxLength) {
    // Call it only while Waiting(), as front() needs a block. The longest block takes 259 bytes
    // with its header, so three of them (777 bytes) fit one transfer and a fourth would pass 1024.
    const size_t limit = std::min<size_t>(maxLength, kBlockMaxTransfer);
    // The block is removed even though it does not fit; left at the front, it would fail every
    // later read of that size too.
    if (m_blocks.front().size() > limit) {
        m_blocks.pop_front();
        return std::nullopt;
    }
    std::vector<uint8_t> transfer;
    while (!m_blocks.empty() && transfer.size() + m_blocks.front().size() <= limit) {
        transfer.insert(transfer.end(), m_blocks.front().begin(), m_blocks.front().end());
        m_blocks.pop_front();
    }
    return transfer;
}

}  // namespace zeq::radio
