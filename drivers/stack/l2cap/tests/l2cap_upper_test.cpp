// L2CAP upper interface: registrations, requests that leave nothing behind, kick, queries.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/stack/l2cap/tests/l2cap_fixture.h"

namespace zeq::stack::test {
namespace {

TEST_F(L2capTest, RegistrationsAreOnePerPsmAndSixteenAtMost) {
    PsmRegistration* registration = nullptr;
    ASSERT_EQ(L2cap_RegisterPsm(L2CAP_PSM_RFCOMM, {}, &registration), 0u);
    PsmRegistration* again = registration;
    EXPECT_EQ(L2cap_RegisterPsm(L2CAP_PSM_RFCOMM, {}, &again), L2CAP_ERR_PSM_REGISTERED);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(L2cap_RegisterPsm(0, {}, &again), L2CAP_ERR_BAD_ARGUMENT);
    for (uint32_t psm = 0x1001; psm < 0x1010; ++psm) {
        ASSERT_EQ(L2cap_RegisterPsm(psm, {}, &again), 0u);
    }
    EXPECT_EQ(L2cap_RegisterPsm(0x2001, {}, &again), L2CAP_ERR_REGISTRATIONS_FULL);
    L2cap_DeregisterPsm(registration);
    L2cap_DeregisterPsm(registration);  // no longer a registration: ignored
    EXPECT_EQ(L2cap_RegisterPsm(0x2001, {}, &again), 0u);
    EXPECT_EQ(L2cap_GetChannelUserValue(nullptr), 0u);
}

// A connect request to a device without an ACL link fails and leaves no channel and no link.
TEST_F(L2capTest, AConnectRequestWithoutLinkLeavesNothing) {
    Register();
    L2capChannel* channel = reinterpret_cast<L2capChannel*>(0x10);
    EXPECT_EQ(L2ca_ConnectReq(m_registration, &channel, kTestPsm, &kPeer, 0, nullptr, 0), L2CAP_ERR_FAILED);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(L2ca_ConnectReq(nullptr, &channel, kTestPsm, &kPeer, 0, nullptr, 0), L2CAP_ERR_BAD_REGISTRATION);
    for (const L2capChannel& c : L2cap_Layer().Channels) {
        EXPECT_EQ(c.InUse, 0u);
    }
    EXPECT_EQ(L2cap_Layer().FirstInUse, nullptr);
    Pump();
    EXPECT_TRUE(TakeSent().empty());
}

// Caller data is kept with the link, cut to 16 bytes; the user value comes back in slot 2.
TEST_F(L2capTest, AConnectRequestKeepsItsCallerDataAndUserValue) {
    Register();
    LinkUp();
    const Bytes data = Pattern(20);
    L2capChannel* channel = nullptr;
    ASSERT_EQ(L2ca_ConnectReq(m_registration, &channel, kTestPsm, &kPeer, 0x1234, data.data(), 20), 0u);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->Link->CallerDataLength, 16u);
    EXPECT_EQ(Bytes(channel->Link->CallerData, channel->Link->CallerData + 16), Bytes(data.begin(), data.begin() + 16));
    Pump();
    const std::vector<Command> sent = TakeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Data, Le16s({kTestPsm, channel->LocalCid}));
    Signal(3, sent[0].Identifier, Le16s({0x0077, channel->LocalCid, 0, 0}));
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].Values, (std::vector<uint32_t>{0x1234, 0, 0, 0}));
    EXPECT_EQ(L2cap_GetChannelHandle(channel), static_cast<int32_t>(kHandle));
    EXPECT_EQ(L2cap_GetChannelUserValue(channel), kTestPsm);
}

// An incoming request for a PSM nobody registered is refused with result 2 and its channel goes
// once the response is out.
TEST_F(L2capTest, AnIncomingRequestForAnUnknownPsmIsRefused) {
    LinkUp();
    Signal(2, 0x33, Le16s({0x2001, 0x0099}));
    uint32_t inUse = 0;
    for (const L2capChannel& c : L2cap_Layer().Channels) {
        inUse += c.InUse;
    }
    EXPECT_EQ(inUse, 1u) << "closing until the response is out";
    Pump();
    EXPECT_EQ(TakeCommands(), (std::vector<Command>{{3, 0x33, Le16s({0, 0x0099, 2, 0})}}));
    for (const L2capChannel& c : L2cap_Layer().Channels) {
        EXPECT_EQ(c.InUse, 0u);
    }
}

TEST_F(L2capTest, KickIsForOpenChannelsOnly) {
    Register();
    LinkUp();
    EXPECT_EQ(L2cap_KickTransmit(nullptr), L2CAP_ERR_BAD_CHANNEL);
    L2capChannel* open = OpenOutgoing();
    EXPECT_EQ(L2cap_KickTransmit(open), 0u);
    L2capChannel* channel = nullptr;
    ASSERT_EQ(L2ca_ConnectReq(m_registration, &channel, kTestPsm, &kPeer, 0, nullptr, 0), 0u);
    EXPECT_EQ(L2cap_KickTransmit(channel), L2CAP_ERR_STATE);
}

// Deregistering frees the protocol's channels without a frame or a callback.
TEST_F(L2capTest, DeregisteringFreesTheChannelsSilently) {
    Register();
    LinkUp();
    L2capChannel* first = OpenOutgoing();
    L2capChannel* second = OpenIncoming(0x0095);
    L2cap_DeregisterPsm(m_registration);
    m_registration = nullptr;
    Pump();
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(first->InUse, 0u);
    EXPECT_EQ(second->InUse, 0u);
    EXPECT_EQ(L2cap_LinkByHandle(kHandle)->ChannelCount, 0u);
}

// A QoS violation on a link reaches every channel of it.
TEST_F(L2capTest, AQosViolationIsToldToTheLinksChannels) {
    Register();
    LinkUp();
    LinkUp(kOtherHandle, kOtherPeer);
    OpenOutgoing();
    OpenOutgoing();
    OpenOutgoing(kOtherHandle);
    HciLowerEvent violation{};
    violation.Code = L2CAP_EV_QOS_VIOLATION;
    violation.Args[0] = kHandle;
    L2cap_LowerEvent(violation);
    ASSERT_EQ(Calls().size(), 2u);
    for (const Callback& c : Calls()) {
        EXPECT_EQ(c.Slot, 8u);
        EXPECT_EQ(c.Values[0], kPeer.b[0]);
    }
}

// The HCI manager hears how many channels a link carries: a link this side made that is left
// without channels is disconnected by its idle timer, 5 s later.
TEST_F(L2capTest, ALinkWithoutChannelsIsLeftToTheIdleTimer) {
    Hm_Settings()->ControllerInitialised = 1;
    HmConnection* connection = Hm_AllocConnection(1);
    ASSERT_NE(connection, nullptr);
    connection->Address = kPeer;
    connection->AclHandle = static_cast<int32_t>(kHandle);
    connection->State = HM_LINK_CONNECTED;
    Register();
    LinkUp();
    L2capChannel* first = OpenOutgoing();
    L2capChannel* second = OpenOutgoing();
    EXPECT_EQ(connection->Channels, 2u);
    EXPECT_EQ(connection->IdleTimer.running, 0u);
    for (L2capChannel* channel : {first, second}) {
        ASSERT_EQ(L2ca_DisconnectReq(channel), 0u);
        Pump();
        Signal(7, TakeCommands().at(0).Identifier, Le16s({0x0070 + channel->Index, channel->LocalCid}));
    }
    EXPECT_EQ(connection->Channels, 0u);
    EXPECT_EQ(connection->IdleTimer.running, 1u);
    g_controller.Sent.clear();
    Advance(HM_IDLE_LOCAL_MS - 100);
    RunAll();
    EXPECT_TRUE(g_controller.Sent.empty());
    Advance(200);
    RunAll();
    EXPECT_EQ(g_controller.Opcodes(), std::vector<uint16_t>{0x0406}) << "Disconnect";
}

}  // namespace
}  // namespace zeq::stack::test
