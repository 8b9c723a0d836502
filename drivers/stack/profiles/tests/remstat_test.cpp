// The remote statistics protocol over the scripted L2CAP, on the virtual clock: the PDUs, the
// maker check both ways, the configuration decisions, outgoing links and their events, requests
// with their answer timer, and answers built from the HCI manager's link information.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/profiles/remstat_internal.h"
#include "drivers/stack/tests/stack_fixture.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Addresses are in wire order: the OUI is in the last three bytes.
const BdAddr kPeer{{0x11, 0x22, 0x33, 0x00, 0xAD, 0x02}};
const BdAddr kOtherPeer{{0x44, 0x22, 0x33, 0x00, 0xAD, 0x02}};
const BdAddr kForeign{{0x11, 0x22, 0x33, 0xDC, 0x1B, 0x00}};
constexpr int32_t kAcl = 0x2A;
constexpr uint32_t kNoAnswerMs = 1000;

Bytes Response(uint16_t transaction, const std::vector<uint32_t>& values) {
    Bytes frame{REMSTAT_PDU_RESPONSE, static_cast<uint8_t>(transaction), static_cast<uint8_t>(transaction >> 8)};
    for (uint32_t value : values) {
        frame.resize(frame.size() + 4);
        WriteLe32(&frame[frame.size() - 4], value);
    }
    return frame;
}
const std::vector<uint32_t> kStatistics = {0xF4, 7, 0, 88, 500, 501, 502, 503, 4096, 8192, 61};

struct LinkEvent {
    uint32_t Code, Value, Open;
    bool operator==(const LinkEvent&) const = default;
};
std::vector<LinkEvent> g_events;
void OnEvent(RemStatLink*, L2capChannel*, uint32_t code, uint32_t value, uint32_t open) {
    g_events.push_back({code, value, open});
}

class RemStatTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        g_events.clear();
        Os_InitTimers();
        ASSERT_EQ(Hm_Init({}), 0);
        ASSERT_EQ(RemStat_Init(), 0);
        m_l2cap.SetHandle(kAcl);
    }
    void TearDown() override {
        RemStat_Exit();
        Hm_Exit();
        Os_ExitTimers();
        StackTest::TearDown();
    }

    PsmRegistration* Registration() { return m_l2cap.Registration(L2CAP_PSM_REMOTE_STATISTICS); }
    // An outgoing link to the peer, open.
    L2capChannel* OpenOutgoing(const BdAddr& peer = kPeer) {
        EXPECT_EQ(RemStat_Connect(peer, OnEvent), 0u);
        L2capChannel* channel = m_l2cap.Last(L2capCall::ConnectReq)->Channel;
        m_l2cap.ConnectCfm(channel, L2CAP_CONN_SUCCESS);
        m_l2cap.Configure(channel, 672);
        return channel;
    }
    L2capChannel* OpenIncoming(const BdAddr& peer = kPeer) {
        L2capChannel* channel = m_l2cap.ConnectInd(peer, L2CAP_PSM_REMOTE_STATISTICS);
        m_l2cap.Configure(channel, 672);
        return channel;
    }
    std::vector<Bytes> Sent() {
        m_l2cap.Pull();
        std::vector<Bytes> frames;
        for (L2capSentFrame& frame : m_l2cap.TakeSent()) {
            frames.push_back(std::move(frame.Bytes));
        }
        return frames;
    }
    std::vector<RemStatCompletion> Completions() {
        std::vector<RemStatCompletion> taken;
        CStackLockScope lock;
        RemStatCompletion completion{};
        while (RemStat_TakeCompletion(&completion)) {
            taken.push_back(completion);
        }
        return taken;
    }
    // The peer's configuration request with every option, straight into the slot.
    void ConfigInd(L2capChannel* channel, uint32_t mtu, uint32_t flush, const L2capQos* qos) {
        CStackLockScope lock;
        Registration()->Slots.ConfigInd(channel, 9, 0, mtu, flush, qos);
    }

    ScriptedL2cap m_l2cap;
};

TEST(RemStatPduTest, TheLengthGateAndTheCoding) {
    struct Case {
        Bytes Frame;
        bool Parsed;
        uint8_t Type;
    };
    const Bytes full = Response(0x0102, kStatistics);
    const Case cases[] = {
        {{}, false, 0},
        {{1, 0x34}, false, 1},
        {{1, 0x34, 0x12}, true, 1},
        {{1, 0x34, 0x12, 0xFF}, true, 1},
        {Bytes(full.begin(), full.end() - 1), false, 2},
        {full, true, 2},
        {{9}, true, 9},
    };
    for (const Case& c : cases) {
        RemStatPdu pdu{};
        EXPECT_EQ(RemStat_ParsePdu(c.Frame.data(), static_cast<uint32_t>(c.Frame.size()), &pdu), c.Parsed)
            << c.Frame.size();
        if (c.Parsed) {
            EXPECT_EQ(pdu.Type, c.Type);
        }
    }
    RemStatPdu pdu{};
    ASSERT_TRUE(RemStat_ParsePdu(full.data(), static_cast<uint32_t>(full.size()), &pdu));
    EXPECT_EQ(pdu.TransactionId, 0x0102);
    EXPECT_EQ(std::vector<uint32_t>(pdu.Values, pdu.Values + REMSTAT_RESPONSE_VALUES), kStatistics);
    Bytes written(REMSTAT_RESPONSE_LENGTH);
    written.resize(RemStat_WritePdu(written.data(), pdu));
    EXPECT_EQ(written, full);
    written.resize(REMSTAT_RESPONSE_LENGTH);
    written.resize(RemStat_WritePdu(written.data(), {REMSTAT_PDU_REQUEST, 0xBEEF, {}}));
    EXPECT_EQ(written, (Bytes{1, 0xEF, 0xBE}));

    // Record words 0-7 of the link information: word 1 holds power, signal level, third octet and
    // quality from the lowest octet up; the two levels are signed dBm.
    const uint32_t record[8] = {kAcl, 0x5880D3F4, 20, 30, 40, 50, 60, 70};
    uint32_t values[REMSTAT_RESPONSE_VALUES];
    Hm_StatisticValues(record, 0, 33, values);
    EXPECT_EQ(std::vector<uint32_t>(values, values + REMSTAT_RESPONSE_VALUES),
              (std::vector<uint32_t>{static_cast<uint32_t>(-12), static_cast<uint32_t>(-45), 0x80,
                                     0x58, 50, 20, 60, 30, 70, 40, 33}));
    Hm_StatisticValues(record, HM_CLASS_HCI_ERROR, 33, values);
    EXPECT_EQ(values[10], 0u) << "no seconds when reading the link information failed";
}

TEST_F(RemStatTest, OnlyTheMakersDevicesTakePart) {
    EXPECT_NE(Registration(), nullptr);
    EXPECT_EQ(RemStat_Connect(kForeign, OnEvent), REMSTAT_REFUSED);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectReq), nullptr);

    L2capChannel* foreign = m_l2cap.ConnectInd(kForeign, L2CAP_PSM_REMOTE_STATISTICS);
    ASSERT_NE(m_l2cap.Last(L2capCall::ConnectRsp), nullptr);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectRsp)->Result, 2u) << "refused: PSM not supported";
    EXPECT_EQ(m_l2cap.Valid(foreign), nullptr);
    EXPECT_EQ(RemStat_FindLink(kForeign, REMSTAT_EITHER), nullptr);

    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, L2CAP_PSM_REMOTE_STATISTICS);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectRsp)->Result, 0u);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConfigReq)->Mtu, REMSTAT_MTU);
    RemStatLink* link = RemStat_FindLink(kPeer, REMSTAT_INCOMING);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_OUTGOING), nullptr);
    EXPECT_EQ(link->AclHandle, kAcl);
    m_l2cap.Configure(channel, 672);
    EXPECT_EQ(link->State, REMSTAT_OPEN);
    EXPECT_TRUE(g_events.empty()) << "incoming links report nothing";
}

TEST_F(RemStatTest, IncomingChannelsThatCannotBeSetUpLeaveNoRecord) {
    m_l2cap.FailNext(L2capCall::ConnectRsp, L2CAP_ERR_STATE);
    m_l2cap.ConnectInd(kPeer, L2CAP_PSM_REMOTE_STATISTICS);
    EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);

    m_l2cap.FailNext(L2capCall::ConfigReq, L2CAP_ERR_STATE);
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, L2CAP_PSM_REMOTE_STATISTICS);
    EXPECT_EQ(m_l2cap.Last(L2capCall::DisconnectReq)->Channel, channel);
    m_l2cap.DisconnectCfm(channel);
    EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);
}

TEST_F(RemStatTest, ConfigurationIndicationDecisions) {
    const L2capQos guaranteed{0, 2, 1000, 100, 1000, 10, 10};
    struct Case {
        const char* What;
        bool Outgoing;
        uint32_t Mtu, Flush;
        const L2capQos* Qos;
        uint32_t Result, AnsweredMtu, OutMtu;
    };
    const Case cases[] = {
        {"no MTU is 672", false, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr, 0, L2CAP_OPTION_ABSENT, 672},
        {"a larger MTU", false, 1000, L2CAP_OPTION_ABSENT, nullptr, 0, 1000, 1000},
        {"16 is enough incoming", false, 16, L2CAP_OPTION_ABSENT, nullptr, 0, 16, 16},
        {"15 is too small incoming", false, 15, L2CAP_OPTION_ABSENT, nullptr, 1, 16, 672},
        {"47 is too small outgoing", true, 47, L2CAP_OPTION_ABSENT, nullptr, 1, 48, 672},
        {"48 is enough outgoing", true, 48, L2CAP_OPTION_ABSENT, nullptr, 0, 48, 48},
        {"flush 0xFFFF", false, 500, 0xFFFF, nullptr, 0, 500, 500},
        {"a finite flush time-out", false, 500, 100, nullptr, 1, 672, 672},
        {"guaranteed QoS", true, 500, L2CAP_OPTION_ABSENT, &guaranteed, 1, 672, 672},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        L2capChannel* channel = nullptr;
        if (c.Outgoing) {
            ASSERT_EQ(RemStat_Connect(kPeer, OnEvent), 0u);
            channel = m_l2cap.Last(L2capCall::ConnectReq)->Channel;
            m_l2cap.ConnectCfm(channel, L2CAP_CONN_SUCCESS);
        } else {
            channel = m_l2cap.ConnectInd(kPeer, L2CAP_PSM_REMOTE_STATISTICS);
        }
        ConfigInd(channel, c.Mtu, c.Flush, c.Qos);
        const L2capRequestRecord* answer = m_l2cap.Last(L2capCall::ConfigRsp);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->Result, c.Result);
        EXPECT_EQ(answer->Mtu, c.AnsweredMtu);
        if (c.Result != 0) {
            EXPECT_EQ(answer->FlushTimeout, 0xFFFFu) << "proposed";
        }
        RemStatLink* link = RemStat_FindLink(kPeer, c.Outgoing ? REMSTAT_OUTGOING : REMSTAT_INCOMING);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->OutMtu, c.OutMtu);
        m_l2cap.DisconnectInd(channel);
        EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);
    }
}

TEST_F(RemStatTest, APeerInsistingOnItsFlushTimeoutIsGivenUp) {
    ASSERT_EQ(RemStat_Connect(kPeer, OnEvent), 0u);
    L2capChannel* channel = m_l2cap.Last(L2capCall::ConnectReq)->Channel;
    m_l2cap.ConnectCfm(channel, L2CAP_CONN_SUCCESS);
    for (int i = 0; i < 16; ++i) {
        ConfigInd(channel, 672, 100, nullptr);
        ASSERT_EQ(m_l2cap.Last(L2capCall::DisconnectReq), nullptr) << i;
    }
    ConfigInd(channel, 672, 100, nullptr);
    EXPECT_NE(m_l2cap.Last(L2capCall::DisconnectReq), nullptr);
    EXPECT_EQ(g_events, (std::vector<LinkEvent>{{4, 0, 0}}));
    m_l2cap.DisconnectCfm(channel);
    EXPECT_EQ(g_events.back(), (LinkEvent{0, 0, 0}));
    EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);
}

TEST_F(RemStatTest, OutgoingLinksAndTheirEvents) {
    ASSERT_EQ(RemStat_Connect(kPeer, OnEvent), 0u);
    const L2capRequestRecord connect = *m_l2cap.Last(L2capCall::ConnectReq);
    EXPECT_EQ(connect.Psm, L2CAP_PSM_REMOTE_STATISTICS);
    EXPECT_EQ(RemStat_Connect(kPeer, OnEvent), 0u);
    m_l2cap.TakeRequests();
    EXPECT_EQ(RemStat_Connect(kPeer, OnEvent), 0u);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectReq), nullptr) << "two connects make one link";
    ASSERT_EQ(RemStat_Connect(kOtherPeer, OnEvent), 0u);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectReq)->UserValue, connect.UserValue + 1) << "the next link number";

    m_l2cap.ConnectCfm(connect.Channel, L2CAP_CONN_PENDING);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConfigReq), nullptr);
    m_l2cap.ConnectCfm(connect.Channel, L2CAP_CONN_SUCCESS);
    m_l2cap.Configure(connect.Channel, 672);
    EXPECT_EQ(g_events, (std::vector<LinkEvent>{{0, 0, 1}}));
    m_l2cap.DisconnectInd(connect.Channel, 3, 0x13);
    EXPECT_EQ(g_events.back(), (LinkEvent{7, 0x13, 0}));
    EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);

    // Refusals: L2CAP results 2, 3, 4 and another are events 1, 2, 3 and 8.
    const std::pair<uint32_t, uint32_t> refusals[] = {{2, 1}, {3, 2}, {4, 3}, {5, 8}};
    for (const auto& [result, event] : refusals) {
        g_events.clear();
        ASSERT_EQ(RemStat_Connect(kPeer, OnEvent), 0u);
        m_l2cap.ConnectCfm(m_l2cap.Last(L2capCall::ConnectReq)->Channel, result, 6);
        EXPECT_EQ(g_events, (std::vector<LinkEvent>{{event, 6, 0}})) << result;
        EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);
    }
    m_l2cap.FailNext(L2capCall::ConnectReq, L2CAP_ERR_FAILED);
    EXPECT_EQ(RemStat_Connect(kPeer, OnEvent), L2CAP_ERR_FAILED);
    EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);
}

TEST_F(RemStatTest, ARequestIsAnsweredOrFailsOrTimesOut) {
    EXPECT_EQ(RemStat_SendRequest(1, kPeer, 0), REMSTAT_NO_LINK);
    L2capChannel* channel = OpenOutgoing();
    constexpr uint32_t requester = 0x00770301;

    ASSERT_EQ(RemStat_SendRequest(requester, kPeer, requester), 0u);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{1, 0x01, 0x03}}));
    m_l2cap.DataInd(channel, Response(0x0302, kStatistics));
    EXPECT_TRUE(Completions().empty()) << "another transaction";
    m_l2cap.DataInd(channel, Response(0x0301, kStatistics));
    std::vector<RemStatCompletion> done = Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].AclHandle, static_cast<uint32_t>(kAcl));
    EXPECT_EQ(done[0].Class, 0u);
    EXPECT_EQ(done[0].Status, 0u);
    // As Bt_IndReadRemoteStatistic gets them: handle, the eleven values, class, status, requester.
    uint32_t values[REMSTAT_COMPLETION_VALUES];
    RemStat_CompletionValues(done[0], values);
    std::vector<uint32_t> expected{kAcl};
    expected.insert(expected.end(), kStatistics.begin(), kStatistics.end());
    expected.insert(expected.end(), {0, 0, requester});
    EXPECT_EQ(std::vector<uint32_t>(values, values + REMSTAT_COMPLETION_VALUES), expected);
    m_l2cap.DataInd(channel, Response(0x0301, kStatistics));
    EXPECT_TRUE(Completions().empty()) << "answered once";

    // All four octets of the first word 0: the remote side failed.
    ASSERT_EQ(RemStat_SendRequest(5, kPeer, requester), 0u);
    std::vector<uint32_t> failed = kStatistics;
    failed[0] = failed[1] = failed[2] = failed[3] = 0;
    m_l2cap.DataInd(channel, Response(5, failed));
    done = Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Class, REMSTAT_CLASS_FAILED);
    EXPECT_EQ(done[0].Status, REMSTAT_STATUS_FAILED);

    // A short answer is ignored: the request times out after 1000 ms.
    ASSERT_EQ(RemStat_SendRequest(6, kPeer, requester), 0u);
    const Bytes shortAnswer = Response(6, kStatistics);
    m_l2cap.DataInd(channel, Bytes(shortAnswer.begin(), shortAnswer.end() - 1));
    m_clock->AdvanceMs(kNoAnswerMs - 1);
    EXPECT_TRUE(Completions().empty());
    m_clock->AdvanceMs(1);
    done = Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Class, REMSTAT_CLASS_NO_ANSWER);
    EXPECT_EQ(done[0].Status, REMSTAT_STATUS_FAILED);
    EXPECT_EQ(done[0].AclHandle, 0u);
    EXPECT_EQ(done[0].Requester, requester);
    m_l2cap.DataInd(channel, Response(6, kStatistics));
    EXPECT_TRUE(Completions().empty()) << "the timed-out request is gone";
}

TEST_F(RemStatTest, ARequestThatCannotBeSentFailsAtOnceAndLeavesNoTimer) {
    ASSERT_EQ(RemStat_Connect(kPeer, OnEvent), 0u);  // not open yet
    EXPECT_EQ(RemStat_SendRequest(1, kPeer, 0), REMSTAT_NO_LINK);
    L2capChannel* channel = OpenIncoming(kOtherPeer);
    for (uint32_t i = 0; i < 10; ++i) {  // "REMSTAT_SEND" holds 10
        ASSERT_EQ(RemStat_SendRequest(i, kOtherPeer, 0), 0u);
    }
    EXPECT_EQ(RemStat_SendRequest(10, kOtherPeer, 0), REMSTAT_NO_LINK) << "queue full";
    EXPECT_EQ(Sent().size(), 10u);
    // A removed link takes its pending requests with it.
    m_l2cap.DisconnectInd(channel);
    m_clock->AdvanceMs(2 * kNoAnswerMs);
    EXPECT_TRUE(Completions().empty());
}

HmRecord g_posted;
// Takes the command posted to the HCI manager (false: none).
bool TakePosted() {
    g_posted = {};
    HmLayers layers;
    layers.CommandProcessor = [](HmRecord* command) { g_posted = *command; };
    Hm_SetLayers(layers);
    CStackLockScope lock;
    Hm_Run();
    return g_posted.w[HM_W_CODE] != 0;
}

TEST_F(RemStatTest, ARequestIsAnsweredFromTheLinkInformation) {
    L2capChannel* channel = OpenIncoming();
    struct Case {
        uint32_t Class, Status;
        uint32_t Seconds;
    };
    for (const Case c : {Case{HM_CLASS_SUCCESS, 0, 61}, Case{HM_CLASS_HCI_ERROR, 0x0C, 0}}) {
        m_l2cap.DataInd(channel, {1, 0x34, 0x12});
        ASSERT_TRUE(TakePosted());
        EXPECT_EQ(g_posted.w[HM_W_CODE], HM_CMD_LINK_INFORMATION);
        EXPECT_EQ(g_posted.w[HM_W_USER], 0x1234u) << "the transaction id";
        EXPECT_EQ(g_posted.w[3], static_cast<uint32_t>(kAcl));
        const uint32_t values[] = {kAcl, kAcl, 0x58000CF4, 20, 30, 40, 50, 60, 70, c.Class, c.Status, 61};
        {
            CStackLockScope lock;
            Hm_CompleteCommand(&g_posted, values, 12);
        }
        std::vector<uint32_t> expected = {
            static_cast<uint32_t>(-12), 0x0C, 0, 0x58, 50, 20, 60, 30, 70, 40, c.Seconds};
        EXPECT_EQ(Sent(), (std::vector<Bytes>{Response(0x1234, expected)}));
    }
    // A response to nothing, a type nobody knows and an empty frame are ignored.
    m_l2cap.DataInd(channel, Response(7, kStatistics));
    m_l2cap.DataInd(channel, {9, 9, 9});
    m_l2cap.DataInd(channel, Bytes{});
    EXPECT_FALSE(TakePosted());
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Completions().empty());
}

TEST_F(RemStatTest, UnusedLinksAndQosViolationsDisconnect) {
    L2capChannel* kept = OpenOutgoing(kPeer);
    L2capChannel* unused = OpenIncoming(kOtherPeer);
    m_l2cap.TakeRequests();
    RemStat_DisconnectUnused([](const BdAddr& address) { return BdAddr_Equal(address, kPeer); });
    ASSERT_EQ(m_l2cap.Requests().size(), 1u);
    EXPECT_EQ(m_l2cap.Requests()[0].Channel, unused);
    m_l2cap.DisconnectCfm(unused);
    m_l2cap.QosViolationInd(kPeer);
    EXPECT_EQ(m_l2cap.Last(L2capCall::DisconnectReq)->Channel, kept);
    RemStat_Disconnect(kept);
    m_l2cap.DisconnectCfm(kept);
    EXPECT_EQ(g_events.back(), (LinkEvent{0, 0, 0}));
    EXPECT_EQ(RemStat_FindLink(kPeer, REMSTAT_EITHER), nullptr);
    EXPECT_EQ(RemStat_FindLink(kOtherPeer, REMSTAT_EITHER), nullptr);
}

}  // namespace
}  // namespace zeq::stack::test
