// The scripted L2CAP stands in for the real upper interface at link time: a toy protocol over it
// is connected, configured, fed and pulled as a layer under test will be.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/tests/stack_fixture.h"

namespace zeq::stack::test {
namespace {

// Runs a small echo protocol against the double to check channel states, kicks, held packets and
// scripted failures. The protocol's callbacks answer connection, configuration and disconnection
// at once, queue each received frame and give it back when pulled. The callbacks share one global
// state, which the fixture resets and then registers the protocol before each test.
constexpr uint32_t kPsm = 0x1001;
const BdAddr kPeer{{1, 2, 3, 4, 5, 6}};

// The toy protocol: accepts and configures every channel, echoes every frame.
struct Toy {
    // Frames received but not yet pulled, oldest first.
    std::vector<std::vector<uint8_t>> pending;
    uint32_t disconnects = 0;
};
// Global because the callbacks capture nothing and so have no other place to keep state.
Toy g_toy;

BtPacket* PacketOf(const std::vector<uint8_t>& bytes) {
    BtPacket* packet = Bt_AllocPacket();
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(static_cast<ULONG>(bytes.size())));
    std::memcpy(buffer, bytes.data(), bytes.size());
    packet->first = {static_cast<ULONG>(bytes.size()), buffer};
    // The buffer comes from Os_Alloc, so the packet carries Os_Free as the matching release for
    // it.
    packet->owner = buffer;
    packet->release = Os_Free;
    return packet;
}

// The entries are positional, slots 1 to 10 in order. The null ones are slots 2, 4, 6, 7 and 8,
// which this protocol does not use.
const PsmCallbacks kToy = {
    [](const BdAddr*, L2capChannel* channel, uint32_t identifier, uint32_t) {
        // Accepting first moves the channel to configuration, so it is already in that state when
        // ConnectInd returns to the test.
        L2ca_ConnectRsp(channel, identifier, L2CAP_CONN_SUCCESS, 0);
        L2ca_ConfigReq(channel, 0, 672, L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t, uint32_t, uint32_t, const L2capQos*) {
        L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t) {
        ++g_toy.disconnects;
        // This frees the record, so the callback must not use the channel afterwards.
        L2ca_DisconnectRsp(channel, identifier);
    },
    nullptr,
    nullptr,
    nullptr,
    [](L2capChannel* channel, uint32_t length, const uint8_t* data) {
        // Copied because the data pointer is good only during the callback. Two frames before a
        // pull set the same kick bit, so the pull slot is asked again until the queue is empty.
        g_toy.pending.emplace_back(data, data + length);
        L2cap_KickTransmit(channel);
    },
    [](L2capChannel*, BtPacket** packet) {
        if (!g_toy.pending.empty()) {
            *packet = PacketOf(g_toy.pending.front());
            g_toy.pending.erase(g_toy.pending.begin());
        }
    },
};

class ScriptedL2capTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        // The state outlives a test, so frames or counts left by an earlier one would show up
        // here.
        g_toy = {};
        // The double is a member and so is installed before SetUp runs; otherwise this would
        // return L2CAP_ERR_NOT_STARTED.
        ASSERT_EQ(L2cap_RegisterPsm(kPsm, kToy, &m_registration), 0u);
    }

    ScriptedL2cap m_l2cap;
    PsmRegistration* m_registration = nullptr;
};

TEST_F(ScriptedL2capTest, AnIncomingChannelOpensCarriesFramesAndCloses) {
    PsmRegistration* again = nullptr;
    EXPECT_EQ(L2cap_RegisterPsm(kPsm, kToy, &again), L2CAP_ERR_PSM_REGISTERED);
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, kPsm, 7);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(m_l2cap.State(channel), L2capState::Config);
    // The protocol has sent its configuration request by now, but neither direction is complete.
    EXPECT_EQ(L2cap_KickTransmit(channel), L2CAP_ERR_STATE) << "not open before both directions";
    // The protocol's answer to the request completes the peer's direction, then the confirmation
    // completes its own and opens the channel.
    m_l2cap.Configure(channel, 672);
    EXPECT_EQ(m_l2cap.State(channel), L2capState::Open);
    ASSERT_NE(m_l2cap.Last(L2capCall::ConnectRsp), nullptr);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectRsp)->Identifier, 7u);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConfigReq)->Mtu, 672u);

    m_l2cap.DataInd(channel, {1, 2, 3});
    m_l2cap.DataInd(channel, {4});
    EXPECT_TRUE(m_l2cap.Kicked(channel));
    // Two frames give two packets; the third try finds the queue empty and is not counted.
    EXPECT_EQ(m_l2cap.Pull(), 2u);
    EXPECT_FALSE(m_l2cap.Kicked(channel)) << "an empty pull clears the kick";
    const std::vector<L2capSentFrame> sent = m_l2cap.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sent[1].Channel, channel);

    m_l2cap.DisconnectInd(channel);
    EXPECT_EQ(g_toy.disconnects, 1u);
    EXPECT_EQ(m_l2cap.Valid(channel), nullptr) << "the disconnect response freed it";
    EXPECT_EQ(L2cap_KickTransmit(channel), L2CAP_ERR_BAD_CHANNEL);
}

TEST_F(ScriptedL2capTest, AHeldPacketIsReadOnlyWhenFinished) {
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, kPsm);
    m_l2cap.Configure(channel, 672);
    m_l2cap.DataInd(channel, {9, 8});
    m_l2cap.DataInd(channel, {7});
    m_l2cap.HoldNextPacket();
    EXPECT_EQ(m_l2cap.Pull(), 1u);
    EXPECT_TRUE(m_l2cap.HoldsPacket());
    // The second frame is still queued and the kick still set, which is why the pull after
    // finishing gets it.
    EXPECT_EQ(m_l2cap.Pull(), 0u) << "nothing more goes while a frame is half sent";
    m_l2cap.FinishHeldPacket();
    EXPECT_EQ(m_l2cap.Pull(), 1u);
    const std::vector<L2capSentFrame> sent = m_l2cap.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Bytes, (std::vector<uint8_t>{9, 8}));
}

TEST_F(ScriptedL2capTest, OutgoingRequestsAreRecordedAndFailuresScripted) {
    L2capChannel* channel = nullptr;
    m_l2cap.FailNext(L2capCall::ConnectReq, L2CAP_ERR_FAILED);
    EXPECT_EQ(L2ca_ConnectReq(m_registration, &channel, kPsm, &kPeer, 5, nullptr, 0), L2CAP_ERR_FAILED);
    EXPECT_EQ(channel, nullptr);
    // The scripted failure was used up by the first request, so the same call now succeeds.
    ASSERT_EQ(L2ca_ConnectReq(m_registration, &channel, kPsm, &kPeer, 5, nullptr, 0), 0u);
    EXPECT_EQ(m_l2cap.State(channel), L2capState::W4L2capConnectRsp);
    EXPECT_EQ(m_l2cap.Last(L2capCall::ConnectReq)->UserValue, 5u);
    // The query gives the PSM, while the 5 passed above is returned only in the connect
    // confirmation.
    EXPECT_EQ(L2cap_GetChannelUserValue(channel), kPsm);
    m_l2cap.ConnectCfm(channel, L2CAP_CONN_NO_RESOURCES);
    EXPECT_EQ(m_l2cap.Valid(channel), nullptr) << "a refused connection frees the channel after slot 2";
}

}  // namespace
}  // namespace zeq::stack::test
