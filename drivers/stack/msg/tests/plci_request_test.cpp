// The PLCI messages of applications: what BT_CONNECT_REQ answers, the first BT_CONNECT_RESP
// taking an offered PLCI, BT_DISCONNECT_REQ and _RESP, and an outgoing connection carried
// through the fakes from the request to its BT_DISCONNECT_IND.
#include <cstring>

#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/tests/plci_fixture.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The first byte counts the bytes after it, the second is the type, 1 for an address, and six
// address bytes follow: 1 + 6 = 7.
const Bytes kToRemote = {7, 1, 1, 2, 3, 4, 5, 6};

// Builds message records and passes them straight to the PLCI handlers, without a message queue
// between. A handler's direct answers are in the fakes' log when it returns; the work it queued is
// done when the test calls Run.
class PlciRequestTest : public PlciTest {
protected:
    // BT_CONNECT_REQ for the profile in the B3 word (cip: in the CIP value).
    void ConnectReq(uint32_t applId, uint32_t profile, const Bytes& destination = kToRemote, bool cip = false) {
        // The record carries a pointer to the destination, not its bytes. The copy in the member
        // keeps them valid after this call, even when the caller passed a temporary, until the
        // next ConnectReq replaces them.
        m_destination = destination;
        BtMsgRecord r;
        BtMsg_Init(&r, static_cast<uint16_t>(applId), BT_CONNECT, BT_REQ, 7, 1, nullptr, 0);
        r.ConnectReq.DestinationDevice = m_destination.data();
        (cip ? r.ConnectReq.CIPValue : r.ConnectReq.ServiceDescription.Profile) = static_cast<uint16_t>(profile);
        Plci_ConnectReq(&r);
    }
    // Sends one message other than a connect request. The value goes to the field the command
    // uses: Reject for BT_CONNECT, where 0 accepts, and the disconnect mode field in the other
    // branch.
    void Message(uint32_t applId, uint8_t command, uint8_t subcommand, uint32_t plci, void (*handler)(BtMsgRecord*),
                 uint16_t value = 0) {
        BtMsgRecord r;
        BtMsg_Init(&r, static_cast<uint16_t>(applId), command, subcommand, 9, plci, nullptr, 0);
        if (command == BT_CONNECT) {
            r.ConnectResp.Reject = value;
        } else {
            r.DisconnectReq.DisconnectMode.Shorthold.Enable = value;
        }
        handler(&r);
    }
    void DisconnectReq(uint32_t applId, uint32_t plci, uint16_t mode = 0) {
        Message(applId, BT_DISCONNECT, BT_REQ, plci, Plci_DisconnectReq, mode);
    }

    // BT_CONNECT_REQ for a serial port, the ACL link and the first set-up: the SDP search runs.
    void ConnectUpToSearch();
    // The link of 0x101's connect comes up on kHandle and its first setup is done.
    void LinkUpToSearch();

    Bytes m_destination;
};

// One destination and profile with the complete log expected for it; a line too many fails the
// case as much as a missing one.
struct InfoCase {
    const char* name;
    uint32_t profile;
    Bytes destination;
    Lines log;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a parameter
// instead of a dump of its bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class ConnectInfoTest : public PlciRequestTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ConnectInfoTest, AnswersOnce) {
    const InfoCase& c = GetParam();
    // This is the one name the test registers, so the lookup of "no" in UnknownDeviceName fails.
    Fakes().DevicesByName["printer"] = kRemote;
    Fakes().ProfRegAnswer = 0;  // a profile connection record waits: refusals are indicated
    ConnectReq(kOwner, c.profile, c.destination);
    EXPECT_EQ(Fakes().Log, c.log);
}

// A refusal is confirmed with 0x1, the value the request carried; an accepted request gets 0x101,
// whose second byte numbers the new PLCI. The destination's length byte is kept consistent in each
// row: "printer" has 7 letters, plus the type byte makes 8. The two privileged profiles are
// refused without a PDR line, even though a record waits.
INSTANTIATE_TEST_SUITE_P(
    Infos, ConnectInfoTest,
    ::testing::ValuesIn(std::vector<InfoCase>{
        {"ByAddress", 4, kToRemote, {"A1 CONNECT_CONF 0x101 0", "BIND 0x101"}},
        {"AddressOfFiveBytes", 4, {6, 1, 1, 2, 3, 4, 5}, {"A1 CONNECT_CONF 0x1 0x6701", "PDR 0x6701"}},
        {"ByDeviceName", 4, {8, 2, 'p', 'r', 'i', 'n', 't', 'e', 'r'}, {"A1 CONNECT_CONF 0x101 0", "BIND 0x101"}},
        {"UnknownDeviceName", 4, {3, 2, 'n', 'o'}, {"A1 CONNECT_CONF 0x1 0x6701", "PDR 0x6701"}},
        {"NoClientDevice", 4, {1, 0}, {"A1 CONNECT_CONF 0x1 0x6701", "PDR 0x6701"}},
        {"OtherType", 4, {1, 3}, {"A1 CONNECT_CONF 0x1 0x2007", "PDR 0x2007"}},
        {"UnsupportedProfile", 5, kToRemote, {"A1 CONNECT_CONF 0x1 0x3003", "PDR 0x3003"}},
        {"ProfileOutOfRange", 64, kToRemote, {"A1 CONNECT_CONF 0x1 0x3003", "PDR 0x3003"}},
        {"UnprivilegedManagement", 59, {}, {"A1 CONNECT_CONF 0x1 0x3003"}},
        {"UnprivilegedRawHci", 63, {}, {"A1 CONNECT_CONF 0x1 0x3003"}},
    }));

TEST_F(PlciRequestTest, ProfileComesFromB3WordElseCip) {
    // The two requests differ in the field that carries the profile: the first has 4 in the CIP
    // value, the second 13 in the B3 word. Both are accepted, so they become 0x101 and 0x201.
    ConnectReq(kOwner, 4, kToRemote, true);
    ConnectReq(kOwner, 13);
    Run();
    ASSERT_NE(Plci_FindByValue(0x101), nullptr);
    EXPECT_EQ(Plci_FindByValue(0x101)->ProfileId, 4u) << "CIP value when the B3 word is 0";
    EXPECT_EQ(Plci_FindByValue(0x201)->ProfileId, 13u);
}

TEST_F(PlciRequestTest, RecordAnswersOfProfileRegistry) {
    struct Row {
        uint32_t answer;
        Lines log;
    };
    // The registry's answer is not passed to the application as it is: each refusal is confirmed
    // with 0x3010, and the PDR line carries the closer reason when there is one. Answer 0x6708
    // lets the connection go on without a BIND. That the last row gets 0x101 shows that the
    // refused requests before it left no PLCI taken.
    for (const Row& row : std::vector<Row>{{0x3010, {"A1 CONNECT_CONF 0x1 0x3010", "PDR 0x6708"}},
                                           {0x670B, {"A1 CONNECT_CONF 0x1 0x3010", "PDR 0x670b"}},
                                           {0x3006, {"A1 CONNECT_CONF 0x1 0x3010"}},
                                           {0x6708, {"A1 CONNECT_CONF 0x101 0"}}}) {
        Fakes().Clear();
        Fakes().ProfRegAnswer = row.answer;
        ConnectReq(kOwner, 4);
        EXPECT_EQ(Fakes().Log, row.log) << std::hex << row.answer;
    }
}

TEST_F(PlciRequestTest, EleventhConnectionHasNoPlci) {
    BtApplRecord* second = Fakes().AddAppl(2);
    // Ten requests are shared out five to each application, so kOwner itself holds just five PLCIs
    // when its next request is refused with 0x2003.
    for (int i = 0; i < 10; ++i) {
        ConnectReq(i < 5 ? kOwner : 2, 4);
    }
    Fakes().Clear();
    ConnectReq(kOwner, 4);
    EXPECT_EQ(Fakes().Log, (Lines{"A1 CONNECT_CONF 0x1 0x2003"}));
    EXPECT_NE(second, nullptr);
}

TEST_F(PlciRequestTest, SecondManagementConnectionIsRefused) {
    // Both applications need the privilege; without it the request would be refused with 0x3003
    // and never reach the check for a second management connection, which answers 0x6705.
    Fakes().Privileged[kOwner] = true;
    Fakes().Privileged[2] = true;
    Fakes().AddAppl(2);
    ConnectReq(kOwner, 59, {});
    ConnectReq(2, 59, {});
    EXPECT_EQ(Fakes().Log, (Lines{"A1 CONNECT_CONF 0x101 0", "A2 CONNECT_CONF 0x1 0x6705"}));
    Run();
    EXPECT_EQ(Fakes().Last("A1"), "A1 ACTIVE_IND 0x101");
}

TEST_F(PlciRequestTest, FullQueueAnswersOnceAndKeepsNoPlci) {
    // "PLCI_EVQ" holds 100 events, "PM_POOL" 20 blocks: the blocks run out first unless the
    // queue is filled with blocks the layer gets back.
    Fakes().ProfRegAnswer = 0;
    std::vector<PlciEvent*> held;
    // Takes blocks until the pool gives none, so the request below cannot queue its first event.
    // The blocks are kept in the vector because each must be given back at the end.
    while (PlciEvent* event = Plci_NewEvent(PLCI_EV_LINK)) {
        held.push_back(event);
    }
    ConnectReq(kOwner, 4);
    EXPECT_EQ(Fakes().Log, (Lines{"A1 CONNECT_CONF 0x1 0x1103", "PDR 0x1103"}));
    EXPECT_EQ(Plci_FindByValue(0x101), nullptr) << "the PLCI went back";
    for (PlciEvent* event : held) {
        Plci_FreeEvent(event);
    }
}

TEST_F(PlciRequestTest, OnlyFirstResponseTakesOfferedPlci) {
    // ServerProfiles has one bit for each profile id, and ids go up to 63, so the 1 must be 64
    // bits wide before the shift.
    m_owner->ServerProfiles = uint64_t{1} << 4;
    Fakes().AddAppl(2, uint64_t{1} << 4);
    Fakes().AddAppl(3, uint64_t{1} << 2);  // never offered a serial port
    // NewPlci gives the record to kOwner. An offered PLCI has no owner yet, so it must leave both
    // the application's slots and the Owner field; doing one alone would leave the two sides
    // disagreeing.
    PlciRecord* plci = NewPlci(4, PLCI_STEP_WAIT_CONNECT_RESP, PLCI_STATE_INCOMING);
    Bt_ApplRemovePlci(kOwner, plci);
    plci->Owner = nullptr;
    Message(3, BT_CONNECT, BT_RESP, plci->Value, Plci_ConnectResp);
    EXPECT_TRUE(Fakes().Log.empty());
    EXPECT_EQ(plci->Owner, nullptr) << "an application that was not offered the PLCI cannot take it";
    // Application 2 answers first and becomes the owner. kOwner was offered the PLCI too but comes
    // late, and is told with reason 0x3304 that the call is gone.
    Message(2, BT_CONNECT, BT_RESP, plci->Value, Plci_ConnectResp);
    Message(kOwner, BT_CONNECT, BT_RESP, plci->Value, Plci_ConnectResp);
    EXPECT_EQ(Fakes().Log, (Lines{"A1 DISCONNECT_IND 0x101 0x3304"})) << "the management application hears nothing";
    EXPECT_EQ(plci->Owner->ApplID, 2u);
    Run();
    // The accepted PLCI goes on to its link set-up, with the word 0x1578 that is the default
    // policy of profile 4.
    EXPECT_EQ(Fakes().Last("HM"), "HM2 0x1578");
}

// BT_CONNECT_ACTIVE_RESP is taken once, from the owner of an active PLCI: the answers of
// another application, for a PLCI not active, or repeated, use up no event block.
TEST_F(PlciRequestTest, ConnectActiveRespIsTakenOnceFromTheOwnerOfAnActivePlci) {
    Fakes().AddAppl(2);
    PlciRecord* active = NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    PlciRecord* outgoing = NewPlci(4, PLCI_STEP_SDP_SEARCH, PLCI_STATE_OUTGOING);
    // Counts the free blocks by taking them all and giving them back, so the pool is as full after
    // the count as before.
    const auto freeBlocks = [] {
        std::vector<PlciEvent*> held;
        while (PlciEvent* event = Plci_NewEvent(PLCI_EV_LINK)) {
            held.push_back(event);
        }
        for (PlciEvent* event : held) {
            Plci_FreeEvent(event);
        }
        return held.size();
    };
    const size_t before = freeBlocks();
    // 30 rounds of three messages are 90 answers, far more than the 20 blocks of the pool: a block
    // kept for each refused or repeated answer would empty it.
    for (int i = 0; i < 30; ++i) {
        Message(2, BT_CONNECT_ACTIVE, BT_RESP, active->Value, Plci_ConnectActiveResp);
        Message(kOwner, BT_CONNECT_ACTIVE, BT_RESP, outgoing->Value, Plci_ConnectActiveResp);
        Message(kOwner, BT_CONNECT_ACTIVE, BT_RESP, active->Value, Plci_ConnectActiveResp);
    }
    // The one missing block belongs to the queued event; Run handles that event and the block
    // returns, so the count below is back at its first value.
    EXPECT_EQ(freeBlocks(), before - 1) << "only the owner's first answer is queued";
    Run();
    EXPECT_EQ(freeBlocks(), before);
}

TEST_F(PlciRequestTest, DisconnectRequestByState) {
    struct Row {
        uint32_t state;
        Lines log;
        uint32_t endState;
    };
    // States 1, 2 and 7 are confirmed and move to 5. States 0, 5 and 6 have no connection left to
    // end: the request gets no answer and the state stays as it is.
    for (const Row& row : std::vector<Row>{{1, {"A1 DISCONNECT_CONF 0x101 0"}, 5},
                                           {2, {"A1 DISCONNECT_CONF 0x101 0"}, 5},
                                           {7, {"A1 DISCONNECT_CONF 0x101 0"}, 5},
                                           {0, {}, 0},
                                           {5, {}, 5},
                                           {6, {}, 6}}) {
        Fakes().Clear();
        PlciRecord* plci = NewPlci(4, PLCI_STEP_SDP_SEARCH, row.state);
        DisconnectReq(kOwner, plci->Value, 2);
        EXPECT_EQ(Fakes().Log, row.log) << "state " << row.state;
        EXPECT_EQ(plci->State, row.endState);
        // The free lets the next row's PLCI be 0x101 again. The request may have left an event in
        // the queue, so the queue is emptied without handling it; otherwise it would outlive its
        // PLCI and hold a block.
        Plci_Free(plci);
        while (PlciEvent* event = Plci_TakeEvent()) {
            Plci_FreeEvent(event);
        }
    }
}

TEST_F(PlciRequestTest, DisconnectOfAnotherApplicationsPlci) {
    Fakes().AddAppl(2);
    PlciRecord* plci = NewPlci(4, PLCI_STEP_CONNECTED, PLCI_STATE_ACTIVE);
    // A PLCI of another application and a number that does not exist get the same reason 0x2002,
    // and each confirmation repeats the value that was asked for. The real owner hears nothing of
    // the first request.
    DisconnectReq(2, plci->Value);
    DisconnectReq(kOwner, 0x901);
    EXPECT_EQ(Fakes().Log, (Lines{"A2 DISCONNECT_CONF 0x101 0x2002", "A1 DISCONNECT_CONF 0x901 0x2002"}));
}

TEST_F(PlciRequestTest, DisconnectResponseFreesOnlyForOwner) {
    Fakes().AddAppl(2);
    // This is the state after BT_DISCONNECT_IND, in which the PLCI waits for its owner's response
    // before its number can be used again.
    PlciRecord* plci = NewPlci(4, PLCI_STEP_NEW, PLCI_STATE_DISCONNECT_IND_SENT);
    Message(2, BT_DISCONNECT, BT_RESP, plci->Value, Plci_DisconnectResp);
    ASSERT_NE(Plci_FindByValue(0x101), nullptr) << "another application's response frees nothing";
    Message(kOwner, BT_DISCONNECT, BT_RESP, plci->Value, Plci_DisconnectResp);
    EXPECT_EQ(Plci_FindByValue(0x101), nullptr);
    EXPECT_EQ(m_owner->Plci[0], 0u) << "out of its application's slots";
}

// The HCI manager completes a command the layer posted (the last one of that code).
void Complete(uint32_t code, const std::vector<uint32_t>& values) {
    for (auto it = Fakes().Commands.rbegin(); it != Fakes().Commands.rend(); ++it) {
        if (it->w[0] == code) {
            EXPECT_TRUE(CompleteCommand(*it, values));
            return;
        }
    }
    ADD_FAILURE() << "no command " << code;
}

void PlciRequestTest::ConnectUpToSearch() {
    ConnectReq(kOwner, 4);
    Run();
    LinkUpToSearch();
}

// The order is fixed: the set-up command is posted while Run handles the connect's completion, so
// it cannot be completed earlier. Both completions carry the link's handle as third value and end
// with 0x101, the PLCI they are for.
void PlciRequestTest::LinkUpToSearch() {
    Complete(HM_CMD_CONNECT, {0, 0, kHandle, 1, HM_CLASS_SUCCESS, 0, 0x101});
    Run();
    Complete(HM_CMD_LINK_SETUP, {0, 0, kHandle, HM_CLASS_SUCCESS, 0, 0, 0, 0, 0, 0, 0, 0, 0x101});
    Run();
}

// The HCI manager's completions of the link's creation and set-up that find no event block wait
// on the PLCI's record and still move it on.
TEST_F(PlciRequestTest, LinkCompletionsWithoutAnEventBlockAreNotLost) {
    ConnectReq(kOwner, 4);
    Run();
    std::vector<PlciEvent*> held;
    while (PlciEvent* event = Plci_NewEvent(PLCI_EV_LINK)) {
        held.push_back(event);
    }
    Complete(HM_CMD_CONNECT, {0, 0, kHandle, 1, HM_CLASS_SUCCESS, 0, 0x101});
    // The blocks come back after the completion but before Run, so the completion itself found the
    // pool empty and what Run picks up can come just from the PLCI's record.
    for (PlciEvent* event : held) {
        Plci_FreeEvent(event);
    }
    Run();
    const PlciRecord* plci = Plci_FindByValue(0x101);
    ASSERT_NE(plci, nullptr);
    // The step has moved on and the handle was taken from the completion, so neither part of the
    // result was lost.
    EXPECT_EQ(plci->Step, PLCI_STEP_LINK_BEFORE_SDP);
    EXPECT_EQ(plci->HciHandle, static_cast<int32_t>(kHandle));
}

TEST_F(PlciRequestTest, OutgoingSerialPortUpAndDown) {
    // The 5 in this record is the server channel that the PLCI must hold once the search is done.
    Fakes().SdpRecords = {{-1, 5, 0, {}}};
    ConnectUpToSearch();
    // The fake search logs its start and does not finish by itself, so the test reports its end
    // here, with result 0 for success.
    Plci_SdpSearchDone(Plci_FindByValue(0x101), FakeResultList(), 0);
    Run();
    // This completes the second set-up, posted after the search with the profile's own policy;
    // ACTIVE_IND follows it.
    Complete(HM_CMD_LINK_SETUP, {0, 0, kHandle, HM_CLASS_SUCCESS, 0, 0, 0, 0, 0, 0, 0, 0, 0x101});
    Run();
    EXPECT_EQ(Plci_FindByValue(0x101)->ChannelNumber, 5u) << "the remote's server channel";
    DisconnectReq(kOwner, 0x101);
    Run();
    Complete(HM_CMD_DISCONNECT, {0, 0, kHandle, HM_CLASS_SUCCESS, 0, 0x101});
    Run();
    // The first word, 0x20a68, has bits 9, 11 and 17 set and 8, 10 and 16 clear, as security mode
    // 1 gives. The second, 0x1078, is the default 0x1578 without bits 8 and 10. The disconnect is
    // confirmed at once, but DISCONNECT_IND waits until the HCI manager has completed HM4.
    EXPECT_EQ(Fakes().Log, (Lines{"A1 CONNECT_CONF 0x101 0", "HM3", "HM2 0x20a68", "SDP 0x1101", "HM2 0x1078",
                                  "A1 ACTIVE_IND 0x101", "A1 DISCONNECT_CONF 0x101 0", "NCCI disconnect", "HM4 m0",
                                  "A1 DISCONNECT_IND 0x101 0", "PD 0x101 0"}));
    // The PLCI stays in use after DISCONNECT_IND; this response gives it back.
    Message(kOwner, BT_DISCONNECT, BT_RESP, 0x101, Plci_DisconnectResp);
    EXPECT_EQ(Plci_FindByValue(0x101), nullptr);
}

TEST_F(PlciRequestTest, AclLossDuringSearchEndsWithHciReason) {
    ConnectUpToSearch();
    HmConnection link{};
    link.Address = kRemote;
    link.AclHandle = static_cast<int32_t>(kHandle);
    // The loss moves the PLCI to releasing, and the application is told after the disconnect
    // command completes. The HCI reason is kept in the low byte: 0x6400 + 0x08 = 0x6408.
    Plci_AclLostCallback(&link, true, 0x08);
    Run();
    EXPECT_EQ(Plci_FindByValue(0x101)->Step, PLCI_STEP_RELEASING);
    Complete(HM_CMD_DISCONNECT, {0, 0, kHandle, HM_CLASS_SUCCESS, 0, 0x101});
    Run();
    EXPECT_EQ(Fakes().Last("A1"), "A1 DISCONNECT_IND 0x101 0x6408");
}

// The device's previous link, idle, ends (our own idle disconnect) while the new connection's
// connect waits behind it; the HCI manager then makes a new link for it. The loss of the old link
// is not the new connection's: it goes on to its search on the new link.
TEST_F(PlciRequestTest, AnOlderLinkEndingAsTheConnectWaitsLeavesTheConnectionItsNewLink) {
    Fakes().SdpRecords = {{-1, 5, 0, {}}};
    ConnectReq(kOwner, 4);
    Run();
    HmConnection old{};
    old.Address = kRemote;
    // The old link has the same address but the handle below kHandle. The PLCI has no handle yet,
    // as its connect is not completed, so the address alone must not be taken as a match.
    old.AclHandle = static_cast<int32_t>(kHandle) - 1;
    Plci_AclLostCallback(&old, true, 0x16);
    Run();
    LinkUpToSearch();
    EXPECT_EQ(Fakes().Lines("A1 DISCONNECT_IND"), Lines{});
    EXPECT_EQ(Plci_FindByValue(0x101)->Step, PLCI_STEP_SDP_SEARCH);

    // The same loss is reported again, now that the PLCI holds kHandle; the handles differ, so the
    // running search must not be disturbed.
    Plci_AclLostCallback(&old, true, 0x16);
    Run();
    EXPECT_EQ(Plci_FindByValue(0x101)->Step, PLCI_STEP_SDP_SEARCH) << "nor later, once it has its own";
    // Just the handle changes from the old link, so this shows that it is the handle that ties a
    // loss to the PLCI.
    HmConnection own = old;
    own.AclHandle = static_cast<int32_t>(kHandle);
    Plci_AclLostCallback(&own, true, 0x16);
    Run();
    EXPECT_EQ(Plci_FindByValue(0x101)->Step, PLCI_STEP_RELEASING) << "the loss of its own link ends it";
}

}  // namespace
}  // namespace zeq::stack::test
