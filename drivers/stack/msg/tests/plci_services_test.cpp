// What the PLCI layer does for the other layers: lookups, aborts, the SDP client's end, the
// NCCI table, BT_DISCONNECT_IND on request; and the CMTP and HCRP callbacks.
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/tests/plci_fixture.h"

namespace zeq::stack::test {
namespace {

TEST_F(PlciTest, LookupsFindOnlyRecordsInUse) {
    PlciRecord* plci = NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    // The link is never used as a real one: the lookup compares its address with the PLCI's Link.
    L2capLink link{};
    plci->Link = &link;
    EXPECT_EQ(Plci_FindByValue(0x101), plci);
    EXPECT_EQ(Plci_FindByLowerHandle(&link), plci);
    // PLCIs without a link hold a null Link, so a null handle must be refused rather than matched
    // with one of them.
    EXPECT_EQ(Plci_FindByLowerHandle(nullptr), nullptr);
    EXPECT_TRUE(Plci_IsActive(kOwner, 0x101));
    EXPECT_FALSE(Plci_IsActive(2, 0x101)) << "another application's";
    // The owner stays the same and the state alone changes, which shows that Plci_IsActive
    // requires both the right application and the active state.
    plci->State = PLCI_STATE_DISCONNECT_REQUESTED;
    EXPECT_FALSE(Plci_IsActive(kOwner, 0x101));
    Plci_Free(plci);
    EXPECT_EQ(Plci_FindByValue(0x101), nullptr);
    EXPECT_EQ(Plci_FindByLowerHandle(&link), nullptr);
    EXPECT_EQ(plci->HciHandle, -1);
}

TEST_F(PlciTest, NcciTableTakesAndGivesBack) {
    PlciRecord* plci = NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    NcciRecord first{};
    NcciRecord second{};
    // Plci_AddNcci finds the table through the NCCI's own Plci field, so it must be set first; the
    // orphan below has none and gets a nonzero answer.
    first.Plci = plci;
    second.Plci = plci;
    EXPECT_EQ(Plci_AddNcci(&first), 0u);
    EXPECT_EQ(Plci_AddNcci(&second), 0u);
    EXPECT_EQ(plci->Nccis[1], &second);
    // Removing an entry leaves a gap and does not move the others: second stays at index 1, and
    // third then fills index 0.
    Plci_RemoveNcci(&first);
    EXPECT_EQ(plci->Nccis[0], nullptr);
    NcciRecord third{};
    third.Plci = plci;
    EXPECT_EQ(Plci_AddNcci(&third), 0u);
    EXPECT_EQ(plci->Nccis[0], &third) << "the first free entry";
    NcciRecord orphan{};
    EXPECT_NE(Plci_AddNcci(&orphan), 0u);
}

TEST_F(PlciTest, AbortReleasesLiveStatesOnly) {
    struct Row {
        uint32_t state;
        uint32_t answer;
    };
    // Answer 0 means the release was started, and Run then posts one disconnect command. Answer 1
    // means there was nothing to release, in states 0, 5 and 6 as for the unknown PLCI 0x501
    // below, and no command follows.
    for (const Row& row : std::vector<Row>{{1, 0}, {2, 0}, {4, 0}, {7, 0}, {0, 1}, {5, 1}, {6, 1}}) {
        Fakes().Clear();
        PlciRecord* plci = NewPlci(10, PLCI_STEP_CONNECTED, row.state);
        EXPECT_EQ(Plci_Abort(plci->Value), row.answer) << "state " << row.state;
        Run();
        EXPECT_EQ(Fakes().Log, row.answer == 0 ? Lines{"HM4 m1"} : Lines{}) << "state " << row.state;
        Plci_Free(plci);
    }
    EXPECT_EQ(Plci_Abort(0x501), 1u);
}

TEST_F(PlciTest, SdpClientEndByStep) {
    // The three PLCIs are 0x101, 0x201 and 0x301. The call must end the connected one of profile
    // 60 alone: the first is already being released and finishes by itself, and the third has
    // another profile. The call for kOther matches none of them.
    PlciRecord* releasing = NewPlci(60, PLCI_STEP_RELEASING, PLCI_STATE_DISCONNECT_REQUESTED);
    PlciRecord* connected = NewPlci(60, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    PlciRecord* other = NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    Plci_CloseSdpClient(kRemote);
    Plci_CloseSdpClient(kOther);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"HM4 m0", "A1 DISCONNECT_IND 0x201 0", "PD 0x201 0"}));
    EXPECT_EQ(releasing->Step, PLCI_STEP_RELEASING);
    EXPECT_EQ(connected->State, PLCI_STATE_DISCONNECT_IND_SENT);
    EXPECT_EQ(other->State, PLCI_STATE_ACTIVE);
}

TEST_F(PlciTest, DisconnectIndClosesTransportAndTellsOwner) {
    static uint8_t bnep[8];
    PlciRecord* plci = NewPlci(10, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    // The array stands in for a BNEP channel; what counts is that the pointer is not null, so
    // there is a transport to close before the owner is told.
    plci->Channel = bnep;
    Plci_DisconnectInd(plci, 0x6505);
    EXPECT_EQ(Fakes().Log, (Lines{"BNEP close", "A1 DISCONNECT_IND 0x101 0x6505"}));
    EXPECT_EQ(plci->State, PLCI_STATE_DISCONNECT_IND_SENT);
    EXPECT_EQ(plci->Step, PLCI_STEP_NEW);

    Fakes().Clear();
    // Unlike Plci_DisconnectInd, which does its work within the call, this one changes the state
    // at once and leaves the NCCI and the link to Run.
    Plci_QueueDisconnect(NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE));
    EXPECT_EQ(Plci_FindByValue(0x201)->State, PLCI_STATE_DISCONNECT_REQUESTED);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"NCCI disconnect", "HM4 m0"}));
}

TEST_F(PlciTest, CmtpAndHcrpCallbacks) {
    Plci_SetPassiveMode(1, 3);
    // Bit 1 makes the owner a server for profile 1, so the incoming CMTP connection has an
    // application to be offered to.
    m_owner->ServerProfiles = uint64_t{1} << 1;
    L2capChannel channel{};
    EXPECT_EQ(Plci_CmtpConnectCallback(&kRemote, &channel), -1) << "answered later";
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"A1 CONNECT_IND 0x101 p1"}));

    Fakes().Clear();
    static uint8_t printer[8];
    // The CMTP connection still holds 0x101, so this PLCI is 0x201. The callbacks find it by its
    // Channel pointer, which therefore must be set before they are called.
    PlciRecord* plci = NewPlci(11, PLCI_STEP_LINK_FOR_PROFILE, PLCI_STATE_OUTGOING);
    plci->Channel = printer;
    Plci_HcrpConnectCallback(reinterpret_cast<HcrpConnection*>(printer), HCRP_DATA);
    Plci_HcrpConnectCallback(reinterpret_cast<HcrpConnection*>(printer), HCRP_CONTROL);
    Run();
    EXPECT_EQ(Fakes().Log, (Lines{"NCCI up 0", "A1 ACTIVE_IND 0x201"})) << "the data channel is the NCCI's";
    // The end of the control channel is enough to end the whole connection, although the data
    // channel has not been reported closed.
    Plci_HcrpDisconnectCallback(reinterpret_cast<HcrpConnection*>(printer), HCRP_CONTROL, 0);
    Run();
    EXPECT_EQ(Fakes().Last("A1"), "A1 DISCONNECT_IND 0x201 0");
}

}  // namespace
}  // namespace zeq::stack::test
