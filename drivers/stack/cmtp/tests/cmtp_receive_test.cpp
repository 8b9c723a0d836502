// The receiving side: segments from the independent segmenter reassembled per block; blocks
// that did not arrive exactly as announced are discarded, never truncated or read past.
#include "drivers/stack/cmtp/tests/cmtp_fixture.h"

namespace zeq::stack::test::cmtp {
namespace {

using CmtpReceiveTest = CmtpTest;

// The segments of a block cut into pieces of at most `piece` bytes.
std::vector<WireSegment> Cut(uint32_t block, const Bytes& bytes, size_t piece) {
    // Every piece but the last has continuation 1, more to come, and the last has 0. A 40-byte
    // message cut at 15 gives 15, 15 and 10 bytes with 1, 1 and 0. Empty input gives no segments.
    std::vector<WireSegment> segments;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        segments.push_back({block, at + n == bytes.size() ? 0u : 1u,
                            Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n)),
                            std::nullopt});
    }
    return segments;
}

TEST_F(CmtpReceiveTest, InterleavedBlocksComeOutWholeAndADiscardDropsOneBlockOnly) {
    L2capChannel* channel = Open();
    const Bytes a = Message(40, 0x02, 0x82, 1, 1);
    const Bytes b = DataB3(0x82, 900, 2, 2);
    const Bytes c = Message(300, 0x08, 0x82, 3, 3);
    // The cuts give three segments for a (15, 15, 10), three for b (400, 400, 122) and two for c
    // (290, 10); the payloads below index into these.
    const std::vector<WireSegment> sa = Cut(3, a, 15);
    const std::vector<WireSegment> sb = Cut(9, b, 400);
    const std::vector<WireSegment> sc = Cut(3, c, 290);
    // Block 3 starts, block 9 starts, block 3 is dropped (continuation 10), block 9 goes on,
    // block 3 carries a new message; then block 3 starts once more and is dropped with 11.
    m_l2cap.DataInd(channel, Encode({sa[0], sb[0], {3, 2, {}, 0}}));
    m_l2cap.DataInd(channel, Encode({sb[1], sc[0]}));
    m_l2cap.DataInd(channel, Encode({sc[1], sb[2], sa[0], {3, 3, {0xEE}, std::nullopt}}));
    m_l2cap.DataInd(channel, Encode(sa));
    // Blocks are delivered in the order they finish: c ends just before b in the third payload,
    // and a arrives whole in the last. Had either dropped start of a been kept, its 15 bytes would
    // stand in front of the next message on block 3.
    EXPECT_EQ(Msg().received, (std::vector<Bytes>{c, b, a}));
}

TEST_F(CmtpReceiveTest, EmptySegmentsOfBothNoLengthFormsCarryNothing) {
    L2capChannel* channel = Open();
    const Bytes a = Message(20, 0x02, 0x82, 1);
    std::vector<WireSegment> s = Cut(0, a, 10);
    s[0].Continuation = 1;
    // The top two bits of a segment header give the length form. The first empty segment uses form
    // 0, and the raw byte 0xC1 is form 3, block 0, continuation 1. Neither has a length field, so
    // the next header follows directly.
    m_l2cap.DataInd(channel, Encode({s[0], {0, 1, {}, 0}}) + Bytes{0xC1} + Encode({s[1]}));
    EXPECT_EQ(Msg().received, std::vector<Bytes>{a});
}

struct Fault {
    const char* name;
    Bytes payload;  // on block 5
};

// Each fault on block 5 delivers nothing; the same block then carries a good message.
TEST_F(CmtpReceiveTest, ABlockThatDidNotArriveAsAnnouncedIsDiscarded) {
    const Bytes good = Message(30, 0x02, 0x82, 9);
    const Bytes b3 = DataB3(0x82, 50, 4);
    // With 16 bytes in all, this message ends just before bytes 16 and 17, where the data length
    // would be.
    Bytes shortB3 = Message(16, 0x86, 0x82, 5);
    Bytes tooMuch = b3;
    tooMuch.push_back(0x77);
    Bytes beyondBuffer = DataB3(0x82, 0, 6);
    beyondBuffer[16] = 0x00;
    beyondBuffer[17] = 0x18;  // 6144 data bytes: more than the buffer holds behind the message
    // The last two payloads begin with ten good bytes and end in raw bytes that break off. 0x54 is
    // block 5 with a one-byte length, which claims 40 bytes where 3 follow. 0x94 is block 5 with a
    // two-byte length, of which one byte is there.
    const Fault faults[] = {
        {"the last segment before the message is whole", Encode({{5, 0, Bytes(good.begin(), good.begin() + 20), {}}})},
        {"the last segment before the data is whole",
         Encode({{5, 0, Bytes(b3.begin(), b3.end() - 1), {}}})},
        {"a message shorter than the CAPI header", Encode({{5, 0, {6, 0, 1, 0, 2, 0x82}, {}}})},
        {"DATA_B3 too short for its data length", Encode({{5, 0, shortB3, {}}})},
        {"more data than the message announced", Encode({{5, 0, tooMuch, {}}})},
        {"data beyond what the buffer holds", Encode({{5, 0, beyondBuffer, {}}})},
        {"a segment running past the payload",
         Encode({{5, 1, Bytes(good.begin(), good.begin() + 10), {}}}) + Bytes{0x54, 40, 1, 2, 3}},
        {"a length field cut off", Encode({{5, 1, Bytes(good.begin(), good.begin() + 10), {}}}) + Bytes{0x94, 40}},
    };
    // One channel serves all the faults, so each must leave the link open and block 5 empty;
    // leftover bytes would spoil the good message sent next.
    L2capChannel* channel = Open();
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        m_l2cap.DataInd(channel, f.payload);
        EXPECT_TRUE(Msg().received.empty());
        m_l2cap.DataInd(channel, Encode({{5, 0, good, {}}}));
        EXPECT_EQ(Msg().received, std::vector<Bytes>{good});
        // Cleared so that the next fault's check for no delivery starts from an empty list.
        Msg().received.clear();
    }
    EXPECT_EQ(m_l2cap.State(channel), L2capState::Open);
}

TEST_F(CmtpReceiveTest, AMessageLongerThan2048BytesEndsTheLink) {
    L2capChannel* channel = Open();
    Bytes header = Message(8, 0x02, 0x82, 1);
    header[0] = 0x01;
    header[1] = 0x08;  // 2049
    // Eight bytes with more to come are enough: the link ends on the announced length of 0x0801,
    // one above the limit, without waiting for the rest.
    m_l2cap.DataInd(channel, Encode({{2, 1, header, {}}}));
    EXPECT_NE(m_l2cap.Last(L2capCall::DisconnectReq), nullptr);
    // A good message on another block, sent before the disconnect is confirmed, must be ignored
    // too.
    m_l2cap.DataInd(channel, Encode({{3, 0, Message(20, 0x02, 0x82, 2), {}}}));
    EXPECT_TRUE(Msg().received.empty()) << "nothing more is taken";
    m_l2cap.DisconnectCfm(channel);
    EXPECT_EQ(Msg().events.back().first, uint32_t{CMTP_EVENT_CLOSED_LOCALLY});
}

TEST_F(CmtpReceiveTest, WithAProviderTheDataGoesToItsBufferUpToItsSize) {
    // The callbacks are handed over at Cmtp_Init, so CMTP has to be restarted to get a provider.
    Restart(true);
    Msg().providerBuffer.assign(1000, 0);
    L2capChannel* channel = Open();
    const Bytes b3 = DataB3(0x82, 1000, 1, 7);
    // The first 300-byte piece holds the 22-byte message and 278 data bytes, so CMTP must split a
    // segment between its own buffer and the provider's. The 1000 data bytes fill the latter
    // exactly.
    m_l2cap.DataInd(channel, Encode(Cut(1, b3, 300)));
    ASSERT_EQ(Msg().received.size(), 1u);
    EXPECT_EQ(Msg().received[0], Bytes(b3.begin(), b3.begin() + 22)) << "data field 0, data not behind";
    EXPECT_EQ(Msg().providerData[0], Bytes(b3.begin() + 22, b3.end()));
    m_l2cap.DataInd(channel, Encode(Cut(1, DataB3(0x82, 1001, 2), 300)));
    EXPECT_EQ(Msg().received.size(), 1u) << "one byte more than the provider's buffer holds";
}

TEST_F(CmtpReceiveTest, NothingIsTakenBeforeTheLinkIsOpen) {
    // The connection is accepted but not configured. The message is complete in one segment, so
    // only the state of the link keeps it from being delivered.
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, CMTP_PSM);
    m_l2cap.DataInd(channel, Encode({{0, 0, Message(10, 0x02, 0x82, 1), {}}}));
    EXPECT_TRUE(Msg().received.empty());
}

}  // namespace
}  // namespace zeq::stack::test::cmtp
