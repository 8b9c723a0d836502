// The access point's controllers and line, driven by CAPI messages libcapi20 builds and read
// back by libcapi20.
#include <capiutils.h>
#include <gtest/gtest.h>

#include <string>

#include "sim/accesspoint/access_point.h"

namespace zeq::accesspoint {
namespace {

constexpr uint16_t kCaller = 1, kListener = 2;

class LineTest : public ::testing::Test {
protected:
    LineTest()
        : m_ap(Options{.controllers = 1,
                       .terminals = {{"200", {TerminalKind::kEcho, ""}},
                                     {"201", {TerminalKind::kBusy, ""}},
                                     {"202", {TerminalKind::kReject, ""}},
                                     {"203", {TerminalKind::kSilent, ""}}}}) {}

    void Put(_cmsg& message) {
        _cbyte buffer[2048];
        ASSERT_EQ(capi_cmsg2message(&message, buffer), 0);
        ASSERT_EQ(m_ap.Receive(buffer, CAPIMSG_LEN(buffer)), Refusal::kNone);
    }
    // What the access point sent since the last call, decoded by libcapi20.
    std::vector<_cmsg> Got() {
        std::vector<_cmsg> got;
        for (Bytes& message : m_ap.TakeOutput()) {
            m_kept.push_back(std::move(message));
            got.emplace_back();
            capi_message2cmsg(&got.back(), m_kept.back().data());
        }
        return got;
    }
    void Listen(uint16_t applId, uint32_t infoMask = 0) {
        _cmsg m;
        capi_cmsg_header(&m, applId, CAPI_LISTEN, CAPI_REQ, 1, 1);
        m.InfoMask = infoMask;
        m.CIPmask = 1;
        Put(m);
        EXPECT_EQ(Got().at(0).Info, 0);
    }
    void Connect(const std::string& number, uint16_t b1 = 1, uint16_t b2 = 1, uint16_t b3 = 0) {
        m_called = {static_cast<unsigned char>(number.size() + 1), 0x80};
        m_called.insert(m_called.end(), number.begin(), number.end());
        _cmsg m;
        capi_cmsg_header(&m, kCaller, CAPI_CONNECT, CAPI_REQ, 7, 1);
        m.CIPValue = 2;
        m.CalledPartyNumber = m_called.data();
        m.BProtocol = CAPI_COMPOSE;
        m.B1protocol = b1;
        m.B2protocol = b2;
        m.B3protocol = b3;
        Put(m);
    }
    void Respond(uint16_t applId, uint8_t command, uint32_t plci, uint16_t reject = 0) {
        _cmsg m;
        capi_cmsg_header(&m, applId, command, CAPI_RESP, 9, plci);
        m.Reject = reject;
        m.BProtocol = CAPI_COMPOSE;
        m.B1protocol = 1;
        m.B2protocol = 1;
        Put(m);
    }
    static std::string Kinds(const std::vector<_cmsg>& got) {
        std::string kinds;
        for (const _cmsg& m : got) {
            kinds += capi_cmd2str(m.Command, m.Subcommand);
            kinds += m.ApplId == kCaller ? "/c " : "/l ";
        }
        return kinds;
    }

    AccessPoint m_ap;
    std::deque<Bytes> m_kept;
    std::vector<unsigned char> m_called;
};

TEST_F(LineTest, TheSwitchAnswersCallsToItsTerminals) {
    const struct {
        const char* number;
        bool connected;
        uint16_t reason;
    } cases[] = {{"200", true, 0},       {"201", false, 0x3491}, {"202", false, 0x3495},
                 {"203", false, 0},      {"999", false, 0x3481}};
    for (const auto& c : cases) {
        Connect(c.number);
        const std::vector<_cmsg> got = Got();
        ASSERT_GE(got.size(), 1u) << c.number;
        EXPECT_EQ(got[0].Command, CAPI_CONNECT);
        EXPECT_EQ(got[0].Info, 0);
        if (c.connected) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1].Command, CAPI_CONNECT_ACTIVE);
        } else if (c.reason != 0) {
            ASSERT_EQ(got.size(), 2u) << c.number;
            EXPECT_EQ(got[1].Command, CAPI_DISCONNECT);
            EXPECT_EQ(got[1].Reason, c.reason) << c.number;
            Respond(kCaller, CAPI_DISCONNECT, got[1].adr.adrPLCI);
        } else {
            EXPECT_EQ(got.size(), 1u) << "a silent terminal rings on";
        }
        m_ap.HangUp();
        for (const _cmsg& m : Got()) {
            Respond(kCaller, CAPI_DISCONNECT, m.adr.adrPLCI);
        }
        EXPECT_EQ(m_ap.Calls(), 0u) << c.number;
    }
}

TEST_F(LineTest, OnlyTheLinesBProtocolsAreTaken) {
    const struct {
        uint16_t b1, b2, b3, info;
    } cases[] = {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0},
                 {2, 1, 0, 0x3001}, {1, 0, 0, 0x3002}, {0, 1, 1, 0x3003}};
    for (const auto& c : cases) {
        Connect("200", c.b1, c.b2, c.b3);
        const std::vector<_cmsg> got = Got();
        EXPECT_EQ(got.at(0).Info, c.info) << c.b1 << "/" << c.b2 << "/" << c.b3;
        m_ap.HangUp();
        for (const _cmsg& m : Got()) {
            Respond(kCaller, CAPI_DISCONNECT, m.adr.adrPLCI);
        }
    }
    EXPECT_EQ(m_ap.Calls(), 0u);
}

TEST_F(LineTest, ACallToAnOwnNumberLoopsBackAndTakesBothBChannels) {
    Listen(kListener, 1u << 1);
    Connect("101");
    std::vector<_cmsg> got = Got();
    ASSERT_EQ(Kinds(got), "CONNECT_CONF/c CONNECT_IND/l ");
    const uint32_t callerPlci = got[0].adr.adrPLCI, listenerPlci = got[1].adr.adrPLCI;
    ASSERT_NE(got[1].CalledPartyNumber, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[1].CalledPartyNumber + 2), 3), "101");
    Respond(kListener, CAPI_CONNECT, listenerPlci);
    got = Got();
    ASSERT_EQ(Kinds(got), "CONNECT_ACTIVE_IND/l INFO_IND/l CONNECT_ACTIVE_IND/c ");
    EXPECT_EQ(got[1].InfoNumber, 0x29);  // the date and time the listener asked for
    EXPECT_EQ(got[1].InfoElement[0], 5);
    // A third call finds no B channel.
    Connect("200");
    got = Got();
    ASSERT_EQ(Kinds(got), "CONNECT_CONF/c DISCONNECT_IND/c ");
    EXPECT_EQ(got[1].Reason, 0x34A2);
    // The caller hangs up: both sides end.
    _cmsg disconnect;
    capi_cmsg_header(&disconnect, kCaller, CAPI_DISCONNECT, CAPI_REQ, 11, callerPlci);
    Put(disconnect);
    got = Got();
    ASSERT_EQ(Kinds(got), "DISCONNECT_CONF/c DISCONNECT_IND/c DISCONNECT_IND/l ");
    EXPECT_EQ(got[1].Reason, 0);
    EXPECT_EQ(got[2].Reason, 0x3490);
    Respond(kCaller, CAPI_DISCONNECT, callerPlci);
    Respond(kListener, CAPI_DISCONNECT, listenerPlci);
    EXPECT_EQ(m_ap.Calls(), 0u);
}

TEST_F(LineTest, ARejectedOrUnansweredLoopEndsTheCallersSide) {
    Connect("100");
    std::vector<_cmsg> got = Got();
    ASSERT_EQ(Kinds(got), "CONNECT_CONF/c DISCONNECT_IND/c ");
    EXPECT_EQ(got[1].Reason, 0x3492);  // nobody listens
    Respond(kCaller, CAPI_DISCONNECT, got[1].adr.adrPLCI);
    Listen(kListener);
    Connect("100");
    got = Got();
    Respond(kListener, CAPI_CONNECT, got.at(1).adr.adrPLCI, 3);  // user busy
    got = Got();
    ASSERT_EQ(Kinds(got), "DISCONNECT_IND/l DISCONNECT_IND/c ");
    EXPECT_EQ(got[1].Reason, 0x3491);
    for (const _cmsg& m : got) {
        Respond(m.ApplId, CAPI_DISCONNECT, m.adr.adrPLCI);
    }
    EXPECT_EQ(m_ap.Calls(), 0u);
}

TEST_F(LineTest, AnIncomingCallIsOfferedToTheListeners) {
    EXPECT_FALSE(m_ap.Call("555", "100")) << "nobody listens";
    EXPECT_FALSE(m_ap.Call("555", "999")) << "not the line's number";
    Listen(kListener);
    ASSERT_TRUE(m_ap.Call("555", "100"));
    std::vector<_cmsg> got = Got();
    ASSERT_EQ(Kinds(got), "CONNECT_IND/l ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[0].CallingPartyNumber + 3), 3), "555");
    Respond(kListener, CAPI_CONNECT, got[0].adr.adrPLCI);
    EXPECT_EQ(Kinds(Got()), "CONNECT_ACTIVE_IND/l ");
    m_ap.HangUp();
    got = Got();
    ASSERT_EQ(Kinds(got), "DISCONNECT_IND/l ");
    EXPECT_EQ(got[0].Reason, 0x3490);
}

}  // namespace
}  // namespace zeq::accesspoint
