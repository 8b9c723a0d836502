/*
 * Plays the USB host's side against a simulated adapter, so that tests can drive it in process.
 * Control and Write take their status from OnComplete, which has to run before the adapter's call
 * returns; posted reads finish through the same callback and are told apart by the ids in m_reads.
 * Data from a read is cut into blocks by TakeTransfer, and TakeHciBlock joins the data blocks into
 * packets, filling the queues that the Take methods and NextAcl empty. No incoming data can be
 * seen until KeepReading has posted the reads, which BringUp does after the second configuration.
 */
#include "sim/radio/tests/block_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/byteorder.h"

namespace zeq::radio::test {
namespace {

constexpr uint32_t kReadLength = 4101;  // the block layer's transfer size
constexpr size_t kChunk = 777;          // the driver's download chunk
constexpr size_t kMaxWrite = 1024;      // the block layer's largest write
constexpr uint8_t kFirst = 0x04;
constexpr uint8_t kLast = 0x08;
constexpr uint8_t kMark = 0x01;

// Removes the first match wherever it stands and leaves the rest in order, so a test can pick out
// one answer while others wait ahead of it.
template <class T>
std::optional<T> Take(std::deque<T>& queue, auto match) {
    const auto it = std::find_if(queue.begin(), queue.end(), match);
    if (it == queue.end()) {
        return std::nullopt;
    }
    T taken = std::move(*it);
    queue.erase(it);
    return taken;
}

Bytes operator+(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

Bytes EncodeBlock(uint8_t b0, uint8_t b1, std::span<const uint8_t> data) {
    Bytes block = {b0, b1};
    if (data.empty()) {
        block[1] |= 0x40;
    } else {
        // The length has one byte, so 256 is stored as 0 and TakeTransfer reads it back as 256.
        // Data must not exceed 256 bytes: 257 would be stored as 1.
        block.push_back(static_cast<uint8_t>(data.size()));
        block.insert(block.end(), data.begin(), data.end());
    }
    return block;
}

// A message of 600 bytes becomes blocks of 256, 256 and 88 with b0 of 0xC5, 0xC1 and 0xC9; one
// that fits a single block has both end bits, 0xCD. An empty message gives no block at all.
Bytes HciBlocks(std::span<const uint8_t> message) {
    Bytes out;
    for (size_t at = 0; at < message.size();) {
        const size_t n = std::min<size_t>(256, message.size() - at);
        const uint8_t b0 = static_cast<uint8_t>(kClassHci | kMark | (at == 0 ? kFirst : 0) |
                                                (at + n == message.size() ? kLast : 0));
        const Bytes block = EncodeBlock(b0, 0, message.subspan(at, n));
        out.insert(out.end(), block.begin(), block.end());
        at += n;
    }
    return out;
}

BlockHost::BlockHost(AirDevice& adapter, BtsnoopWriter* snoop) : m_adapter(adapter), m_snoop(snoop) {
    m_adapter.Attach(this);
}

// The destructor still calls the adapter, so the adapter must outlive this host.
BlockHost::~BlockHost() { m_adapter.Detach(); }

UsbStatus BlockHost::Control(const SetupPacket& setup, Bytes* answer) {
    // Cleared first, so that the status of an earlier transfer can't pass for this one's when the
    // adapter leaves it open.
    m_last.reset();
    m_adapter.Control(m_nextId++, setup, {});
    EXPECT_TRUE(m_last.has_value()) << "a control transfer left open";
    if (answer != nullptr) {
        *answer = m_answer;
    }
    return m_last.value_or(UsbStatus::kNoDevice);
}

Bytes BlockHost::Descriptor(uint8_t type, uint8_t index) {
    Bytes answer;
    // A standard GET_DESCRIPTOR request: the type fills the value's high byte and the index its
    // low byte, so type 3, index 1 asks for 0x0301.
    Control(SetupPacket{0x80, 6, static_cast<uint16_t>(type << 8 | index), 0, 255}, &answer);
    return answer;
}

UsbStatus BlockHost::SetConfiguration(uint16_t value) { return Control(SetupPacket{0x00, 9, value, 0, 0}); }

UsbStatus BlockHost::SwitchRequest() {
    return Control(SetupPacket{0x40, kBlockSwitchRequest, kBlockSwitchValue, 0, 0});
}

UsbStatus BlockHost::Write(std::span<const uint8_t> data) {
    m_last.reset();
    m_adapter.Out(m_nextId++, usb::kEpBlockOut, data);
    EXPECT_TRUE(m_last.has_value()) << "a bulk-out transfer left open";
    return m_last.value_or(UsbStatus::kNoDevice);
}

void BlockHost::WriteBlocks(std::span<const uint8_t> blocks) {
    EXPECT_EQ(Write(blocks), UsbStatus::kSuccess);
    // 128 bytes fill their last 64-byte packet and need an empty write to mark the end; 130 bytes
    // end in a short packet and need none. An empty write is its own end.
    if (!blocks.empty() && blocks.size() % 64 == 0) {
        EXPECT_EQ(Write({}), UsbStatus::kSuccess);
    }
}

void BlockHost::Download(std::span<const uint8_t> file) {
    for (size_t at = 0; at < file.size(); at += kChunk) {
        const std::span<const uint8_t> chunk = file.subspan(at, std::min(kChunk, file.size() - at));
        ASSERT_EQ(Write(chunk), UsbStatus::kSuccess);
        // A file of 1600 bytes goes out as 777, 777 and 46 bytes, then the empty write; one of
        // exactly 1554 bytes gets no empty write. A failed ASSERT_EQ returns from Download alone,
        // and BringUp carries on.
        if (chunk.size() < kChunk) {
            ASSERT_EQ(Write({}), UsbStatus::kSuccess);
        }
    }
}

bool BlockHost::BringUp() {
    if (SetConfiguration(kBlockLoaderConfiguration) != UsbStatus::kSuccess) {
        return false;
    }
    Download(BuildBlockFirmware());
    if (SetConfiguration(kBlockFirmwareConfiguration) != UsbStatus::kSuccess) {
        return false;
    }
    // The answers are looked for straight after each write, so the reads have to be posted before
    // the first request.
    KeepReading();
    const Bytes versionRequest = {0x03, 0x00, 0x00};
    WriteBlocks(HciBlocks(versionRequest));
    if (!TakeControl(4)) {
        return false;
    }
    // Two blocks of two header bytes: 0x20 in 0xED and 0x21 marks them as control, and 0x40 in
    // 0x5B and 0x42 says that no length byte follows.
    const Bytes open = {0xED, 0x5B, 0x21, 0x42};  // identity request; channel 2's open request
    WriteBlocks(open);
    // The answers are picked by kind, so the order in which they arrive doesn't matter.
    const auto identity = TakeControl(11);
    const auto opened = TakeControl(1);
    const auto credit = TakeControl(6);
    return identity && identity->data.size() == 35 && identity->data[0] == 0 && opened &&
           opened->Class() == kClassCh2 && credit && credit->Value() == 3;
}

void BlockHost::KeepReading() {
    m_reading = true;
    PostRead();
    PostRead();
}

void BlockHost::PostRead() {
    const uint32_t id = m_nextId++;
    // Recorded before In is called: if the read completed inside that call, OnComplete would
    // otherwise take its id for a control or bulk-out transfer.
    m_reads.push_back(id);
    m_adapter.In(id, usb::kEpBlockIn, kReadLength);
}

void BlockHost::OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) {
    const auto read = std::find(m_reads.begin(), m_reads.end(), id);
    if (read == m_reads.end()) {
        m_last = status;
        m_answer.assign(data.begin(), data.end());
        return;
    }
    m_reads.erase(read);
    if (status != UsbStatus::kSuccess) {
        return;  // a read that fails is not posted again
    }
    m_transfers.emplace_back(data.begin(), data.end());
    TakeTransfer(m_transfers.back());
    // Posted again only once the transfer has been taken apart. A read that completes at once
    // re-enters OnComplete, and its blocks would otherwise join m_message ahead of older ones.
    if (m_reading) {
        PostRead();
    }
}

// Blocks are taken in order while a whole header and its data fit the transfer.
void BlockHost::TakeTransfer(std::span<const uint8_t> t) {
    EXPECT_LE(t.size(), kMaxWrite) << "the adapter's transfers carry at most 1024 bytes";
    for (size_t at = 0; at < t.size();) {
        const size_t left = t.size() - at;
        // The size check keeps the second byte from being read past the end. A single leftover
        // byte counts as a three-byte header and fails the assertion below.
        const bool noLength = left >= 2 && (t[at + 1] & 0x40) != 0;
        const size_t header = noLength ? 2 : 3;
        ASSERT_GE(left, header) << "a block header cut short";
        ASSERT_EQ(t[at] & 0x03, kMark) << "block form: bits 0-1 are 01 in every block";
        const size_t length = noLength ? 0 : (t[at + 2] == 0 ? 256 : t[at + 2]);
        // Subtracting can't wrap, since the header is already known to fit. A failed assertion
        // drops the rest of the transfer, but blocks already taken stay queued.
        ASSERT_GE(left - header, length) << "a block runs past its transfer";
        HostBlock block{t[at], t[at + 1], Bytes(t.begin() + static_cast<ptrdiff_t>(at + header),
                                               t.begin() + static_cast<ptrdiff_t>(at + header + length))};
        at += header + length;
        if (block.IsControl()) {
            m_controls.push_back(std::move(block));
        } else {
            EXPECT_EQ(block.Class(), kClassHci) << "the adapter sends data on channel 4 alone";
            TakeHciBlock(std::move(block));
        }
    }
}

void BlockHost::TakeHciBlock(HostBlock block) {
    m_hciBlocks.push_back(block);
    EXPECT_EQ(block.b1, 0);
    // Catches both a first block in the middle of a message and a continuation with nothing before
    // it.
    EXPECT_EQ((block.b0 & kFirst) != 0, m_message.empty()) << "a message starts with its first block alone";
    m_message.insert(m_message.end(), block.data.begin(), block.data.end());
    if ((block.b0 & kLast) == 0) {
        return;
    }
    if (m_snoop != nullptr) {
        m_snoop->Write(m_message, true);
    }
    // The type octet is stripped, so byte 0 of a queued event is its event code, which TakeEvent
    // compares.
    Bytes packet(m_message.begin() + 1, m_message.end());
    const uint8_t type = m_message[0];
    // Cleared before the type is checked, so an unexpected type doesn't leave its bytes in front
    // of the next message.
    m_message.clear();
    ASSERT_TRUE(type == 4 || type == 2) << "type " << int{type};
    (type == 4 ? m_events : m_acl).push_back(std::move(packet));
}

std::optional<HostBlock> BlockHost::TakeControl(uint8_t kind) {
    return Take(m_controls, [kind](const HostBlock& b) { return b.Kind() == kind; });
}

void BlockHost::SendMessage(const Bytes& message) {
    // Only commands (1) and ACL data (2) are captured, and before sending, so that an answer
    // arriving during the write is recorded after its cause.
    if (m_snoop != nullptr && (message[0] == 1 || message[0] == 2)) {
        m_snoop->Write(message, false);
    }
    const Bytes blocks = HciBlocks(message);
    // As the block layer packs them: whole blocks into writes of at most 1024 bytes.
    Bytes write;
    for (size_t at = 0; at < blocks.size();) {
        // HciBlocks gives each block a length byte, so the header here is three bytes.
        const size_t size = 3 + (blocks[at + 2] == 0 ? 256 : blocks[at + 2]);
        // A full block takes 259 bytes, so three make 777 and a fourth would reach 1036. A message
        // of 1100 bytes therefore goes out as writes of 777 and 338 bytes.
        if (write.size() + size > kMaxWrite) {
            WriteBlocks(write);
            write.clear();
        }
        write.insert(write.end(), blocks.begin() + static_cast<ptrdiff_t>(at),
                     blocks.begin() + static_cast<ptrdiff_t>(at + size));
        at += size;
    }
    WriteBlocks(write);
}

// The opcode goes low byte first: 0x0C1A with the parameter 3 is sent as 01 1A 0C 01 03. The count
// is one byte, so at most 255 parameter bytes fit.
void BlockHost::Command(uint16_t opcode, const Bytes& params) {
    Bytes packet = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                    static_cast<uint8_t>(params.size())};
    packet.insert(packet.end(), params.begin(), params.end());
    SendMessage(Bytes{1} + packet);
}

void BlockHost::Acl(uint16_t handle, const Bytes& data) {
    Bytes packet(4);
    // The handle takes the low 12 bits, and 0x2000 sets the packet boundary flag for the start of
    // an L2CAP frame: handle 0x002A becomes the bytes 2A 20.
    WriteLe16(&packet[0], static_cast<uint16_t>(handle | 0x2000));
    WriteLe16(&packet[2], static_cast<uint16_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    SendMessage(Bytes{2} + packet);
}

std::optional<Bytes> BlockHost::TakeEvent(uint8_t code) {
    return Take(m_events, [code](const Bytes& e) { return e[0] == code; });
}

std::optional<Bytes> BlockHost::TakeCommandEvent(uint16_t opcode) {
    // Command Complete (0x0E) and Command Status (0x0F) both answer a command. The code is tested
    // first because other events need not hold an opcode.
    return Take(m_events, [opcode](const Bytes& e) { return (e[0] == 0x0E || e[0] == 0x0F) && EventOpcode(e) == opcode; });
}

// Doesn't wait or move the clock: nullopt means only that no ACL packet is queued now.
std::optional<Bytes> BlockHost::NextAcl() {
    if (m_acl.empty()) {
        return std::nullopt;
    }
    Bytes packet = std::move(m_acl.front());
    m_acl.pop_front();
    return packet;
}

}  // namespace zeq::radio::test
