// Incoming channels: the passive-connect modes and the connections held in "DLY_CONN" for the
// management application, the offer to every listener, the layers' refusals and the HCI
// manager's callbacks; ACL loss for every PLCI on the link.
#include <initializer_list>

#include "drivers/stack/msg/tests/plci_fixture.h"

namespace zeq::stack::test {
namespace {

constexpr uint64_t Profiles(std::initializer_list<uint32_t> ids) {
    uint64_t set = 0;
    for (uint32_t id : ids) {
        set |= uint64_t{1} << id;
    }
    return set;
}

uint8_t g_mux[8];   // the RFCOMM multiplexer of the offers
uint8_t g_bnep[8];  // a BNEP connection
L2capLink g_link{};

class PlciIncomingTest : public PlciTest {
protected:
    void SetUp() override {
        PlciTest::SetUp();
        g_link.Handle = kHandle;
    }
    // RFCOMM offers a DLC on server channel 2 (channel word 0x82) for the profile.
    static void OfferDlc(uint32_t profileId, const BdAddr& from = kRemote) {
        Plci_IncomingChannel(&g_link, from, 0x82, g_mux, profileId, 0);
    }
};

TEST_F(PlciIncomingTest, PassiveModesDecideOfferOrAsk) {
    struct Row {
        uint32_t mode;
        bool linkKey, known;
        const char* first;  // what happens first
    };
    m_owner->ServerProfiles = Profiles({4});
    for (const Row& row : std::initializer_list<Row>{{0, true, true, "PASSIVE p4"},
                                                     {1, false, true, "PASSIVE p4"},
                                                     {1, true, false, "A1 CONNECT_IND 0x101 p4"},
                                                     {2, true, false, "PASSIVE p4"},
                                                     {2, false, true, "A1 CONNECT_IND 0x101 p4"},
                                                     {3, false, false, "A1 CONNECT_IND 0x101 p4"}}) {
        Fakes().Clear();
        Fakes().LinkKeys.clear();
        Fakes().KnownDevices.clear();
        if (row.linkKey) {
            Fakes().LinkKeys[AddressText(kRemote)] = true;
        }
        if (row.known) {
            Fakes().KnownDevices[AddressText(kRemote)] = true;
        }
        Plci_SetPassiveMode(4, row.mode);
        OfferDlc(4);
        Run();
        ASSERT_FALSE(Fakes().Log.empty());
        EXPECT_EQ(Fakes().Log.front(), row.first) << "mode " << row.mode << " key " << row.linkKey << " known "
                                                  << row.known;
        if (PlciRecord* plci = Plci_FindByValue(0x101)) {
            Plci_Free(plci);
        }
        Plci_SweepDelayed(nullptr, 0, PlciDelayed::Drop);
    }
}

TEST_F(PlciIncomingTest, ProfileZeroSetsEveryMode) {
    Plci_SetPassiveMode(0, 3);
    for (uint32_t p = 1; p < 32; ++p) {
        EXPECT_EQ(Plci_PassiveMode(p), 3u) << p;
    }
    Plci_SetPassiveMode(40, 0);
    EXPECT_EQ(Plci_PassiveMode(40), 0u) << "no mode beyond profile 31";
}

TEST_F(PlciIncomingTest, HeldConnectionAcceptedRefusedOrDropped) {
    m_owner->ServerProfiles = Profiles({4});
    Plci_SetPassiveMode(4, 0);
    OfferDlc(4);
    OfferDlc(4, kOther);
    Plci_AnswerPassiveConnect(kOther, 4, 0x3001);
    Plci_AnswerPassiveConnect(kRemote, 4, 0);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"PASSIVE p4", "PASSIVE p4", "RFC refuse 0x82", "A1 CONNECT_IND 0x101 p4", "HM11 h42"}));

    Plci_Free(Plci_FindByValue(0x101));
    Fakes().Clear();
    OfferDlc(4);
    HmConnection link{};
    link.Address = kRemote;
    Plci_AclLostCallback(&link, true, 0x08);
    Run();
    Plci_AnswerPassiveConnect(kRemote, 4, 0);
    Run();
    EXPECT_EQ(Fakes().Lines("A1 CONNECT_IND"), Lines{}) << "the held connection went with its link";
    EXPECT_EQ(Fakes().Lines("RFC"), Lines{}) << "without an answer to its layer";
}

TEST_F(PlciIncomingTest, HeldConnectionsRefusedWhenManagementEnds) {
    m_owner->ServerProfiles = Profiles({4});
    Plci_SetPassiveMode(4, 0);
    PlciRecord* management = NewPlci(59, PLCI_STEP_RELEASING, PLCI_STATE_DISCONNECT_REQUESTED);
    OfferDlc(4);
    Queue(PLCI_EV_RELEASE, management);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"PASSIVE p4", "RFC refuse 0x82", "A1 DISCONNECT_IND 0x101 0"}));
}

TEST_F(PlciIncomingTest, UnsentIndicationRefuses) {
    m_owner->ServerProfiles = Profiles({9});
    Plci_SetPassiveMode(9, 0);
    Fakes().PassiveIndicationSent = false;
    Plci_IncomingChannel(&g_link, kRemote, 0, g_bnep, 9, 15);
    EXPECT_EQ(Fakes().Log, (Lines{"PASSIVE p9", "BNEP answer 2"}));
}

TEST_F(PlciIncomingTest, EveryListenerIsOfferedTheSamePlci) {
    Plci_SetPassiveMode(4, 3);
    m_owner->ServerProfiles = Profiles({4});
    Fakes().AddAppl(2, Profiles({2}));
    Fakes().AddAppl(3, Profiles({4, 13}));
    Fakes().ServerChannelProfile = 4;  // the local serial port record holds the channel
    OfferDlc(4);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"A1 CONNECT_IND 0x101 p4", "A3 CONNECT_IND 0x101 p4", "HM11 h42"}));
    EXPECT_STREQ(Plci_FindByValue(0x101)->ProfileName, "Local service");
}

TEST_F(PlciIncomingTest, RefusedWithoutListenerOrFreePlci) {
    Plci_SetPassiveMode(4, 3);
    OfferDlc(4);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"RFC refuse 0x82"})) << "nobody listens";

    m_owner->ServerProfiles = Profiles({4});
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        NewPlci(2, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    }
    Fakes().Clear();
    OfferDlc(4);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"RFC refuse 0x82"})) << "no PLCI free: the remote is not left waiting";
}

TEST_F(PlciIncomingTest, HeadsetRefusedWhileAnotherIsSlave) {
    Plci_SetPassiveMode(16, 3);
    m_owner->ServerProfiles = Profiles({16});
    NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE)->Role = 1;
    OfferDlc(16);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"RFC refuse 0x82"}));
}

TEST_F(PlciIncomingTest, BnepPicksNapThenGroupThenUser) {
    struct Row {
        uint64_t served;
        const char* offer;
    };
    for (const Row& row : std::initializer_list<Row>{{Profiles({3, 9, 10}), "A1 CONNECT_IND 0x101 p10"},
                                                     {Profiles({3, 9}), "A1 CONNECT_IND 0x101 p9"},
                                                     {Profiles({3}), "A1 CONNECT_IND 0x101 p3"},
                                                     {Profiles({4}), "BNEP answer 2"}}) {
        Fakes().Clear();
        Plci_SetPassiveMode(0, 3);
        m_owner->ServerProfiles = row.served;
        BnepConnection connection{};
        Plci_BnepIncomingCallback(&connection, &kRemote);
        Run();
        ASSERT_FALSE(Fakes().Log.empty());
        EXPECT_EQ(Fakes().Log.front(), row.offer);
        if (PlciRecord* plci = Plci_FindByValue(0x101)) {
            Plci_Free(plci);
        }
    }
}

TEST_F(PlciIncomingTest, RfcommOffersByLocalRecord) {
    Plci_SetPassiveMode(0, 3);
    m_owner->ServerProfiles = Profiles({13});
    RfcMux mux{};
    Plci_RfcConnectCallback(&mux, 0x83, 0);
    Fakes().ServerChannelProfile = 13;
    Plci_RfcConnectCallback(&mux, 0x83, 0);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"RFC refuse 0x83", "A1 CONNECT_IND 0x101 p13"}));
}

// A DLC this side opened for a headset PLCI is the audio gateway's, which brings the NCCI up with
// the audio link; its close reaches the gateway as such. Other profiles' DLCs are the NCCI's.
TEST_F(PlciIncomingTest, OutgoingDlcsGoToTheGatewayOrTheNcci) {
    RfcMux mux{};
    mux.Address = kRemote;
    const struct {
        uint32_t Profile;
        Lines Log;
    } rows[] = {
        {7, {"HS start", "NCCI down 0x103 0", "HS closed"}},
        {4, {"NCCI up 0x103", "NCCI down 0x103 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Profile);
        PlciRecord* plci = NewPlci(row.Profile, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
        plci->Outgoing = 1;
        plci->ChannelNumber = 3;
        Fakes().Clear();
        Plci_RfcConnectCallback(&mux, 0x103, 1);
        EXPECT_EQ(plci->Channel, &mux);
        Plci_RfcDisconnectCallback(&mux, 0x103, 0);
        EXPECT_EQ(Lines(Fakes().Log.begin(), Fakes().Log.begin() + std::min(Fakes().Log.size(), row.Log.size())),
                  row.Log);
        Run();
        Plci_Free(plci);
    }
}

TEST_F(PlciIncomingTest, HciManagerCallbacks) {
    EXPECT_EQ(Plci_AclRequestCallback(kRemote, 0x200404, 0), 0x13u) << "voice links are refused";
    EXPECT_EQ(Plci_AclRequestCallback(kRemote, 0x5A020C, 1), 0u);
    EXPECT_EQ(Fakes().Log, (Lines{"HM259", "COD 0x5a020c"}));

    PlciRecord* plci = NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    HmConnection link{};
    link.AclHandle = static_cast<int32_t>(kHandle);
    Plci_RoleChangeCallback(&link, 1);
    EXPECT_EQ(plci->Role, 1u);
    Plci_AclLostCallback(&link, false, 0x13);
    EXPECT_EQ(Run(), 0) << "the end of a voice link queues nothing";
}

TEST_F(PlciIncomingTest, AclLossReachesEveryPlciOnTheLink) {
    PlciRecord* search = NewPlci(4, PLCI_STEP_SDP_SEARCH, PLCI_STATE_OUTGOING);
    PlciRecord* active = NewPlci(13, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    PlciRecord* management = NewPlci(59, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    PlciRecord* elsewhere = NewPlci(2, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    elsewhere->RemoteAddress = kOther;
    // To the same device, but not on the lost link: one still waiting for its link, one on a newer
    // link.
    PlciRecord* waiting = NewPlci(4, PLCI_STEP_NEW, PLCI_STATE_OUTGOING);
    waiting->HciHandle = -1;
    PlciRecord* newer = NewPlci(4, PLCI_STEP_SDP_SEARCH, PLCI_STATE_OUTGOING);
    newer->HciHandle = static_cast<int32_t>(kHandle) + 1;
    HmConnection link{};
    link.Address = kRemote;
    link.AclHandle = static_cast<int32_t>(kHandle);
    Plci_AclLostCallback(&link, true, 0x08);
    Run();
    for (const PlciRecord* plci : {search, active}) {
        EXPECT_EQ(plci->Step, PLCI_STEP_RELEASING);
        EXPECT_EQ(plci->DisconnectInfo, 0x6408u);
    }
    EXPECT_EQ(management->Step, PLCI_STEP_CONNECTED);
    EXPECT_EQ(elsewhere->Step, PLCI_STEP_CONNECTED);
    EXPECT_EQ(waiting->Step, PLCI_STEP_NEW);
    EXPECT_EQ(newer->Step, PLCI_STEP_SDP_SEARCH);

    Fakes().Clear();
    Plci_AclLostCallback(&link, true, 0x08);
    Run();
    EXPECT_EQ(Fakes().Lines("A1 DISCONNECT_IND"), (Lines{"A1 DISCONNECT_IND 0x101 0x6408"}))
        << "a second loss ends what is releasing in states 1-5";
}

}  // namespace
}  // namespace zeq::stack::test
