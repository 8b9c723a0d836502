// The sending side: segments as the independent reassembler reads them, block IDs, sessions,
// and how long a message's buffer lives.
#include <algorithm>
#include <set>

#include "drivers/stack/cmtp/tests/cmtp_fixture.h"

namespace zeq::stack::test::cmtp {
namespace {

using CmtpSendTest = CmtpTest;

struct SegmentCase {
    const char* name;
    uint32_t length;       // of the message
    Bytes header;          // the segment's header and length field
};

TEST_F(CmtpSendTest, AMessageThatFitsGoesAsOneSegmentWithTheLengthFieldItNeeds) {
    const SegmentCase cases[] = {
        {"10 bytes", 10, {0x40, 10}},
        {"255 bytes: a one-byte length", 255, {0x40, 0xFF}},
        {"256 bytes: a two-byte length", 256, {0x80, 0x00, 0x01}},
    };
    L2capChannel* channel = Open();
    CmtpSession* session = Cmtp_CreateSession(channel);
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes message = Message(c.length, 0x02, 0x80, 7);
        EXPECT_EQ(Send(session, message), 1u) << "queued until pulled";
        const std::vector<Bytes> frames = PullFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.header + message) << "block 0, continuation 00";
        EXPECT_EQ(Msg().live.size(), 0u) << "the message went back once sent";
    }
    Cmtp_DeleteSession(session);
}

TEST_F(CmtpSendTest, DataB3IsCutIntoSegmentsOfOneBlockAndTheBlockIsFreeAfter) {
    L2capChannel* channel = Open();
    CmtpSession* session = Cmtp_CreateSession(channel);
    const Bytes request = DataB3(0x80, 2000, 1);
    Send(session, request);
    const std::vector<Bytes> frames = PullFrames();
    ASSERT_GT(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_LE(frames[i].size(), 672u);
        const Parsed parsed = Parse(frames[i]);
        ASSERT_EQ(parsed.Segments.size(), 1u);
        EXPECT_EQ(parsed.Segments[0].Block, 0u);
        EXPECT_EQ(parsed.Segments[0].Continuation, i + 1 == frames.size() ? 0u : 1u);
    }
    EXPECT_EQ(Blocks(frames), std::vector<Bytes>{request});
    // The next message starts a block again with the lowest free ID.
    Send(session, Message(12, 0x05, 0x80, 2));
    const std::vector<Bytes> next = PullFrames();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][0], 0x40) << "block 0 again";
    Cmtp_DeleteSession(session);
}

TEST_F(CmtpSendTest, MessagesOfASessionShareAPacketAndTheMtuBoundsIt) {
    L2capChannel* channel = Open(152);
    CmtpSession* session = Cmtp_CreateSession(channel);
    std::vector<Bytes> sent;
    for (uint16_t i = 0; i < 12; ++i) {
        sent.push_back(i % 3 == 0 ? DataB3(0x82, 100 + i * 40, i, static_cast<uint8_t>(i))
                                  : Message(9 + i * 5, 0x41, 0x80, i, static_cast<uint8_t>(i)));
        Send(session, sent.back());
    }
    const std::vector<Bytes> frames = PullFrames();
    for (const Bytes& frame : frames) {
        EXPECT_LE(frame.size(), 152u);
    }
    EXPECT_LT(frames.size(), sent.size()) << "small messages share packets";
    EXPECT_EQ(Blocks(frames), sent);
    Cmtp_DeleteSession(session);
}

TEST_F(CmtpSendTest, SeventeenSessionsShareSixteenBlockIdsAndTheLastWaitsForOne) {
    L2capChannel* channel = Open();
    std::vector<CmtpSession*> sessions;
    std::vector<Bytes> sent;
    for (uint16_t i = 0; i < 17; ++i) {
        sessions.push_back(Cmtp_CreateSession(channel));
        sent.push_back(Message(1500, 0x41, 0x80, i, static_cast<uint8_t>(i)));  // three packets each
        Send(sessions.back(), sent.back());
    }
    const std::vector<Bytes> first = PullFrames(17);
    ASSERT_EQ(first.size(), 17u);
    std::set<uint32_t> blocks;
    for (size_t i = 0; i < 16; ++i) {
        blocks.insert(Parse(first[i]).Segments.at(0).Block);
    }
    EXPECT_EQ(blocks.size(), 16u) << "16 sessions, 16 block IDs";
    EXPECT_EQ(Parse(first[16]).Segments.at(0).Continuation, 1u)
        << "the 17th packet continues a block: the 17th session waits";
    std::vector<Bytes> frames = first;
    for (const Bytes& frame : PullFrames()) {
        frames.push_back(frame);
    }
    std::vector<Bytes> got = Blocks(frames);
    std::sort(got.begin(), got.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(got, sent) << "every message whole once IDs came back";
    for (CmtpSession* session : sessions) {
        Cmtp_DeleteSession(session);
    }
}

// The data of a DATA_B3 message is referenced by the packets, not copied: the message buffer
// lives until the last packet referencing it has gone, even when the message is complete and
// the channel closed.
TEST_F(CmtpSendTest, AMessageLivesUntilTheLastPacketReferencingItsDataIsFreed) {
    L2capChannel* channel = Open();
    CmtpSession* session = Cmtp_CreateSession(channel);
    Send(session, DataB3(0x80, 600, 3));  // one packet: message and data
    ASSERT_EQ(Msg().live.size(), 1u);
    BtPacket* packet = m_l2cap.PullPacket(channel);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->second.length, 600u) << "the data is referenced";
    EXPECT_EQ(Msg().live.size(), 1u) << "complete, but the packet still references it";
    m_l2cap.DisconnectInd(channel);
    Cmtp_DeleteSession(session);
    EXPECT_EQ(Msg().live.size(), 1u) << "gone from the session, not from the packet";
    Bt_FreePacket(packet);
    EXPECT_TRUE(Msg().live.empty());
}

TEST_F(CmtpSendTest, AHalfSentPacketKeepsItsMessageAfterTheChannelCloses) {
    L2capChannel* channel = Open();
    CmtpSession* session = Cmtp_CreateSession(channel);
    Send(session, DataB3(0x80, 1500, 4));
    Send(session, Message(30, 0x41, 0x80, 5));
    m_l2cap.HoldNextPacket();
    EXPECT_EQ(m_l2cap.Pull(1), 1u);
    m_l2cap.DisconnectInd(channel, 3, 0x13);
    EXPECT_EQ(Msg().events.back(), std::make_pair(uint32_t{CMTP_EVENT_CLOSED_REMOTELY}, 0x13u));
    EXPECT_EQ(Msg().live.size(), 1u) << "the queued message went; the half-sent one is held";
    m_l2cap.FinishHeldPacket();
    EXPECT_TRUE(Msg().live.empty());
    EXPECT_EQ(Send(session, Message(10, 0x41, 0x80, 6)), 0u) << "the session went with its channel";
    EXPECT_TRUE(Msg().live.empty()) << "a message for an unknown session comes back at once";
    Cmtp_DeleteSession(session);
}

TEST_F(CmtpSendTest, ADeletedSessionStaysUntilItsQueueIsSent) {
    L2capChannel* channel = Open();
    CmtpSession* session = Cmtp_CreateSession(channel);
    const Bytes message = Message(700, 0x41, 0x80, 8);
    Send(session, message);
    Cmtp_DeleteSession(session);
    EXPECT_EQ(Blocks(PullFrames()), std::vector<Bytes>{message});
    EXPECT_EQ(Send(session, Message(10, 0x41, 0x80, 9)), 0u) << "removed once empty";
}

}  // namespace
}  // namespace zeq::stack::test::cmtp
