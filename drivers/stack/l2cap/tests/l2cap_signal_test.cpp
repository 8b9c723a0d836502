// L2CAP channel state machine and signalling: every (state, event) pair, the configuration
// rules, identifiers, RTX and ERTX, the parsing of received commands and the faults mended there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drivers/stack/l2cap/tests/l2cap_fixture.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {
namespace {

constexpr int kFreed = -1;
constexpr uint32_t kRemoteCid = 0x0070;

// ---- Every (state, event) pair

struct Pair {
    L2capState state;
    uint32_t event;
    uint32_t result;
    int after;  // the state after, or kFreed
    std::vector<uint32_t> slots;     // callbacks, in order
    std::vector<uint32_t> commands;  // codes of the commands sent
};

using S = L2capState;
constexpr uint32_t kNo = L2CAP_ERR_STATE;

const Pair kPairs[] = {
    // Closed, after a response time-out the protocol has not answered yet.
    {S::Closed, 3, kNo, 0, {}, {}},
    {S::Closed, 4, 0, 0, {}, {1}},  // Command Reject: invalid CID
    {S::Closed, 5, kNo, 0, {}, {}},
    {S::Closed, 6, 0, kFreed, {}, {7}},
    {S::Closed, 7, kNo, 0, {}, {}},
    {S::Closed, 12, kNo, 0, {}, {}},
    {S::Closed, 16, kNo, 0, {}, {}},
    {S::Closed, 17, 0, 0, {4}, {}},
    {S::Closed, 18, kNo, 0, {}, {}},
    {S::Closed, 19, 0, kFreed, {6}, {}},
    {S::Closed, 20, 0, kFreed, {}, {}},
    {S::Closed, 29, 0, kFreed, {}, {}},
    // Connection Request sent.
    {S::W4L2capConnectRsp, 3, 0, 3, {2}, {}},
    {S::W4L2capConnectRsp, 4, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 5, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 6, 0, 6, {5}, {}},
    {S::W4L2capConnectRsp, 7, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 12, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 16, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 17, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 18, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 19, 0, 5, {}, {6}},
    {S::W4L2capConnectRsp, 20, kNo, 1, {}, {}},
    {S::W4L2capConnectRsp, 29, 0, 0, {5}, {}},
    // Connect indication given.
    {S::W4L2caConnectRsp, 3, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 4, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 5, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 6, 0, 6, {5}, {}},
    {S::W4L2caConnectRsp, 7, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 12, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 16, 0, 3, {}, {3}},
    {S::W4L2caConnectRsp, 17, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 18, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 19, 0, 5, {}, {6}},
    {S::W4L2caConnectRsp, 20, kNo, 2, {}, {}},
    {S::W4L2caConnectRsp, 29, 0, 0, {5}, {}},
    // Configuring, nothing asked yet either way.
    {S::Config, 3, kNo, 3, {}, {}},
    {S::Config, 4, 0, 3, {3}, {}},
    {S::Config, 5, L2CAP_ERR_NO_REQUEST, 3, {}, {}},
    {S::Config, 6, 0, 6, {5}, {}},
    {S::Config, 7, kNo, 3, {}, {}},
    {S::Config, 12, 0, 3, {9}, {}},
    {S::Config, 16, kNo, 3, {}, {}},
    {S::Config, 17, 0, 3, {}, {4}},
    {S::Config, 18, 0, 3, {}, {5}},
    {S::Config, 19, 0, 5, {}, {6}},
    {S::Config, 20, kNo, 3, {}, {}},
    {S::Config, 29, 0, 0, {5}, {}},
    // Open.
    {S::Open, 3, kNo, 4, {}, {}},
    {S::Open, 4, 0, 3, {3}, {}},
    {S::Open, 5, kNo, 4, {}, {}},
    {S::Open, 6, 0, 6, {5}, {}},
    {S::Open, 7, kNo, 4, {}, {}},
    {S::Open, 12, 0, 4, {9}, {}},
    {S::Open, 16, kNo, 4, {}, {}},
    {S::Open, 17, 0, 3, {}, {4}},
    {S::Open, 18, kNo, 4, {}, {}},
    {S::Open, 19, 0, 5, {}, {6}},
    {S::Open, 20, kNo, 4, {}, {}},
    {S::Open, 29, 0, 0, {5}, {}},
    // Disconnection Request sent.
    {S::W4L2capDisconnectRsp, 3, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 4, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 5, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 6, 0, 6, {5}, {}},
    {S::W4L2capDisconnectRsp, 7, 0, kFreed, {6}, {}},
    {S::W4L2capDisconnectRsp, 12, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 16, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 17, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 18, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 19, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 20, kNo, 5, {}, {}},
    {S::W4L2capDisconnectRsp, 29, 0, 0, {5}, {}},
    // Disconnect indication given.
    {S::W4L2caDisconnectRsp, 3, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 4, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 5, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 6, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 7, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 12, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 16, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 17, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 18, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 19, kNo, 6, {}, {}},
    {S::W4L2caDisconnectRsp, 20, 0, kFreed, {}, {7}},
    {S::W4L2caDisconnectRsp, 29, 0, 6, {}, {}},
};

class StatePairs : public L2capTest {
protected:
    // A channel brought into the state, with the identifiers of its requests outstanding.
    L2capChannel* Reach(L2capState state) {
        Register();
        LinkUp();
        L2capChannel* channel = nullptr;
        switch (state) {
            case S::W4L2caConnectRsp:
                Signal(2, 0x31, Le16s({kTestPsm, kRemoteCid}));
                channel = Calls().at(0).Channel;
                break;
            case S::Closed:
            case S::W4L2capConnectRsp:
            case S::Config:
                EXPECT_EQ(L2ca_ConnectReq(m_registration, &channel, kTestPsm, &kPeer, 0, nullptr, 0), 0u);
                Pump();
                Note(TakeCommands());
                if (state == S::Closed) {
                    Advance(L2CAP_RTX_SECONDS * 1000 + 100);
                } else if (state == S::Config) {
                    Signal(3, m_requests[2], Le16s({kRemoteCid, channel->LocalCid, 0, 0}));
                }
                break;
            default:
                channel = OpenOutgoing();
                if (state == S::W4L2capDisconnectRsp) {
                    L2ca_DisconnectReq(channel);
                } else if (state == S::W4L2caDisconnectRsp) {
                    Signal(6, 0x62, Le16s({channel->LocalCid, kRemoteCid + channel->Index}));
                }
                Pump();
                Note(TakeCommands());
                break;
        }
        Calls().clear();
        return channel;
    }
    void Note(const std::vector<Command>& commands) {
        for (const Command& c : commands) {
            m_requests[c.Code] = c.Identifier;
        }
    }
    // A peer command as the frame decoder hands it on: handle, CID, code, identifier, length, fields.
    static uint32_t Peer(uint32_t code, uint32_t cid, uint32_t identifier, std::vector<L2capWord> fields) {
        L2capEvent event{};
        event.Code = code;
        event.Args[0] = kHandle;
        event.Args[1] = cid;
        event.Args[2] = code;
        event.Args[3] = identifier;
        std::copy(fields.begin(), fields.end(), event.Args + 5);
        return L2cap_Entry(&event);
    }
    uint32_t Apply(L2capChannel* c, uint32_t event) {
        const uint32_t local = c->LocalCid;
        const uint32_t remote = c->RemoteCid;
        const L2capWord absent = L2CAP_OPTION_ABSENT;
        static const uint8_t kData[] = {1, 2, 3};
        switch (event) {
            case 3: return Peer(3, local, m_requests[2], {kRemoteCid, local, 0, 0});
            case 4: return Peer(4, local, 0x61, {local, 0, absent, absent});
            case 5: return Peer(5, local, m_requests[4], {local, 0, 0, absent, absent});
            case 6: return Peer(6, local, 0x62, {local, remote});
            case 7: return Peer(7, local, m_requests[6], {remote, local});
            case 12: return Peer(12, local, 0, {3, L2cap_Word(kData)});
            case 16: return L2ca_ConnectRsp(c, 0x31, 0, 0);
            case 17: return L2ca_ConfigReq(c, 0, 672, L2CAP_OPTION_ABSENT, nullptr);
            case 18: return L2ca_ConfigRsp(c, 0x61, 0, 0, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
            case 19: return L2ca_DisconnectReq(c);
            case 20: return L2ca_DisconnectRsp(c, 0x62);
            default: {
                L2capEvent down{};
                down.Code = L2CAP_EV_LINK_DOWN;
                down.Args[1] = kHandle;
                down.Args[2] = 0x13;
                return L2cap_Entry(&down);
            }
        }
    }
    std::map<uint32_t, uint32_t> m_requests;  // identifier of the last request of each code
};

class EveryStateAndEvent : public StatePairs, public ::testing::WithParamInterface<Pair> {};

TEST_P(EveryStateAndEvent, DoesWhatItsStateSays) {
    const Pair& p = GetParam();
    L2capChannel* channel = Reach(p.state);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(State(channel), p.state);
    EXPECT_EQ(Apply(channel, p.event), p.result);
    Pump();
    std::vector<uint32_t> codes;
    for (const Command& c : TakeCommands()) {
        codes.push_back(c.Code);
    }
    EXPECT_EQ(TakeSlots(), p.slots);
    EXPECT_EQ(codes, p.commands);
    if (p.after == kFreed) {
        EXPECT_EQ(channel->InUse, 0u);
    } else {
        EXPECT_EQ(channel->InUse, 1u);
        EXPECT_EQ(static_cast<int>(State(channel)), p.after);
    }
}

void PrintTo(const Pair& p, std::ostream* os) {
    *os << "state " << static_cast<int>(p.state) << ", event " << p.event;
}

std::string PairName(const ::testing::TestParamInfo<Pair>& info) {
    return "State" + std::to_string(static_cast<int>(info.param.state)) + "Event" + std::to_string(info.param.event);
}

INSTANTIATE_TEST_SUITE_P(L2cap, EveryStateAndEvent, ::testing::ValuesIn(kPairs), PairName);

// ---- Connection Responses

using L2capSignalTest = StatePairs;

// A pending answer moves the request to the extended time-out: 50 s later the answer still
// finds it, and the channel configures.
TEST_F(L2capSignalTest, APendingAnswerWaitsForTheExtendedTimeout) {
    L2capChannel* channel = Reach(S::W4L2capConnectRsp);
    Signal(3, m_requests[2], Le16s({0, channel->LocalCid, 1, 2}));
    EXPECT_EQ(State(channel), S::W4L2capConnectRsp);
    Advance(50000);
    EXPECT_EQ(TakeSlots(), std::vector<uint32_t>{2}) << "the pending answer alone";
    Signal(3, m_requests[2], Le16s({kRemoteCid, channel->LocalCid, 0, 0}));
    EXPECT_EQ(State(channel), S::Config);
    EXPECT_EQ(channel->RemoteCid, kRemoteCid);
    Advance(20000);
    EXPECT_EQ(TakeSlots(), std::vector<uint32_t>{2});
}

// No answer ends the channel: slot 7 with the kind of time-out, then slot 5 with a fresh
// identifier; answers that match no request (wrong identifier, any result) change nothing.
TEST_F(L2capSignalTest, ARequestWithoutAnswerTimesOut) {
    struct Case {
        const char* name;
        uint32_t pendingFirst;
        uint32_t waitMs;
        uint32_t kind;
    };
    for (const Case& c : {Case{"RTX", 0, 10000, 1}, Case{"ERTX", 1, 60000, 2}}) {
        SCOPED_TRACE(c.name);
        L2capChannel* channel = Reach(S::W4L2capConnectRsp);
        if (c.pendingFirst != 0) {
            Signal(3, m_requests[2], Le16s({0, channel->LocalCid, 1, 0}));
            TakeSlots();
        }
        for (uint32_t result : {0u, 2u, 7u}) {
            Signal(3, (m_requests[2] + 1) & 0xFF, Le16s({kRemoteCid, channel->LocalCid, result, 0}));
        }
        EXPECT_EQ(State(channel), S::W4L2capConnectRsp);
        Advance(c.waitMs - 200);
        EXPECT_TRUE(Calls().empty());
        Advance(300);
        ASSERT_EQ(Calls().size(), 2u);
        EXPECT_EQ(Calls()[0].Slot, 7u);
        EXPECT_EQ(Calls()[0].Values[0], c.kind);
        EXPECT_EQ(Calls()[1].Slot, 5u);
        EXPECT_EQ(Calls()[1].Values[1], 0u) << "reason";
        EXPECT_EQ(State(channel), S::Closed);
        EXPECT_EQ(L2ca_DisconnectRsp(channel, Calls()[1].Values[0]), 0u);
        EXPECT_EQ(channel->InUse, 0u);
        Pump();
        EXPECT_TRUE(TakeCommands().empty()) << "requests are never sent again";
        L2cap_Exit();
        L2cap_Init(4096);
        ASSERT_EQ(L2cap_Start(), 0);
        RunAll();
        m_registration = nullptr;
        Calls().clear();
    }
}

// Results 2 to 4 refuse, and so does a reserved result that answers the request: a peer cannot
// make the protocol drop a channel L2CAP keeps.
TEST_F(L2capSignalTest, EveryRefusingResultFreesTheChannelAfterTheConfirmation) {
    for (uint32_t result : {2u, 3u, 4u, 5u, 0x00FFu}) {
        SCOPED_TRACE(result);
        L2capChannel* channel = Reach(S::W4L2capConnectRsp);
        Signal(3, m_requests[2], Le16s({0, channel->LocalCid, result, 0}));
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].Slot, 2u);
        EXPECT_EQ(Calls()[0].Values[1], result);
        EXPECT_EQ(channel->InUse, 0u);
        Advance(11000);
        EXPECT_EQ(Calls().size(), 1u) << "no time-out of a settled request";
        L2cap_DeregisterPsm(m_registration);
        m_registration = nullptr;
        Calls().clear();
    }
}

// ---- Configuration

// A request with options 1, 5 and hint 0x81: answered with result 3 listing 05 00, without a
// state change or a callback.
TEST_F(L2capSignalTest, UnknownOptionsAreAnsweredAtOnce) {
    L2capChannel* channel = Reach(S::Config);
    Signal(4, 0x44, Le16s({channel->LocalCid, 0}) + Bytes{1, 2, 0xA0, 0x02, 5, 1, 9, 0x81, 2, 0, 1});
    Pump();
    const std::vector<Command> sent = TakeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Command{5, 0x44, Le16s({kRemoteCid, 0, 3}) + Bytes{5, 0}}));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(State(channel), S::Config);
    EXPECT_EQ(channel->PeerConfig, 0u);
}

// The channel opens at the moment the second direction is done with result 0 and no
// continuation, in either order; a response with the continuation flag keeps it configuring.
TEST_F(L2capSignalTest, TheChannelOpensWhenBothDirectionsAreDone) {
    struct Case {
        const char* name;
        bool ownFirst;
        uint32_t ownFlags;
        S after;
    };
    for (const Case& c : {Case{"own answer first", true, 0, S::Open}, Case{"peer's request first", false, 0, S::Open},
                          Case{"continued own answer", true, 1, S::Config}}) {
        SCOPED_TRACE(c.name);
        L2capChannel* channel = Reach(S::Config);
        L2ca_ConfigReq(channel, 0, 672, L2CAP_OPTION_ABSENT, nullptr);
        Pump();
        Note(TakeCommands());
        auto own = [&] { Signal(5, m_requests[4], Le16s({channel->LocalCid, c.ownFlags, 0})); };
        auto peer = [&] {
            Signal(4, 0x50, Le16s({channel->LocalCid, 0}));
            L2ca_ConfigRsp(channel, 0x50, 0, 0, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
        };
        if (c.ownFirst) {
            own();
            EXPECT_EQ(State(channel), S::Config);
            peer();
        } else {
            peer();
            EXPECT_EQ(State(channel), S::Config);
            own();
        }
        EXPECT_EQ(State(channel), c.after);
        EXPECT_EQ(channel->OwnConfig, c.ownFlags != 0 ? L2CAP_CONFIG_OWN_CONTINUED : L2CAP_CONFIG_DONE);
        EXPECT_EQ(L2cap_KickTransmit(channel), c.after == S::Open ? 0u : L2CAP_ERR_STATE);
        L2cap_DeregisterPsm(m_registration);
        m_registration = nullptr;
        Calls().clear();
    }
}

// Options built by L2CAP read back by L2CAP: MTU, flush timeout and QoS in a request, and in a
// response, where an unknown option reports the result 0xFFFF.
TEST_F(L2capSignalTest, OptionsRoundTrip) {
    L2capChannel* channel = Reach(S::Config);
    const L2capQos qos{0, 2, 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0x01020304};
    ASSERT_EQ(L2ca_ConfigReq(channel, 1, 0x1234, 0xFFFF, &qos), 0u);
    Pump();
    std::vector<Command> sent = TakeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Data.size(), 4u + 4 + 4 + 24);
    // The same options as the peer's request, then as its response (with an unknown option).
    Bytes options(sent[0].Data.begin() + 4, sent[0].Data.end());
    Signal(4, 0x51, Le16s({channel->LocalCid, 1}) + options);
    Signal(5, sent[0].Identifier, Le16s({channel->LocalCid, 0, 0}) + options + Bytes{0x07, 0});
    ASSERT_EQ(Calls().size(), 2u);
    for (const Callback& c : Calls()) {
        SCOPED_TRACE(c.Slot);
        ASSERT_TRUE(c.Qos.has_value());
        EXPECT_EQ(std::memcmp(&*c.Qos, &qos, sizeof(qos)), 0);
    }
    EXPECT_EQ(Calls()[0].Values, (std::vector<uint32_t>{0x51, 1, 0x1234, 0xFFFF}));
    EXPECT_EQ(Calls()[1].Values, (std::vector<uint32_t>{0, 0xFFFF, 0x1234, 0xFFFF}));
    EXPECT_EQ(channel->OwnConfig, L2CAP_CONFIG_OWN_REFUSED);
}

// ---- Disconnection

// Both sides close at once: the peer's request in state 5 is indicated; the protocol's answer
// sends the response and frees the channel, and the peer's late response finds nothing.
TEST_F(L2capSignalTest, CrossingDisconnections) {
    L2capChannel* channel = Reach(S::W4L2capDisconnectRsp);
    Signal(6, 0x66, Le16s({channel->LocalCid, channel->RemoteCid}));
    EXPECT_EQ(State(channel), S::W4L2caDisconnectRsp);
    ASSERT_EQ(TakeSlots(), std::vector<uint32_t>{5});
    const Bytes cids = Le16s({channel->LocalCid, channel->RemoteCid});
    EXPECT_EQ(L2ca_DisconnectRsp(channel, 0x66), 0u);
    Pump();
    const std::vector<Command> sent = TakeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Command{7, 0x66, cids}));
    EXPECT_EQ(channel->InUse, 0u);
    Signal(7, m_requests[6], Le16s({kRemoteCid, L2CAP_FIRST_CID}));
    EXPECT_TRUE(Calls().empty());
}

// ---- Identifiers

// The first identifier after the driver's load is 101 (in a process of its own); every next one
// adds 1, and 255 is followed by 1.
TEST_F(L2capSignalTest, IdentifiersStartAt101AndSkip0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child makes its own test folder: inside this one, so it goes when this one does.
    const zeq::os::test::ScopedTempRoot children(m_root);
    EXPECT_EXIT(
        {
            const L2capChannel* channel = Reach(S::W4L2capConnectRsp);
            _exit(channel != nullptr && m_requests[2] == 101 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    uint32_t previous = L2cap_NewIdentifier();
    for (int i = 0; i < 600; ++i) {
        const uint32_t next = L2cap_NewIdentifier();
        ASSERT_EQ(next, previous == 255 ? 1 : previous + 1);
        previous = next;
    }
}

// ---- Received commands

struct ParseCase {
    const char* name;
    Bytes payload;                 // of one signalling frame
    std::vector<Command> answers;  // what L2CAP sends
};

// Commands in a frame are taken one after another: one running past the frame ends the walk; one
// shorter than its fields is rejected and the next taken; an unknown code is rejected and ends it.
TEST_F(L2capSignalTest, ReceivedCommandsAreTakenBehindTheirLengths) {
    LinkUp();
    const Bytes echo = Bytes{8, 0x21, 2, 0, 'h', 'i'};
    const Bytes info = Bytes{10, 0x22, 2, 0, 2, 0};
    const ParseCase cases[] = {
        {"two commands back to back", echo + info,
         {{9, 0x21, {'h', 'i'}}, {11, 0x22, Le16s({2, 1})}}},
        {"a command running past the frame", echo + Bytes{10, 0x23, 4, 0, 2, 0},
         {{9, 0x21, {'h', 'i'}}}},
        {"a command shorter than its fields", Bytes{10, 0x24, 1, 0, 2} + info,
         {{1, 0x24, Le16s({0})}, {11, 0x22, Le16s({2, 1})}}},
        {"an unknown code", Bytes{0x0C, 0x25, 0, 0} + echo, {{1, 0x25, Le16s({0})}}},
        {"code 0", Bytes{0, 0x26, 0, 0} + echo, {{1, 0x26, Le16s({0})}}},
        {"a short Command Reject is not answered", Bytes{1, 0x27, 1, 0, 0} + echo, {{9, 0x21, {'h', 'i'}}}},
        {"trailing bytes", echo + Bytes{8, 0x28, 0}, {{9, 0x21, {'h', 'i'}}}},
    };
    for (const ParseCase& c : cases) {
        Frame(L2CAP_SIGNALLING_CID, c.payload);
        Pump();
        EXPECT_EQ(TakeCommands(), c.answers) << c.name;
    }
}

// Options go by their length byte: a known option of the wrong length is skipped and the next
// read; one running past the command ends the walk.
TEST_F(L2capSignalTest, OptionsGoByTheirLengths) {
    L2capChannel* channel = Reach(S::Config);
    struct Case {
        const char* name;
        Bytes options;
        uint32_t mtu, flush;
    };
    const Case cases[] = {
        {"an MTU of three bytes", Bytes{1, 3, 1, 2, 3, 2, 2, 0x20, 0}, L2CAP_OPTION_ABSENT, 0x20},
        {"a flush timeout past the command", Bytes{1, 2, 0x40, 0, 2, 4, 1}, 0x40, L2CAP_OPTION_ABSENT},
        {"a QoS of the wrong size", Bytes{3, 2, 0, 0, 1, 2, 0x50, 0}, 0x50, L2CAP_OPTION_ABSENT},
        {"a lone type byte", Bytes{1, 2, 0x60, 0, 2}, 0x60, L2CAP_OPTION_ABSENT},
    };
    for (const Case& c : cases) {
        Calls().clear();
        Signal(4, 0x45, Le16s({channel->LocalCid, 0}) + c.options);
        ASSERT_EQ(Calls().size(), 1u) << c.name;
        EXPECT_EQ(Calls()[0].Values[2], c.mtu) << c.name;
        EXPECT_EQ(Calls()[0].Values[3], c.flush) << c.name;
        EXPECT_FALSE(Calls()[0].Qos.has_value()) << c.name;
    }
}

// A Configuration Request and an Echo Request in one frame reach the channel and the link in
// their order.
TEST_F(L2capSignalTest, TwoCommandsInOneFrameKeepTheirOrder) {
    L2capChannel* channel = Reach(S::Config);
    Frame(L2CAP_SIGNALLING_CID, Bytes{4, 0x46, 4, 0} + Le16s({channel->LocalCid, 0}) + Bytes{8, 0x47, 1, 0, 'x'});
    ASSERT_EQ(TakeSlots(), std::vector<uint32_t>{3});
    L2ca_ConfigRsp(channel, 0x46, 0, 0, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
    Pump();
    const std::vector<Command> sent = TakeCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Code, 9u) << "the echo was answered at once";
    EXPECT_EQ(sent[1].Code, 5u);
}

// Link-level commands: an Echo Request is echoed, an Information Request is answered "not
// supported"; an own echo request is settled by its response, or its time-out drops it quietly.
TEST_F(L2capSignalTest, LinkCommands) {
    Register();
    LinkUp();
    L2capLink* link = L2cap_LinkByHandle(kHandle);
    ASSERT_EQ(L2cap_SendEchoRequest(link, 0x70, reinterpret_cast<const uint8_t*>("ab"), 2), 0u);
    ASSERT_EQ(L2cap_SendInformationRequest(link, 0x71, 2), 0u);
    Pump();
    EXPECT_EQ(TakeCommands(), (std::vector<Command>{{8, 0x70, {'a', 'b'}}, {10, 0x71, Le16s({2})}}));
    Signal(9, 0x70, {'a', 'b'});
    EXPECT_EQ(link->Requests.First->Code, 10u) << "the echo request was settled";
    Advance(10100);
    EXPECT_EQ(link->Requests.First, nullptr) << "the information request timed out";
    EXPECT_TRUE(Calls().empty());
    Signal(10, 0x72, Le16s({1}));
    Pump();
    EXPECT_EQ(TakeCommands(), (std::vector<Command>{{11, 0x72, Le16s({1, 1})}}));
}

// ---- Faults mended

// A peer that packs Connection Requests for a PSM nobody registered into its frames while the
// controller takes nothing: every refusal that cannot be queued frees its channel at once, so
// the records are not used up and a request for a registered PSM is still indicated.
TEST_F(L2capSignalTest, RefusalsThatCannotBeQueuedDoNotUseUpTheChannels) {
    Register();
    LinkUp();
    L2cap_Layer().Credits = 0;  // the controller holds every buffer
    Bytes frame;
    for (uint32_t i = 0; i < 31; ++i) {
        frame = frame + Bytes{2, static_cast<uint8_t>(0x80 + i), 4, 0} + Le16s({0x2001, 0x0100 + i});
    }
    Frame(L2CAP_SIGNALLING_CID, frame);
    uint32_t closing = 0;
    for (const L2capChannel& c : L2cap_Layer().Channels) {
        closing += c.InUse;
    }
    EXPECT_EQ(closing, 20u) << "as many as \"L2DataQ\" holds wait for their response";
    Signal(2, 0x40, Le16s({kTestPsm, 0x0200}));
    EXPECT_EQ(TakeSlots(), std::vector<uint32_t>{1});
    Completed({{static_cast<uint16_t>(kHandle), 0}});
    L2cap_Layer().Credits = 20;
    Pump();
    EXPECT_EQ(TakeCommands().size(), 20u);
    closing = 0;
    for (const L2capChannel& c : L2cap_Layer().Channels) {
        closing += c.InUse;
    }
    EXPECT_EQ(closing, 1u) << "every refused channel went with its response";
}

// Connection Requests L2CAP refuses on the link itself, each with the response a peer waits for
// and without a record left behind.
TEST_F(L2capSignalTest, ConnectionRequestsThatCannotBeServedAreRefusedAtOnce) {
    struct Case {
        const char* name;
        uint32_t psm;
        uint32_t sourceCid;
        uint32_t result;
    };
    const Case cases[] = {
        {"signalling source CID", kTestPsm, 0x0001, L2CAP_CONN_INVALID_SOURCE_CID},
        {"reserved source CID", kTestPsm, 0x003F, L2CAP_CONN_INVALID_SOURCE_CID},
        {"protocol without connect indication", 0x1003, 0x0040, L2CAP_CONN_PSM_NOT_SUPPORTED},
    };
    Register();
    Register(0x1003)->Slots.ConnectInd = nullptr;  // as HCRP registers
    LinkUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal(2, 0x50, Le16s({c.psm, c.sourceCid}));
        Exchange();
        EXPECT_EQ(TakeCommands(), (std::vector<Command>{{3, 0x50, Le16s({0, c.sourceCid, c.result, 0})}}));
        EXPECT_TRUE(Calls().empty());
        EXPECT_TRUE(std::none_of(std::begin(L2cap_Layer().Channels), std::end(L2cap_Layer().Channels),
                                 [](const L2capChannel& ch) { return ch.InUse != 0; }));
    }
}

// A peer that asks for channels and never configures them holds no more than its share of the
// records: past it, and past the last free record, it gets result 4 (no resources) while another
// device's request is still indicated.
TEST_F(L2capSignalTest, OnePeerHoldsOnlyItsShareOfTheChannelRecords) {
    Register();
    LinkUp();
    LinkUp(kOtherHandle, kOtherPeer);
    for (uint32_t i = 0; i < L2CAP_CHANNELS_PER_LINK; ++i) {
        Signal(2, 0x60 + i, Le16s({kTestPsm, 0x0100 + i}));
    }
    EXPECT_EQ(TakeSlots(), std::vector<uint32_t>(L2CAP_CHANNELS_PER_LINK, 1));
    Signal(2, 0x7F, Le16s({kTestPsm, 0x0200}));
    Exchange();
    EXPECT_EQ(TakeCommands(), (std::vector<Command>{{3, 0x7F, Le16s({0, 0x0200, L2CAP_CONN_NO_RESOURCES, 0})}}));
    EXPECT_TRUE(Calls().empty());
    Signal(2, 0x20, Le16s({kTestPsm, 0x0300}), kOtherHandle);
    EXPECT_EQ(TakeSlots(), std::vector<uint32_t>{1}) << "another device still gets a channel";
}

// A Disconnection Request for a CID the link does not have: Command Reject, invalid CID, with
// the request's CIDs, as Bluetooth Core Vol 3 Part A 4.6 asks.
TEST_F(L2capSignalTest, ADisconnectionRequestForAnUnknownCidIsRejected) {
    Register();
    LinkUp();
    Signal(6, 0x44, Le16s({0x0055, 0x0090}));
    Exchange();
    EXPECT_EQ(TakeCommands(), (std::vector<Command>{{1, 0x44, Le16s({L2CAP_REJECT_INVALID_CID, 0x0055, 0x0090})}}));
    EXPECT_TRUE(Calls().empty());
}

// The protocol's accept cannot be queued ("L2DataQ" full of Echo Responses the controller has
// no buffer for): the channel still waits for an answer, and the protocol can refuse it.
TEST_F(L2capSignalTest, AnAcceptThatCannotBeQueuedLeavesTheChannelWaitingForAnAnswer) {
    Register();
    LinkUp();
    L2cap_Layer().Credits = 0;
    Bytes echoes;
    for (uint32_t i = 0; i < 20; ++i) {
        echoes = echoes + Bytes{8, static_cast<uint8_t>(0x10 + i), 0, 0};
    }
    Frame(L2CAP_SIGNALLING_CID, echoes);
    Signal(2, 0x40, Le16s({kTestPsm, 0x0200}));
    ASSERT_EQ(TakeSlots(), std::vector<uint32_t>{1});
    L2capChannel* channel = L2cap_ChannelByCid(L2CAP_FIRST_CID);
    for (L2capChannel& c : L2cap_Layer().Channels) {
        channel = c.InUse != 0 ? &c : channel;
    }
    EXPECT_EQ(L2ca_ConnectRsp(channel, 0x40, L2CAP_CONN_SUCCESS, 0), L2CAP_ERR_QUEUE);
    EXPECT_EQ(State(channel), S::W4L2caConnectRsp);
    Completed({{static_cast<uint16_t>(kHandle), 0}});
    L2cap_Layer().Credits = 20;
    Exchange();
    TakeCommands();
    EXPECT_EQ(L2ca_ConnectRsp(channel, 0x40, L2CAP_CONN_NO_RESOURCES, 0), 0u);
    Exchange();
    EXPECT_EQ(TakeCommands(),
              (std::vector<Command>{{3, 0x40, Le16s({channel->LocalCid, 0x0200, L2CAP_CONN_NO_RESOURCES, 0})}}));
    EXPECT_EQ(channel->InUse, 0u);
}

// Time-outs of 21 requests that expire together: "L2TimeQ" holds 20; the last is queued again a
// moment later instead of being lost.
TEST_F(L2capSignalTest, ATimeoutThatFindsTheQueueFullComesALittleLater) {
    Register();
    LinkUp();
    std::vector<L2capChannel*> channels(21);
    for (L2capChannel*& channel : channels) {
        ASSERT_EQ(L2ca_ConnectReq(m_registration, &channel, kTestPsm, &kPeer, 0, nullptr, 0), 0u);
        Pump();
        Completed({{static_cast<uint16_t>(kHandle), 1}});
    }
    m_clock->AdvanceMs(L2CAP_RTX_SECONDS * 1000 + 20);  // every timer, without a pass between
    Pump();
    EXPECT_EQ(std::count_if(Calls().begin(), Calls().end(), [](const Callback& c) { return c.Slot == 7; }), 20);
    Calls().clear();
    Advance(200);
    ASSERT_EQ(TakeSlots(), (std::vector<uint32_t>{7, 5}));
    for (L2capChannel* channel : channels) {
        EXPECT_EQ(State(channel), S::Closed);
    }
}

// The stack asks the user for a PIN: the Connection Requests of the device's channels wait for
// the extended time-out.
TEST_F(L2capSignalTest, APinRequestExtendsTheConnectionRequests) {
    L2capChannel* channel = Reach(S::W4L2capConnectRsp);
    EXPECT_EQ(L2cap_KickPendingRequests(&kOtherPeer), L2CAP_ERR_DEVICE_LINK);
    Advance(9000);
    EXPECT_EQ(L2cap_KickPendingRequests(&kPeer), 0u);
    Advance(59000);
    EXPECT_TRUE(Calls().empty());
    Advance(2000);
    ASSERT_EQ(TakeSlots(), (std::vector<uint32_t>{7, 5}));
    EXPECT_EQ(State(channel), S::Closed);
}

}  // namespace
}  // namespace zeq::stack::test
