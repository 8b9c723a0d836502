// The round-trip measurement on the virtual clock against a scripted peer that answers every
// loopback request with its confirmation; and CAPI messages built and read by libcapi20.
#include <capiutils.h>

#include <cstring>
#include <string>

#include "drivers/stack/cmtp/tests/cmtp_fixture.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace zeq::stack::test::cmtp {
namespace {

class CmtpEchoTest : public CmtpTest {
protected:
    void SetUp() override {
        CmtpTest::SetUp();
        zeq::SetTraceFilter("cmtp.echo");
        zeq::SetTraceSink([this](std::string_view tag, std::string_view text) {
            if (tag == "cmtp.echo") {
                m_lines.emplace_back(text);
            }
        });
    }
    void TearDown() override {
        Cmtp_EchoTest(0, m_session);
        m_l2cap.TakeSent();
        Cmtp_DeleteSession(m_session);
        zeq::SetTraceSink({});
        zeq::SetTraceFilter("");
        CmtpTest::TearDown();
    }

    // An open channel with a session, and the measurement running on it.
    void Start(uint32_t size) {
        m_channel = Open();
        m_session = Cmtp_CreateSession(m_channel);
        Cmtp_EchoTest(size, m_session);
    }

    // Pulls up to `limit` packets, and answers each request in them after `delay` ms; the
    // number of answers.
    size_t Answer(size_t limit, uint32_t delay, bool spoil = false) {
        size_t answers = 0;
        std::vector<Bytes> confirmations;
        for (Bytes& request : Blocks(PullFrames(limit))) {
            EXPECT_EQ(request[4], 0x20);
            EXPECT_EQ(request[5], 0x80);
            request[5] = 0x81;
            if (spoil) {
                request.back() ^= 1;
            }
            confirmations.push_back(request);
        }
        m_clock->AdvanceMs(delay);
        for (const Bytes& c : confirmations) {
            m_l2cap.DataInd(m_channel, Encode({{15, 0, c, {}}}));
            ++answers;
        }
        return answers;
    }

    std::vector<std::string> m_lines;
    L2capChannel* m_channel = nullptr;
    CmtpSession* m_session = nullptr;
};

TEST_F(CmtpEchoTest, TheRequestsCarryTheLoopbackFunctionAndTheirNumbersPattern) {
    Start(300);
    const std::vector<Bytes> requests = Blocks(PullFrames(3));
    ASSERT_GE(requests.size(), 2u);
    // MANUFACTURER_REQ: controller, manufacturer ID, class, function, then the struct.
    for (size_t i = 0; i < 2; ++i) {
        const Bytes& r = requests[i];
        ASSERT_EQ(r.size(), 24u + 3 + 300);
        EXPECT_EQ(ReadLe16(&r[0]), r.size());
        EXPECT_EQ(ReadLe16(&r[2]), 0xFFFF) << "application";
        EXPECT_EQ(r[4], 0x20);
        EXPECT_EQ(r[5], 0x80);
        EXPECT_EQ(ReadLe16(&r[6]), i + 1) << "message number";
        EXPECT_EQ(ReadLe32(&r[8]), 1u) << "controller";
        EXPECT_EQ(ReadLe32(&r[20]), 7u) << "function";
        EXPECT_EQ(r[24], 0xFF) << "a long structure";
        EXPECT_EQ(ReadLe16(&r[25]), 300);
        EXPECT_EQ(Bytes(r.begin() + 27, r.end()), Bytes(300, i % 2 == 0 ? 0xAA : 0x55));
    }
}

TEST_F(CmtpEchoTest, StatisticsArePublishedEvery256Answers) {
    const struct {
        const char* name;
        uint32_t delays[2];  // of the answers, in turn
        const char* line;
    } cases[] = {
        // Whole numbers of the millisecond clock's 15.625 ms ticks.
        {"125 and 375 ms", {125, 375}, "average 250 ms, maximum 375 ms, minimum 125 ms, rate 4 messages/s"},
        {"all within a millisecond: elapsed counts as one", {0, 0}, "rate 256000 messages/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(40);
        m_lines.clear();
        size_t answers = 0;
        for (uint32_t round = 0; answers < 256; ++round) {
            answers += Answer(1, c.delays[round % 2]);
        }
        ASSERT_FALSE(m_lines.empty());
        EXPECT_NE(m_lines.back().find(c.line), std::string::npos) << m_lines.back();
        m_l2cap.DisconnectInd(m_channel);
    }
}

TEST_F(CmtpEchoTest, AWrongPayloadByteStopsTheMeasurement) {
    Start(20);
    Answer(1, 1, true);
    ASSERT_FALSE(m_lines.empty());
    EXPECT_NE(m_lines.back().find("stops"), std::string::npos) << m_lines.back();
    L2cap_KickTransmit(m_channel);
    EXPECT_TRUE(PullFrames().empty()) << "no more requests";
}

// A measurement stopped with a request half sent leaves its block ID to the next session, which
// first tells the peer to drop what it received of the block.
TEST_F(CmtpEchoTest, AStopMidRequestHasThePeerDropTheHalfSentBlock) {
    Start(1500);
    const std::vector<Bytes> half = PullFrames(1);
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(Parse(half[0]).Segments.at(0).Continuation, 1u);
    Cmtp_EchoTest(0, m_session);
    const Bytes message = Message(10, 0x41, 0x80, 1);
    Send(m_session, message);
    const std::vector<Bytes> frames = PullFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0x02, 0x40, 10} + message)) << "block 0 dropped, then used";
    EXPECT_EQ(Blocks(half), std::vector<Bytes>{});
    EXPECT_EQ(Blocks(frames), std::vector<Bytes>{message}) << "not appended to the half-sent request";
}

// libcapi20 builds messages: CMTP carries them byte for byte, and libcapi20 reads back what
// CMTP hands up, the DATA_B3 data right behind the message.
TEST_F(CmtpEchoTest, MessagesOfLibcapi20GoThroughUnchanged) {
    L2capChannel* channel = Open();
    CmtpSession* session = Cmtp_CreateSession(channel);
    uint8_t bytes[2048];
    _cmsg cmsg{};
    capi_cmsg_header(&cmsg, 3, CAPI_CONNECT, CAPI_REQ, 77, 1);
    cmsg.CIPValue = 2;
    uint8_t called[] = {4, 0x80, '1', '2', '3'};
    cmsg.CalledPartyNumber = called;
    capi_cmsg2message(&cmsg, bytes);
    const Bytes connect(bytes, bytes + CAPIMSG_LEN(bytes));
    Send(session, connect);
    EXPECT_EQ(Blocks(PullFrames()), std::vector<Bytes>{connect});

    _cmsg ind{};
    capi_cmsg_header(&ind, 3, CAPI_DATA_B3, CAPI_IND, 78, 0x10101);
    ind.DataLength = 700;
    ind.DataHandle = 5;
    capi_cmsg2message(&ind, bytes);
    Bytes message(bytes, bytes + CAPIMSG_LEN(bytes));
    for (int i = 0; i < 700; ++i) {
        message.push_back(static_cast<uint8_t>(i * 3));
    }
    std::vector<WireSegment> segments;
    for (size_t at = 0; at < message.size(); at += 250) {
        const size_t n = std::min<size_t>(250, message.size() - at);
        segments.push_back({6, at + n == message.size() ? 0u : 1u,
                            Bytes(message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n)),
                            std::nullopt});
    }
    m_l2cap.DataInd(channel, Encode(segments));
    ASSERT_EQ(Msg().received.size(), 1u);
    Bytes& got = Msg().received[0];
    _cmsg back{};
    capi_message2cmsg(&back, got.data());
    EXPECT_EQ(back.Command, CAPI_DATA_B3);
    EXPECT_EQ(back.Subcommand, CAPI_IND);
    EXPECT_EQ(back.adr.adrNCCI, 0x10101u);
    EXPECT_EQ(back.DataLength, 700);
    EXPECT_EQ(back.DataHandle, 5);
    EXPECT_EQ(Bytes(got.begin() + CAPIMSG_LEN(got.data()), got.end()), Bytes(message.begin() + CAPIMSG_LEN(bytes), message.end()));
    Cmtp_DeleteSession(session);
}

}  // namespace
}  // namespace zeq::stack::test::cmtp
