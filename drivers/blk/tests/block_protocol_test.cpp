// The block protocol over a byte pipe of the test's: bring-up with the version request, link
// ready or the older form's version answer; segmentation and packing of writes; reassembly with
// its discard, first and last bits; control blocks; sends refused; a hard error.
#include <gtest/gtest.h>

#include "drivers/blk/block_device.h"
#include "drivers/blk/block_hci_link.h"
#include "drivers/blk/block_protocol.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/tests/hci_fixture.h"
#include "drivers/stack/tests/sender_thread.h"
#include "os/StackLock.h"
#include "platform/kernel/testing.h"

namespace zeq::stack::test {
namespace {

// The device under the block layer: writes complete at once (unless held), opens answer as set.
class FakePipe final : public CBlockPipe {
public:
    // The event and receive callbacks are dropped: the tests call Block_RxData and
    // Block_EventHandler themselves. The fill callback is kept even when openStatus is a failure.
    NTSTATUS Open(ULONG readLength, BlockTxFill fill, BlockEventCallback, BlockReceiveCallback) override {
        ++opens;
        this->readLength = readLength;
        m_fill = fill;
        return openStatus;
    }
    VOID Close() override {
        ++closes;
        m_fill = nullptr;
    }
    VOID StartWrite() override {
        // A call made while a write is in flight, or from within the loop below, returns here; the
        // data it announces is picked up by a later Fill.
        if (m_inFlight || m_fill == nullptr) {
            return;
        }
        m_inFlight = true;
        UCHAR buffer[2048];
        while (ULONG n = Fill(buffer)) {
            writes.emplace_back(buffer, buffer + n);
            // Left with m_inFlight still true, which blocks further writes until CompleteWrite.
            if (holdWrites) {
                return;
            }
        }
        m_inFlight = false;
    }
    VOID PostRead(ULONG) override { ++reads; }
    // Packed as CBlockUsb::Query packs it: product 0x0002 in the low half, release 0x0100 in the
    // high half.
    BlockDeviceInfo Query() override { return {0x01000002, selfPowered}; }

    // The write in flight is done: the next one starts.
    void CompleteWrite() {
        m_inFlight = false;
        StartWrite();
    }

    NTSTATUS openStatus = STATUS_SUCCESS;
    BOOLEAN selfPowered = FALSE;
    bool holdWrites = false;
    int opens = 0, closes = 0, reads = 0;
    ULONG readLength = 0;
    std::vector<Bytes> writes;

private:
    ULONG Fill(PUCHAR buffer) {
        CStackLockScope locked;
        return m_fill(buffer, 1024);
    }

    BlockTxFill m_fill = nullptr;
    bool m_inFlight = false;
};

// A block as the adapter sends it.
Bytes DataBlock(UCHAR classBits, UCHAR flags, const Bytes& data) {
    // The length is one byte, so 256 bytes of data are written as 0. No data at all is a different
    // form: bit 0x40 is set in the second byte and the length byte is absent, as in 0xCD 0x40 for
    // an empty message on channel 4.
    Bytes b{static_cast<UCHAR>(classBits | flags | 0x01), 0, static_cast<UCHAR>(data.size())};
    if (data.empty()) {
        b = {static_cast<UCHAR>(classBits | flags | 0x01), 0x40};
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
// The kind takes the low four bits of the second byte and the value the bits from 0x10 up. Values
// 0 to 3 fit; 4 would fall on 0x40, the mark for no length byte. Channel 2, kind 6, value 3
// without data gives 0x2D 0x76.
Bytes Control(UCHAR classBits, UCHAR kind, UCHAR value, const Bytes& data = {}) {
    const UCHAR byte1 = static_cast<UCHAR>(kind | value << 4 | (data.empty() ? 0x40 : 0));
    Bytes b{static_cast<UCHAR>(classBits | 0x20 | 0x0C | 0x01), byte1};
    if (!data.empty()) {
        b.push_back(static_cast<UCHAR>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}
// The class bits do not follow the channel numbers: channel 2 has 0x00, channel 0 has 0x40 and
// channel 4 has 0xC0.
constexpr UCHAR kHci = 0xC0, kCh2 = 0x00, kCh0 = 0x40;
constexpr UCHAR kFirst = 0x04, kLast = 0x08, kDiscard = 0x10;
const Bytes kLinkReady = Control(kHci, 4, 0);

// Channel 4's messages, put together again from writes of blocks; every block checked on the way.
std::vector<Bytes> Messages(const std::vector<Bytes>& writes) {
    std::vector<Bytes> messages;
    // Kept across writes, because a message may begin in one write and end in the next.
    Bytes current;
    for (const Bytes& w : writes) {
        EXPECT_LE(w.size(), 1024u);
        for (size_t at = 0; at < w.size();) {
            const UCHAR flags = w[at];
            EXPECT_EQ(flags & 0x03, 0x01);
            if ((flags & 0xC0) != kHci || (flags & 0x20) != 0) {
                ADD_FAILURE() << "not a data block of channel 4 at " << at;
                // Positions are found by adding up data block lengths, so parsing cannot go on
                // past another kind of block.
                return messages;
            }
            const size_t header = (w[at + 1] & 0x40) != 0 ? 2 : 3;
            const size_t length = header == 2 ? 0 : (w[at + 2] == 0 ? 256 : w[at + 2]);
            // An empty current means that the last message was ended or none began: just then the
            // block must carry the first bit, otherwise it must not.
            EXPECT_EQ((flags & kFirst) != 0, current.empty()) << "first bit at " << at;
            current.insert(current.end(), w.begin() + at + header, w.begin() + at + header + length);
            if ((flags & kLast) != 0) {
                messages.push_back(current);
                current.clear();
            }
            at += header + length;
        }
    }
    return messages;
}

class BlockProtocolTest : public HciTest {
protected:
    void SetUp() override {
        HciTest::SetUp();
        ASSERT_TRUE(Block_RegisterDevice(&m_pipe));
    }
    void TearDown() override {
        Block_Exit();
        Block_UnregisterDevice(&m_pipe);
        HciTest::TearDown();
    }

    void Receive(const Bytes& transfer) {
        // One call stands for one USB transfer; the lock is held as CBlockUsb::ReadDone holds it.
        CStackLockScope locked;
        Block_RxData(transfer.data(), static_cast<ULONG>(transfer.size()));
    }
    // Init until the version request went out.
    void Init() {
        // A fatal assertion in a helper leaves just the helper, so a test goes on after a failed
        // Init or Ready.
        ASSERT_EQ(Block_Init(0, 0, kBlockTransferSize), 1u);
        ASSERT_EQ(Block_DeviceState(), BlockState::kWaitForVersion);
        // A data block on channel 4 that is first and last at once (0xC0 | 0x01 | 0x04 | 0x08 =
        // 0xCD), with 3 bytes of data.
        ASSERT_EQ(m_pipe.writes, (std::vector<Bytes>{{0xCD, 0x00, 0x03, 0x03, 0x00, 0x00}}));
        m_pipe.writes.clear();
    }
    // Init and the adapter's link ready: the link and the channels open.
    void Ready() {
        Init();
        Receive(kLinkReady);
        ASSERT_EQ(Block_DeviceState(), BlockState::kReady);
        Receive(Control(kCh2, 1, 0, {0}));  // channel 2's open confirmation
        m_pipe.writes.clear();
    }
    // Joins the writes, so that a test can compare bytes without depending on how blocks were
    // spread over writes.
    Bytes Sent() const {
        Bytes all;
        for (const Bytes& w : m_pipe.writes) {
            all.insert(all.end(), w.begin(), w.end());
        }
        return all;
    }
    // Every packet of the receive list to the HCI layer's recorders.
    void RunList() {
        while (Block_RunReceiveList() != 0) {
        }
    }

    FakePipe m_pipe;
};

TEST_F(BlockProtocolTest, BringUpOpensTheDeviceAndTheLinkAfterLinkReady) {
    Init();
    EXPECT_EQ(m_pipe.opens, 1);
    EXPECT_EQ(m_pipe.reads, 2);
    EXPECT_EQ(m_pipe.readLength, kBlockTransferSize);
    EXPECT_TRUE(Block_Channel(kBlockHciChannel).open);
    // 0xFF in the first byte means that no identity block is held.
    EXPECT_EQ(Block_Identity()[0], 0xFF);

    Receive(kLinkReady);
    EXPECT_EQ(Block_DeviceState(), BlockState::kReady);
    EXPECT_EQ(Block_AdapterFlags(), kBlockTakesChannel2Handshake | kBlockBlockForm);
    // 0x5B is kind 11 with value 1 and no length byte (0x0B | 0x10 | 0x40); the identity answers
    // below carry the same kind and value.
    EXPECT_EQ(Sent(), (Bytes{0xED, 0x5B, 0x21, 0x42})) << "identity request, then channel 2's open message";
    // The closing flag is set here while the open message waits for its confirmation.
    EXPECT_TRUE(Block_Channel(2).closing);
    Receive(Control(kCh2, 1, 0, {0}));
    EXPECT_TRUE(Block_Channel(2).open);
    EXPECT_FALSE(Block_Channel(2).closing);

    Bytes identity(34);
    for (UCHAR i = 0; i < 34; ++i) {
        identity[i] = i;
    }
    Bytes answer{0};
    answer.insert(answer.end(), identity.begin(), identity.end());
    // An answer needs the status byte and 34 bytes after it; three bytes are counted as refused
    // and leave the identity as it was.
    Receive(Control(kHci, 11, 1, {0, 1, 2}));  // short: refused
    EXPECT_EQ(Block_RefusedCount(), 1u);
    EXPECT_EQ(Block_Identity()[0], 0xFF);
    Receive(Control(kHci, 11, 1, answer));
    EXPECT_EQ(Bytes(Block_Identity(), Block_Identity() + 34), identity);
    Receive(Control(kHci, 11, 1, {5}));  // any other status: none
    EXPECT_EQ(Block_Identity()[0], 0xFF);
    // The stored identity had 1 in this byte, so 0 shows that the old block was wiped and not just
    // marked.
    EXPECT_EQ(Block_Identity()[1], 0);
}

TEST_F(BlockProtocolTest, LinkReadyGoesFirstInALongerTransfer) {
    Init();
    // An HCI event in front of link ready in one transfer: channel 4 is open, so it arrives;
    // the link is up before the rest is read.
    Receive(Cat({DataBlock(kHci, kFirst | kLast, {0x04, 0x05, 0x00}), kLinkReady}));
    EXPECT_EQ(Block_DeviceState(), BlockState::kReady);
    EXPECT_TRUE(Block_Channel(kBlockLinkChannel).open);
}

TEST_F(BlockProtocolTest, AnAdapterOfTheOlderFormIsKnownByItsFirstTransferAndItsVersionAnswer) {
    struct Case {
        const char* what;
        // Bytes 6 and 8, counted from 0, are the two numbers in the row's name, 3 and 2 for 3.2. A
        // wrong byte 1, 0xFF in bytes 4 and 5 or a missing last byte makes the answer count for
        // nothing.
        Bytes answer;
        BlockState state;
        ULONG handshake;
        Bytes sent;  // on the link after the answer
    };
    const Case cases[] = {
        {"3.3", {0xC0, 3, 0, 0, 1, 0, 3, 0, 3, 0}, BlockState::kReady, kBlockTakesChannel2Handshake,
         {0xED, 0x5B, 0x20, 0xFF, 0x02}},
        {"4.0", {0xC0, 3, 0, 0, 1, 0, 4, 0, 0, 0}, BlockState::kReady, kBlockTakesChannel2Handshake,
         {0xED, 0x5B, 0x20, 0xFF, 0x02}},
        {"3.2", {0xC0, 3, 0, 0, 1, 0, 3, 0, 2, 0}, BlockState::kReady, 0, {0xED, 0x5B}},
        {"no version", {0xC0, 3, 0, 0, 0xFF, 0xFF, 3, 0, 3, 0}, BlockState::kWaitForVersion, 0, {}},
        {"9 bytes", {0xC0, 3, 0, 0, 1, 0, 3, 0, 3}, BlockState::kWaitForVersion, 0, {}},
        {"not 3", {0xC0, 2, 0, 0, 1, 0, 3, 0, 3, 0}, BlockState::kWaitForVersion, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Init();
        Receive(c.answer);
        // Holds in the refused rows too: the form is learned from the transfer itself, whether or
        // not the version is accepted.
        EXPECT_EQ(Block_AdapterFlags() & kBlockOlderForm, kBlockOlderForm);
        EXPECT_EQ(Block_DeviceState(), c.state);
        if (c.state == BlockState::kReady) {
            EXPECT_EQ(Block_AdapterFlags() & kBlockTakesChannel2Handshake, c.handshake);
            // Without the handshake channel 2 opens with the link; with it the channel stays shut
            // until the confirmation sent below.
            EXPECT_EQ(Block_Channel(2).open, c.handshake == 0) << "opened at once without the handshake";
        }
        EXPECT_EQ(Sent(), c.sent);
        if (c.handshake != 0) {
            Receive({0x20, 0xFF, 1, 0});  // older form: open confirmation of channel 2
            EXPECT_TRUE(Block_Channel(2).open);
        }
        Block_Exit();
        m_pipe.writes.clear();
    }
}

TEST_F(BlockProtocolTest, MessagesAreCutIntoBlocksOfAtMost256Bytes) {
    Ready();
    Bytes packet(300);
    for (size_t i = 0; i < packet.size(); ++i) {
        packet[i] = static_cast<UCHAR>(i);
    }
    ASSERT_EQ(Block_SendTransparent(packet.data(), 300), 0u);
    ASSERT_EQ(m_pipe.writes.size(), 1u);
    const Bytes& w = m_pipe.writes[0];
    ASSERT_EQ(w.size(), 3 + 256 + 3 + 44u);
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 3), (Bytes{0xC5, 0x00, 0x00})) << "first block, length byte 0 for 256";
    EXPECT_EQ(Bytes(w.begin() + 259, w.begin() + 262), (Bytes{0xC9, 0x00, 44})) << "last block";
    EXPECT_EQ(Messages(m_pipe.writes), (std::vector<Bytes>{packet}));

    m_pipe.writes.clear();
    ASSERT_EQ(Block_SendTransparent(packet.data(), 0), 0u);
    EXPECT_EQ(m_pipe.writes, (std::vector<Bytes>{{0xCD, 0x40}})) << "an empty message: no length byte";
}

TEST_F(BlockProtocolTest, WritesArePackedUpTo1024BytesAndABlockThatDoesNotFitWaits) {
    Ready();
    m_pipe.holdWrites = true;
    std::vector<Bytes> packets{Bytes(4, 0xFF)};  // goes out alone and keeps the write in flight
    ASSERT_EQ(Block_SendTransparent(packets[0].data(), 4), 0u);
    for (UCHAR n = 0; n < 5; ++n) {
        packets.push_back(Bytes(300, n));
        ASSERT_EQ(Block_SendTransparent(packets.back().data(), 300), 0u);
    }
    ASSERT_EQ(m_pipe.writes.size(), 1u) << "one write in flight";
    // The third completion finds nothing to send and leaves the pipe idle.
    for (int i = 0; i < 3; ++i) {
        m_pipe.CompleteWrite();
    }
    ASSERT_EQ(m_pipe.writes.size(), 3u);
    // Three packets take 918 of 1024 bytes. The next block needs 259 and is not shortened to the
    // 106 left.
    EXPECT_EQ(m_pipe.writes[1].size(), 3 * 306u) << "the fourth packet's first block would not fit";
    EXPECT_EQ(m_pipe.writes[2].size(), 2 * 306u);
    EXPECT_EQ(Messages(m_pipe.writes), packets);
}

TEST_F(BlockProtocolTest, SendsAreRefusedWhenTooLongClosedOrOutOfBlocks) {
    Bytes packet(2049, 1);
    EXPECT_EQ(Block_SendTransparent(packet.data(), 10), 1u) << "channel 4 not open";
    Ready();
    EXPECT_EQ(Block_SendTransparent(packet.data(), 2049), 1u);
    // The longest length taken: 8 blocks of 259 bytes, spread over three writes of 3, 3 and 2
    // blocks.
    EXPECT_EQ(Block_SendTransparent(packet.data(), 2048), 0u);
    m_pipe.holdWrites = true;
    m_pipe.writes.clear();
    ULONG taken = 0;
    while (Block_SendTransparent(packet.data(), 2048) == 0 && taken < 100) {
        ++taken;
    }
    // The block of the earlier 2048-byte packet went back to the pool when the first of these was
    // taken for sending, so the count starts from a full pool.
    EXPECT_EQ(taken, kBlockTransparentBlocks) << "the one in the write in flight and 49 waiting";
    EXPECT_EQ(Block_TestModeSend(packet.data(), 4), 1u) << "not in test mode: dropped";
}

TEST_F(BlockProtocolTest, AFailedSendEndsThePendingCommandOnlyWhenItIsACommand) {
    struct Case {
        UCHAR type;
        ULONG status;  // of the pending command afterwards
    };
    for (const Case& c : {Case{1, kHciStatusNoAnswer}, Case{2, 0xAA}, Case{3, 0xAA}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // 0xAA is a value of the test's own: finding it again shows that the status was not
        // written.
        ULONG status = 0xAA;
        Hci_SetPendingCommand(nullptr, &status, 0x0C03);
        const Bytes packet{c.type, 0x03, 0x0C, 0x00};
        EXPECT_EQ(Block_HciSend(packet.data(), 4), 1u) << "channel 4 is closed";
        EXPECT_EQ(status, c.status);
        // The pending command points at a local of this loop, so it is withdrawn before the
        // variable goes.
        Hci_ForgetPendingCommand(&status);
    }
}

TEST_F(BlockProtocolTest, ScoPacketsGoOutWithTheirHeaderAndTheDescriptorIsFreed) {
    Ready();
    static const UCHAR kVoice[] = {0x11, 0x22, 0x33};
    BtPacket* packet = Bt_AllocPacket();
    ASSERT_NE(packet, nullptr);
    packet->first = {3, kVoice};
    Block_SendSco(0x0123, packet);
    // The message has 7 bytes: the type 3, handle 0x0123 low byte first, the data length 3 and the
    // three voice bytes.
    EXPECT_EQ(m_pipe.writes, (std::vector<Bytes>{{0xCD, 0x00, 7, 0x03, 0x23, 0x01, 3, 0x11, 0x22, 0x33}}));
}

TEST_F(BlockProtocolTest, TheStacksTransportTableCarriesEveryPacketOnChannel4) {
    const HciLinkOps& link = kBlockHciLink;
    ASSERT_EQ(link.init(kBlockTransferSize), 1u);
    Receive(kLinkReady);
    m_pipe.writes.clear();
    static const UCHAR kData[] = {0xA1, 0xA2};
    BtPacket* packet = Bt_AllocPacket();
    ASSERT_NE(packet, nullptr);
    packet->first = {2, kData};
    EXPECT_EQ(link.sendAcl(0x0ABC, 2, 0, packet), kHciSent);
    const Bytes command{1, 0x03, 0x0C, 0};
    EXPECT_EQ(link.sendCommand(command.data(), 4), kHciSent);
    // The handle goes out low byte first with 2 in bits 12 and 13: 0x0ABC | 0x2000 is 0x2ABC,
    // hence 0xBC 0x2A. The two-byte data length 2, 0 follows.
    EXPECT_EQ(Messages(m_pipe.writes), (std::vector<Bytes>{{2, 0xBC, 0x2A, 2, 0, 0xA1, 0xA2}, command}));

    m_pipe.holdWrites = true;  // the pool runs dry: the caller keeps its packet
    const Bytes full(2048, 0);
    while (Block_SendTransparent(full.data(), 2048) == 0) {
    }
    packet = Bt_AllocPacket();
    packet->first = {2, kData};
    EXPECT_EQ(link.sendAcl(1, 2, 0, packet), kHciSendBusy);
    Bt_FreePacket(packet);
    link.exit();
}

struct ReassemblyCase {
    const char* what;
    std::vector<Bytes> transfers;
    std::vector<Bytes> events;  // what reaches the HCI layer (event code, length, parameters)
    ULONG refused;
};

// Names a failing row by its text; gtest would otherwise print the row's raw bytes.
void PrintTo(const ReassemblyCase& c, std::ostream* out) { *out << c.what; }

class BlockReassemblyTest : public BlockProtocolTest, public ::testing::WithParamInterface<ReassemblyCase> {};

// The result is 3 bytes longer than the parameters: packet type 0x04, event code and length come
// first. kEvent's 200 parameters thus make 203 bytes, the end used when it is cut up below.
Bytes Event(UCHAR code, UCHAR fillByte, size_t parameters) {
    Bytes e{0x04, code, static_cast<UCHAR>(parameters)};
    e.insert(e.end(), parameters, fillByte);
    return e;
}
Bytes Part(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }
// Drops the packet type, which the HCI layer's recorder does not get.
Bytes Tail(const Bytes& b) { return Bytes(b.begin() + 1, b.end()); }

const Bytes kEvent = Event(0x05, 0xE5, 200);
// 4101 bytes fit the buffer; these blocks make a message of 17 x 256 = 4352 bytes.
std::vector<Bytes> Oversized() {
    std::vector<Bytes> t;
    // One first block, 15 in the middle and one last. The table expects a single refusal for the
    // whole message, not one for each block too many.
    for (int i = 0; i < 17; ++i) {
        t.push_back(DataBlock(kHci, i == 0 ? kFirst : (i == 16 ? kLast : 0), Bytes(256, 0x04)));
    }
    return t;
}

TEST_P(BlockReassemblyTest, BlocksBecomePacketsOfTheHciLayer) {
    const ReassemblyCase& c = GetParam();
    Ready();
    for (const Bytes& t : c.transfers) {
        Receive(t);
    }
    // Events other than command answers are handed over from the receive list, so it is run before
    // the comparison.
    RunList();
    std::vector<Bytes> expected;
    for (const Bytes& e : c.events) {
        expected.push_back(Tail(e));
    }
    EXPECT_EQ(Seen().events, expected);
    EXPECT_EQ(Block_RefusedCount(), c.refused);
}

// A continuation without its start, a discarded block or a channel that is closed or unused is
// dropped without counting, while a message, block or transfer of a bad length counts once. In the
// cut row the transfer holds a whole block of 206 bytes and 100 bytes of a second one; the whole
// one arrives. In the 4096-byte row (206 + 3890) even the whole block in front is lost.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockReassemblyTest,
    ::testing::Values(
        ReassemblyCase{"one block", {DataBlock(kHci, kFirst | kLast, kEvent)}, {kEvent}, 0},
        ReassemblyCase{"three blocks in two transfers",
                       {Cat({DataBlock(kHci, kFirst, Part(kEvent, 0, 50)), DataBlock(kHci, 0, Part(kEvent, 50, 150))}),
                        DataBlock(kHci, kLast, Part(kEvent, 150, 203))},
                       {kEvent},
                       0},
        ReassemblyCase{"a discarded block restarts; the next must be a first block",
                       {DataBlock(kHci, kFirst, Part(kEvent, 0, 50)), DataBlock(kHci, kDiscard, Part(kEvent, 50, 100)),
                        DataBlock(kHci, kLast, Part(kEvent, 150, 203)), DataBlock(kHci, kFirst | kLast, kEvent)},
                       {kEvent},
                       0},
        ReassemblyCase{"a continuation without its first block",
                       {DataBlock(kHci, 0, Part(kEvent, 0, 50)), DataBlock(kHci, kLast, Part(kEvent, 50, 203))},
                       {},
                       0},
        ReassemblyCase{"a message longer than its buffer is dropped at its last block", Oversized(), {}, 1},
        ReassemblyCase{"channel 0 is not open", {DataBlock(kCh0, kFirst | kLast, kEvent)}, {}, 0},
        ReassemblyCase{"channel 2's data is not used", {DataBlock(kCh2, kFirst | kLast, kEvent)}, {}, 0},
        ReassemblyCase{"a length that runs past the transfer drops the rest",
                       {Cat({DataBlock(kHci, kFirst | kLast, kEvent), Part(DataBlock(kHci, kFirst | kLast, kEvent), 0, 100)})},
                       {kEvent},
                       1},
        ReassemblyCase{"a transfer of 4096 bytes is ignored",
                       {Cat({DataBlock(kHci, kFirst | kLast, kEvent), Bytes(4096 - 206, 0x41)})},
                       {},
                       1}));

TEST_F(BlockProtocolTest, CommandAnswersReachTheHciLayerAtOnce) {
    Ready();
    const Bytes complete{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    Receive(DataBlock(kHci, kFirst | kLast, complete));
    // RunList is not called here: the event must be recorded by the time Receive returns.
    EXPECT_EQ(Seen().events, (std::vector<Bytes>{Tail(complete)})) << "without the receive list";
    EXPECT_EQ(Block_RunReceiveList(), 0u);
}

TEST_F(BlockProtocolTest, CreditGrantsSetTheBlockAllowance) {
    Ready();
    // Values 0 to 3 grant 32, 64, 128 and 256 bytes; the last is the most a block can carry.
    for (UCHAR value = 0; value < 4; ++value) {
        Receive(Control(kCh2, 6, value));
        EXPECT_EQ(Block_Channel(2).credit, 32u << value) << int(value);
    }
}

TEST_F(BlockProtocolTest, AHardErrorClosesTheLinkAndEndsTheSynchronousWait) {
    Ready();
    Bt_InitSyncWait();
    SenderThread sender([] {
        ULONG status = 0;
        Hci_SetPendingCommand(nullptr, &status, 0x0C03);
        Block_WaitCommandComplete();
        Hci_ForgetPendingCommand(&status);
        return status;
    });
    // Waits until the sender sits in its wait; sooner, Finished could be false just because the
    // thread had not got that far.
    ASSERT_TRUE(WaitForKernelQuiet());
    EXPECT_FALSE(sender.Finished());
    {
        CStackLockScope locked;  // as the device calls it
        Block_EventHandler(kUsbEventHardError);
    }
    EXPECT_EQ(sender.Join(), kHciStatusNoAnswer);
    EXPECT_EQ(m_pipe.closes, 1);
    EXPECT_EQ(Block_DeviceState(), BlockState::kReset);
    for (ULONG channel = 0; channel < kBlockChannels; ++channel) {
        EXPECT_FALSE(Block_Channel(channel).open) << channel;
    }
    Bytes packet{1, 3, 0x0C, 0};
    EXPECT_EQ(Block_SendTransparent(packet.data(), 4), 1u);

    Block_ActDevice();  // reopened
    // FakePipe's Close forgets the fill callback, so the layer could not write again without this
    // second Open.
    EXPECT_EQ(m_pipe.opens, 2);
    EXPECT_EQ(Block_DeviceState(), BlockState::kWaitForVersion);
}

TEST_F(BlockProtocolTest, AFailedOpenIsNotRetriedAndASelfPoweredAdapterIsReadyAtOnce) {
    m_pipe.openStatus = STATUS_DEVICE_CONFIGURATION_ERROR;
    // Init reports 1 although the open fails; the failure shows in the device state.
    ASSERT_EQ(Block_Init(0, 0, kBlockTransferSize), 1u);
    EXPECT_EQ(Block_DeviceState(), BlockState::kReset);
    EXPECT_EQ(m_pipe.opens, 1);
    EXPECT_EQ(m_pipe.reads, 0);
    Block_Exit();

    m_pipe.openStatus = STATUS_SUCCESS;
    m_pipe.selfPowered = TRUE;
    ASSERT_EQ(Block_Init(0, 0, kBlockTransferSize), 1u);
    // No version request goes out: ready follows without any Receive.
    EXPECT_EQ(Block_DeviceState(), BlockState::kReady);
    EXPECT_TRUE(Block_Channel(2).open) << "no handshake with a self-powered adapter";
    EXPECT_EQ(Sent(), (Bytes{0xED, 0x5B}));
}

TEST_F(BlockProtocolTest, PowerDownClosesAndPowerUpReopensOrStartsAfresh) {
    Ready();
    Block_PowerDown();
    EXPECT_EQ(m_pipe.closes, 1);
    EXPECT_EQ(Block_DeviceState(), BlockState::kReset);
    Block_PowerUp(0);
    EXPECT_EQ(m_pipe.opens, 2);
    // The link had come up before the power-down, and no Receive is needed here, unlike after
    // Block_PowerUp(1) below.
    EXPECT_EQ(Block_DeviceState(), BlockState::kReady) << "straight to ready";
    EXPECT_FALSE(Block_Channel(2).open);
    EXPECT_TRUE(Block_Channel(kBlockLinkChannel).open);

    Block_PowerDown();
    m_pipe.writes.clear();
    Block_PowerUp(1);
    EXPECT_EQ(m_pipe.opens, 3);
    EXPECT_EQ(Block_DeviceState(), BlockState::kWaitForVersion) << "from scratch";
    EXPECT_EQ(Sent(), (Bytes{0xCD, 0x00, 0x03, 0x03, 0x00, 0x00}));
}

TEST_F(BlockProtocolTest, StateNamesForTraces) {
    EXPECT_STREQ(Block_StateName(0), "_DS_Reset");
    EXPECT_STREQ(Block_StateName(12), "_DS_Wait_For_Version");
    EXPECT_STREQ(Block_StateName(16), "_DS_Close");
    // 8 lies in a gap between the known states, 17 just past _DS_Close.
    EXPECT_STREQ(Block_StateName(8), "_DS_unknown");
    EXPECT_STREQ(Block_StateName(17), "_DS_unknown");
}

}  // namespace
}  // namespace zeq::stack::test
