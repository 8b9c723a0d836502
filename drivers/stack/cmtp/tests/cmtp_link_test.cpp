// Channel set-up: incoming (at once, pending, refused), outgoing with the peer's answers, the
// configuration policy, and closing.
#include "drivers/stack/cmtp/tests/cmtp_fixture.h"

namespace zeq::stack::test::cmtp {
namespace {

using CmtpLinkTest = CmtpTest;

TEST_F(CmtpLinkTest, AnIncomingConnectionStaysPendingUntilItIsAnswered) {
    Msg().connectAnswer = -1;
    // Emptied first, so that the count below covers this connection alone.
    m_l2cap.TakeRequests();
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, CMTP_PSM, 9);
    std::vector<L2capRequestRecord> requests = m_l2cap.TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Call, L2capCall::ConnectRsp);
    EXPECT_EQ(requests[0].Result, 1u) << "pending";
    EXPECT_EQ(requests[0].Status, 1u);
    Cmtp_AnswerConnect(channel, 0);
    requests = m_l2cap.TakeRequests();
    // Accepting sends two requests in this order: the final connect response, under the identifier
    // 9 of the peer's request, and CMTP's own configuration request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Result, 0u);
    EXPECT_EQ(requests[0].Identifier, 9u);
    EXPECT_EQ(requests[1].Call, L2capCall::ConfigReq);
    EXPECT_EQ(requests[1].Mtu, 672u);
    EXPECT_EQ(requests[1].FlushTimeout, L2CAP_OPTION_ABSENT);
    m_l2cap.Configure(channel, 672);
    // The connection is reported once configuration is done, not when it is accepted.
    EXPECT_EQ(Msg().connected, std::vector<L2capChannel*>{channel});
}

// A positive answer refuses at once, here 1 with result 3. An answer below 0 leaves the decision
// to Cmtp_AnswerConnect, where code 4 goes out as result 4 and code 7 as result 3.
TEST_F(CmtpLinkTest, RefusalsAnswerWithTheirResult) {
    const struct {
        int32_t answer;        // of the connect indication; below 0: Cmtp_AnswerConnect with code
        uint32_t code;
        uint32_t result;
    } cases[] = {{1, 0, 3}, {-1, 4, 4}, {-1, 7, 3}};
    for (const auto& c : cases) {
        Msg().connectAnswer = c.answer;
        L2capChannel* channel = m_l2cap.ConnectInd(kPeer, CMTP_PSM, 5);
        if (c.answer < 0) {
            Cmtp_AnswerConnect(channel, c.code);
        }
        EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectRsp)->Result, c.result);
        EXPECT_EQ(m_l2cap.Valid(channel), nullptr);
        // Accepting after the refusal must change nothing: the channel is gone, so the last
        // response on record is still the refusal.
        Cmtp_AnswerConnect(channel, 0);
        EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectRsp)->Result, c.result) << "the link went";
    }
}

TEST_F(CmtpLinkTest, AnOutgoingConnectionOpensOrReportsTheRefusal) {
    const struct {
        uint32_t result;
        uint32_t event;
    } refusals[] = {{2, CMTP_EVENT_REFUSED_PSM}, {3, CMTP_EVENT_REFUSED_SECURITY},
                    {4, CMTP_EVENT_REFUSED_RESOURCES}, {5, CMTP_EVENT_REFUSED_OTHER}};
    for (const auto& r : refusals) {
        L2capChannel* channel = nullptr;
        ASSERT_EQ(Cmtp_Connect(&kPeer, CMTP_PSM, nullptr, 0, &channel), 0u);
        // Result 1 means pending and must not end the attempt; the result that follows decides
        // which event is reported.
        m_l2cap.ConnectCfm(channel, 1);
        m_l2cap.ConnectCfm(channel, r.result);
        EXPECT_EQ(Msg().events.back().first, r.event);
    }
    L2capChannel* channel = nullptr;
    // A request that L2CAP rejects at once comes back as the return value, and the caller's
    // channel pointer stays null.
    m_l2cap.FailNext(L2capCall::ConnectReq, L2CAP_ERR_FAILED);
    EXPECT_EQ(Cmtp_Connect(&kPeer, CMTP_PSM, nullptr, 0, &channel), L2CAP_ERR_FAILED);
    EXPECT_EQ(channel, nullptr);
    ASSERT_EQ(Cmtp_Connect(&kPeer, CMTP_PSM, nullptr, 0, &channel), 0u);
    m_l2cap.ConnectCfm(channel, 0);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConfigReq)->Mtu, 672u);
    m_l2cap.Configure(channel, 672);
    // Comparing the whole list also shows that none of the refused channels was reported as
    // connected.
    EXPECT_EQ(Msg().connected, std::vector<L2capChannel*>{channel});
    Cmtp_Disconnect(channel);
    m_l2cap.DisconnectCfm(channel);
    EXPECT_EQ(Msg().events.back(), std::make_pair(uint32_t{CMTP_EVENT_CLOSED_LOCALLY}, 0u));
}

// The smallest MTU taken is 152, and the only flush time-out taken is 0xFFFF. A refusal names just
// the offending option with a value CMTP would accept and leaves the other absent: MTU 100 is
// answered with 152 and no flush time-out. An accepted request has its values repeated.
TEST_F(CmtpLinkTest, TheConfigurationPolicy) {
    const struct {
        const char* name;
        uint32_t mtu;
        uint32_t flush;
        uint32_t result;
        uint32_t answeredMtu;
        uint32_t answeredFlush;
    } cases[] = {
        {"MTU 100 is refused with 152", 100, L2CAP_OPTION_ABSENT, 1, 152, L2CAP_OPTION_ABSENT},
        {"MTU 151 is refused with 152", 151, L2CAP_OPTION_ABSENT, 1, 152, L2CAP_OPTION_ABSENT},
        {"a flush time-out is refused with the default", L2CAP_OPTION_ABSENT, 40, 1, L2CAP_OPTION_ABSENT, 0xFFFF},
        {"the default flush time-out is taken", 500, 0xFFFF, 0, 500, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new channel for each case keeps the refusals from adding up on one link, which ends
        // after too many of them.
        L2capChannel* channel = m_l2cap.ConnectInd(kPeer, CMTP_PSM);
        m_l2cap.ConfigInd(channel, c.mtu, 2, c.flush);
        const L2capRequestRecord* answer = m_l2cap.Last(L2capCall::ConfigRsp);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->Result, c.result);
        EXPECT_EQ(answer->Mtu, c.answeredMtu);
        EXPECT_EQ(answer->FlushTimeout, c.answeredFlush);
        m_l2cap.DisconnectInd(channel);
    }
}

TEST_F(CmtpLinkTest, APeerMtuOf500BoundsEveryPacket) {
    L2capChannel* channel = Open(500);
    CmtpSession* session = Cmtp_CreateSession(channel);
    // With its 22-byte message the block is 2022 bytes, so at 500 bytes a packet it takes at least
    // five packets. Reassembling them shows that the limit cost no data.
    const Bytes request = DataB3(0x80, 2000, 1);
    Send(session, request);
    const std::vector<Bytes> frames = PullFrames();
    for (const Bytes& frame : frames) {
        EXPECT_LE(frame.size(), 500u);
    }
    EXPECT_EQ(Blocks(frames), std::vector<Bytes>{request});
    Cmtp_DeleteSession(session);
}

// MTU and flush time-out refusals share one count: even rounds offer MTU 100, odd rounds flush
// time-out 7, eight of each. The next bad option ends the link, although the MTU of 200 beside it
// is acceptable.
TEST_F(CmtpLinkTest, SixteenRefusalsThenABadFlushTimeoutEndsTheLink) {
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, CMTP_PSM);
    for (int i = 0; i < 16; ++i) {
        m_l2cap.ConfigInd(channel, i % 2 == 0 ? 100 : L2CAP_OPTION_ABSENT, 2, i % 2 == 0 ? L2CAP_OPTION_ABSENT : 7);
        ASSERT_EQ(m_l2cap.Last(L2capCall::ConfigRsp)->Result, 1u);
    }
    // Without this, Last() would still find the sixteenth refusal and the check for no further
    // response would fail.
    m_l2cap.TakeRequests();
    m_l2cap.ConfigInd(channel, 200, 2, 7);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConfigRsp), nullptr) << "no seventeenth refusal";
    EXPECT_NE(m_l2cap.Last(L2capCall::DisconnectReq), nullptr);
    EXPECT_EQ(Msg().events.back().first, uint32_t{CMTP_EVENT_CONFIG_FAILED});
    m_l2cap.DisconnectCfm(channel);
}

TEST_F(CmtpLinkTest, AConfigurationThatCannotBeSentEndsTheLink) {
    // Accepting sends the configuration request straight away, so the connection is held pending
    // until the failure has been armed.
    Msg().connectAnswer = -1;
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, CMTP_PSM);
    m_l2cap.FailNext(L2capCall::ConfigReq, L2CAP_ERR_STATE);
    Cmtp_AnswerConnect(channel, 0);
    // The event comes with the failure itself, before the peer confirms the disconnect.
    EXPECT_EQ(Msg().events.back().first, uint32_t{CMTP_EVENT_CONFIG_NOT_SENT});
    EXPECT_NE(m_l2cap.Last(L2capCall::DisconnectReq), nullptr);
    m_l2cap.DisconnectCfm(channel);
}

TEST_F(CmtpLinkTest, ADisconnectFreesEveryQueuedMessage) {
    L2capChannel* channel = Open();
    CmtpSession* a = Cmtp_CreateSession(channel);
    CmtpSession* b = Cmtp_CreateSession(channel);
    // Session a queues three messages and b two, with 0 to 1200 data bytes. Nothing is pulled, so
    // they are all still waiting when the link goes.
    for (uint16_t i = 0; i < 5; ++i) {
        Send(i % 2 == 0 ? a : b, DataB3(0x80, 300 * i, i));
    }
    m_l2cap.DisconnectInd(channel, 4, 0x08);
    // Checked before the sessions are deleted, so it is the disconnect that must have freed the
    // buffers. The sessions outlive their channel and are still deleted by their owner.
    EXPECT_TRUE(Msg().live.empty());
    EXPECT_EQ(m_l2cap.Last(L2capCall::DisconnectRsp)->Identifier, 4u);
    EXPECT_EQ(Msg().events.back(), std::make_pair(uint32_t{CMTP_EVENT_CLOSED_REMOTELY}, 0x08u));
    Cmtp_DeleteSession(a);
    Cmtp_DeleteSession(b);
}

TEST_F(CmtpLinkTest, AQosViolationClosesTheDevicesChannel) {
    L2capChannel* channel = Open();
    // The indication names the device, not a channel, so CMTP has to find the channel by the
    // peer's address.
    m_l2cap.QosViolationInd(kPeer);
    EXPECT_EQ(m_l2cap.Last(L2capCall::DisconnectReq)->Channel, channel);
    m_l2cap.DisconnectCfm(channel);
}

}  // namespace
}  // namespace zeq::stack::test::cmtp
