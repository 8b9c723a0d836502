// The relay's connection table: each message against the record's state, what it does to the
// state, and whether it passes on or is answered here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "drivers/cip/CipEmulation.h"
#include "drivers/cip/tests/cip_frame_double.h"
#include "drivers/stack/hm/maker_ids.h"
#include "os/tests/driver_fixture.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/kernel/testing.h"

namespace zeq::cip::test {
namespace {

// Plays both ends of the relay without a network: hand-built CAPI messages go into
// Cip_DispatchCapiMessage either as the application's or as the access point's. The result shows
// in four places: the return value (TRUE means pass it on), the message bytes, which the dispatch
// may rewrite in place, the messages handed to the application in Frame().delivered, and the queue
// in Cip_Core() for the access point. Cip_Core() and Frame() are shared state, which the base
// fixture sets up anew for each test. The second fixture builds on the first: it uploads number
// lists through the monitor interface and then places calls to see which ones the lists stop.
constexpr USHORT kAppl = 1, kRemote = 0x42;
// The low byte is the controller, the next byte the PLCI and the upper half the NCCI, so 0x10101
// is NCCI 1 on PLCI 0x0101. Literals in the tests follow the same layout: 0x20101 is a second NCCI
// of the same call, 0x10301 an NCCI of kOtherPlci.
constexpr ULONG kPlciAddress = 0x0101, kNcciAddress = 0x10101, kOtherPlci = 0x0301;
constexpr USHORT kNumber = 5;
constexpr USHORT kMaxDataLength = 2048;

using Fill = CapiFill;

// Puts kAppl into the message whichever side it is meant to come from; kRemote is expected only in
// what the relay itself sends to the access point. The fill callback runs before encoding, so
// structures it points to need to live only until this call returns.
Bytes Capi(UCHAR command, UCHAR subcommand, ULONG address, const Fill& fill = {},
           USHORT number = kNumber) {
    return CapiMessage(kAppl, command, subcommand, number, address, fill);
}

Fill Info(USHORT info) {
    return [info](CapiMessageState& s) { s.info = info; };
}

// A DATA_B3 message of the connection's NCCI; an IND carries its data right behind it.
Bytes DataB3(UCHAR subcommand, USHORT handle, const Bytes& data = {}, ULONG dataWord = 0) {
    // A REQ names its data only through dataWord, a 32-bit handle the caller got from
    // zeq::RegisterAddress, and through the length taken from the vector. The bytes themselves are
    // not in the message.
    Bytes message = Capi(kCapi20DataB3, subcommand, kNcciAddress, [&](CapiMessageState& s) {
        s.data = dataWord;
        s.dataLength = static_cast<uint16_t>(data.size());
        s.dataHandle = handle;
    });
    if (subcommand == kCapi20Ind) {
        // Appending happens after encoding, so the length word at offset 0 still counts the
        // message alone; the receiver finds the size of the data in the data length field.
        message.insert(message.end(), data.begin(), data.end());
    }
    return message;
}

class CipRelayTest : public os::test::DriverTest {
protected:
    // Every test starts with exactly one idle record for kAppl at index 0. The limits given to the
    // frame are the same 8 blocks of 2048 bytes that Idle writes into the record, so a test that
    // changes one of them has to change the other as well.
    void SetUp() override {
        DriverTest::SetUp();
        ResetFrame();
        Frame().limits[kAppl] = {8, kMaxDataLength};
        Cip_Init();
        Record(0) = CipConnection{};
        Idle(Record(0));
    }
    void TearDown() override {
        // The core is shut down before the frame double is reset, the reverse of SetUp, so that
        // whatever the core still holds of the frame can be given back while the frame's state
        // exists.
        Cip_Shutdown(FALSE);
        ResetFrame();
        DriverTest::TearDown();
    }

    static CipConnection& Record(ULONG index) { return Cip_Core().connections[index]; }
    // Makes a record usable for a call of kAppl. Cip_ResetRecord comes first because the fields
    // set here must survive it. For an index other than 0 the tests assign CipConnection{}
    // beforehand, since such a record has not been through SetUp.
    static void Idle(CipConnection& record) {
        Cip_ResetRecord(record);
        record.localApplId = kAppl;
        record.remoteApplId = kRemote;
        record.maxDataBlocks = 8;
        record.maxDataLength = kMaxDataLength;
        record.listenSent = TRUE;  // the core's own listen has its own test
        record.state = record.apState = 21;
    }
    // The record in a connection state, its PLCI and (from state 12 on) its NCCI known.
    static void InState(CipConnection& record, ULONG state) {
        record.state = record.apState = state;
        // The PLCI is known from state 2, which CONNECT_CONF leads to. Do not pass 21: it is also
        // >= 2 and would give an idle record a PLCI, which is why RelayTable skips this call for
        // idle rows.
        record.plci = state >= 2 ? kPlciAddress : kCipNone;
        // An NCCI exists only from the CONNECT_B3_CONF (12) to the DISCONNECT_B3_IND (19). In
        // state 6 or 11 the record has none, so a message that names an NCCI can be matched there
        // only by its PLCI part: 0x10101 by 0x0101.
        record.ncci = state >= 12 && state <= 19 ? kNcciAddress : kCipNone;
        record.messageNumber = record.b3MessageNumber = kNumber;
    }
    // The messages the core queued for the access point since the last call, oldest first.
    static std::vector<Bytes> ToAccessPoint() {
        std::vector<Bytes> sent;
        // PopFront hands the entry over to the caller, so it is copied first and then freed. The
        // queue is empty afterwards; a test that expects an exact count must have drained earlier
        // answers.
        while (CipQueued* entry = Cip_Core().toAccessPoint.PopFront()) {
            sent.emplace_back(entry->bytes, entry->bytes + entry->size);
            CipQueue::Free(entry);
        }
        return sent;
    }
    // The message is taken by reference because the dispatch edits it: tests read translated
    // handles, info masks and data words from the same vector after the call. A message that has
    // been through here once is therefore no longer the one that was built.
    static BOOLEAN Local(Bytes& message) { return Cip_DispatchCapiMessage(message.data(), FALSE); }
    static BOOLEAN FromAp(Bytes& message) { return Cip_DispatchCapiMessage(message.data(), TRUE); }
    // The application's message as the scheduler passes it on.
    static void Send(Bytes message) {
        // Only a message the dispatch lets through is queued, after it was rewritten. Tests that
        // call Local directly see the decision but leave the access point's queue without the
        // message.
        if (Local(message)) {
            Cip_QueueToAccessPoint(message.data(), TRUE);
        }
    }
    static ULONG BusyRecords() {
        ULONG busy = 0;
        for (const CipConnection& record : Cip_Core().connections) {
            // State 0 is a record that was never used and 21 an idle one; both lie outside the
            // range and do not count as a call.
            busy += record.state >= 1 && record.state <= 19 ? 1 : 0;
        }
        return busy;
    }
};

// One message sent to record 0 and the state expected afterwards. The same before and after values
// apply to state and apState alike. With forwarded false the relay has to answer the sender
// itself, and the state must stay as it was.
struct Row {
    const char* name;
    UCHAR command, subcommand;
    bool fromAp;
    ULONG before;  // the record's state (21: idle)
    ULONG after;
    bool forwarded;
    USHORT info = 0;  // the message's info
    ULONG address = 0;  // 0: the connection's PLCI or NCCI
};

const Row kRows[] = {
    {"ConnectReqTakesTheIdleRecord", kCapi20Connect, kCapi20Req, false, 21, 1, true},
    {"ConnectConfAssignsThePlci", kCapi20Connect, kCapi20Conf, true, 1, 2, true},
    {"RefusedConnectConfIdlesTheRecord", kCapi20Connect, kCapi20Conf, true, 1, 21, true, 0x2003},
    {"ConnectIndOffersTheCall", kCapi20Connect, kCapi20Ind, true, 21, 3, true},
    {"ConnectRespAnswersIt", kCapi20Connect, kCapi20Resp, false, 3, 4, true},
    {"ConnectActiveIndAfterTheAnswer", kCapi20ConnectActive, kCapi20Ind, true, 4, 5, true},
    {"ConnectActiveIndAfterThePlci", kCapi20ConnectActive, kCapi20Ind, true, 2, 5, true},
    {"ConnectActiveRespMakesThePlciActive", kCapi20ConnectActive, kCapi20Resp, false, 5, 6, true},
    {"DisconnectReqOfAnActivePlci", kCapi20Disconnect, kCapi20Req, false, 6, 7, true},
    {"DisconnectReqDuringB3", kCapi20Disconnect, kCapi20Req, false, 16, 7, true},
    {"DisconnectReqAfterTheInd", kCapi20Disconnect, kCapi20Req, false, 9, 9, true},
    {"DisconnectConf", kCapi20Disconnect, kCapi20Conf, true, 7, 8, true},
    {"DisconnectIndAfterTheConf", kCapi20Disconnect, kCapi20Ind, true, 8, 9, true},
    {"DisconnectIndDuringB3", kCapi20Disconnect, kCapi20Ind, true, 16, 9, true},
    {"DisconnectIndBeforeThePlci", kCapi20Disconnect, kCapi20Ind, true, 1, 9, true},
    {"DisconnectRespIdlesTheRecord", kCapi20Disconnect, kCapi20Resp, false, 9, 21, true},
    {"ConnectB3Req", kCapi20ConnectB3, kCapi20Req, false, 6, 11, true},
    {"ConnectB3ReqAfterTheDisconnectInd", kCapi20ConnectB3, kCapi20Req, false, 9, 9, true},
    {"ConnectB3Conf", kCapi20ConnectB3, kCapi20Conf, true, 11, 12, true},
    {"RefusedConnectB3Conf", kCapi20ConnectB3, kCapi20Conf, true, 11, 6, true, 0x3008},
    {"ConnectB3Ind", kCapi20ConnectB3, kCapi20Ind, true, 6, 13, true},
    {"ConnectB3Resp", kCapi20ConnectB3, kCapi20Resp, false, 13, 14, true},
    {"ConnectB3ActiveIndOutgoing", kCapi20ConnectB3Active, kCapi20Ind, true, 12, 15, true},
    {"ConnectB3ActiveIndIncoming", kCapi20ConnectB3Active, kCapi20Ind, true, 14, 15, true},
    {"ConnectB3ActiveResp", kCapi20ConnectB3Active, kCapi20Resp, false, 15, 16, true},
    {"DisconnectB3Req", kCapi20DisconnectB3, kCapi20Req, false, 16, 17, true},
    {"DisconnectB3Conf", kCapi20DisconnectB3, kCapi20Conf, true, 17, 18, true},
    {"DisconnectB3IndAfterTheConf", kCapi20DisconnectB3, kCapi20Ind, true, 18, 19, true},
    {"DisconnectB3IndActive", kCapi20DisconnectB3, kCapi20Ind, true, 16, 19, true},
    {"DisconnectB3RespBackToAnActivePlci", kCapi20DisconnectB3, kCapi20Resp, false, 19, 6, true},
    {"T90ActiveInd", kCapi20ConnectB3T90Active, kCapi20Ind, true, 16, 16, true},
    // Answered here: the application gets a CONF, the access point a RESP.
    {"DisconnectB3ReqAfterItsInd", kCapi20DisconnectB3, kCapi20Req, false, 19, 19, false},
    {"DisconnectReqOfAnUnknownPlci", kCapi20Disconnect, kCapi20Req, false, 6, 6, false, 0, kOtherPlci},
    {"ConnectB3ReqOfAnUnknownPlci", kCapi20ConnectB3, kCapi20Req, false, 6, 6, false, 0, kOtherPlci},
    {"DataB3ReqOfAnUnknownNcci", kCapi20DataB3, kCapi20Req, false, 16, 16, false, 0, 0x20301},
    {"ConnectB3IndOfAnUnknownPlci", kCapi20ConnectB3, kCapi20Ind, true, 6, 6, false, 0, 0x10301},
    {"ConnectActiveIndInTheWrongState", kCapi20ConnectActive, kCapi20Ind, true, 6, 6, false},
    {"DisconnectIndOfAnUnknownPlci", kCapi20Disconnect, kCapi20Ind, true, 6, 6, false, 0, kOtherPlci},
};

class RelayTable : public CipRelayTest, public ::testing::WithParamInterface<Row> {};

// Brings record 0 into the row's state, dispatches one message from the row's side and checks the
// return value, both state fields and, if the message was held back, the single answer to its
// sender.
TEST_P(RelayTable, StateAndWay) {
    const Row& row = GetParam();
    CipConnection& record = Record(0);
    // An idle row keeps the record as SetUp left it, without PLCI, NCCI or message number.
    if (row.before != 21) {
        InState(record, row.before);
    }
    // B3 messages name the NCCI, but for the CONNECT_B3_REQ that asks for one.
    const bool b3 = (row.command & 0x80) != 0 && row.command != kCapi20Facility;
    // ConnectB3Ind for example carries 0x10101 although the record in state 6 has no NCCI yet,
    // whereas ConnectB3Req has to carry 0x0101 because the NCCI is only assigned by its CONF.
    const bool byNcci = b3 && !(row.command == kCapi20ConnectB3 && row.subcommand == kCapi20Req);
    const ULONG address = row.address != 0 ? row.address : byNcci ? kNcciAddress : kPlciAddress;
    Bytes message = Capi(row.command, row.subcommand, address, Info(row.info));
    // The count is taken before the dispatch so that the check below proves that this message, and
    // not something from the set-up, produced exactly one CONF.
    const size_t delivered = Frame().delivered.size();
    const BOOLEAN forwarded = row.fromAp ? FromAp(message) : Local(message);
    EXPECT_EQ(forwarded != FALSE, row.forwarded);
    EXPECT_EQ(record.state, row.after);
    EXPECT_EQ(record.apState, row.after);
    if (!row.forwarded) {
        // Answered here: a CONF to the application, a RESP to the access point.
        if (row.fromAp) {
            const std::vector<Bytes> answers = ToAccessPoint();
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0][4], row.command);
            EXPECT_EQ(answers[0][5], kCapi20Resp);
            // Offset 2 holds the application id. The IND came in with kAppl, but the answer leaves
            // for the access point, which knows the application as kRemote.
            EXPECT_EQ(zeq::ReadLe16(&answers[0][2]), kRemote);
        } else {
            ASSERT_EQ(Frame().delivered.size(), delivered + 1);
            EXPECT_EQ(Frame().delivered.back()[5], kCapi20Conf);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, RelayTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // GoogleTest builds the test's name from this string, so a row's name
                             // must be unique and consist of letters and digits only.
                             return std::string(info.param.name);
                         });

// Record 0 exists but is idle, so none of these addresses belongs to a connection. The CONF's info
// word is at offset 12, directly behind the 12-byte header.
TEST_F(CipRelayTest, RequestsForUnknownConnectionsGetIllegalIdentifier) {
    for (Bytes message : {Capi(kCapi20Disconnect, kCapi20Req, kOtherPlci),
                          Capi(kCapi20ConnectB3, kCapi20Req, kOtherPlci),
                          Capi(kCapi20DisconnectB3, kCapi20Req, 0x10301)}) {
        EXPECT_FALSE(Local(message));
        EXPECT_EQ(zeq::ReadLe16(&Frame().delivered.back()[12]), 0x2002);
    }
}

// Unlike a request for an unknown connection, these messages get no answer at all: the return
// value is FALSE, and neither the application nor the access point receives anything.
TEST_F(CipRelayTest, MessagesFromTheWrongSideOrTooShortForTheirFieldsAreDropped) {
    InState(Record(0), 16);
    // The raw messages are cut off on purpose: their first word gives a length of 12 or 14, too
    // little for the fields of the command. The DATA_B3 ones name address bytes 1, 1, 1, 0, which
    // is 0x10101, the NCCI of record 0, so only the length can be the reason for dropping them.
    // The first and last cases have a subcommand that cannot come from the side given.
    struct Case {
        Bytes message;
        bool fromAp;
    } cases[] = {
        {Bytes{12, 0, kAppl, 0, kCapi20Listen, kCapi20Req, 1, 0, 1, 0, 0, 0}, true},
        {Bytes{12, 0, kAppl, 0, kCapi20Listen, kCapi20Req, 1, 0, 1, 0, 0, 0}, false},
        {Bytes{12, 0, kAppl, 0, kCapi20DataB3, kCapi20Req, 1, 0, 1, 1, 1, 0}, false},
        {Bytes{14, 0, kAppl, 0, kCapi20DataB3, kCapi20Ind, 1, 0, 1, 1, 1, 0, 0, 0}, true},
        {Capi(kCapi20Connect, kCapi20Ind, kOtherPlci), false},
    };
    for (Case& c : cases) {
        EXPECT_FALSE(c.fromAp ? FromAp(c.message) : Local(c.message));
    }
    EXPECT_EQ(Record(0).state, 16u);
    EXPECT_TRUE(Frame().delivered.empty());
    EXPECT_TRUE(ToAccessPoint().empty());
}

TEST_F(CipRelayTest, MonitorRequestsAreAnsweredAsNotHandledOtherManufacturerMessagesPass) {
    // Builds a MANUFACTURER_REQ without a data structure, varying just the two values that decide
    // whether the relay treats it as the monitor's: both the manufacturer id and the function have
    // to match.
    const auto manufacturer = [](ULONG id, ULONG function) {
        return Capi(kCapi20Manufacturer, kCapi20Req, 1, [=](CapiMessageState& s) {
            s.manufacturerId = id;
            s.manufacturerFunction = function;
        });
    };
    Bytes monitor = manufacturer(HM_MAKER_MANUFACTURER_ID, 99);
    EXPECT_FALSE(Local(monitor));
    ASSERT_EQ(Frame().delivered.size(), 1u);
    const Bytes& conf = Frame().delivered[0];
    EXPECT_EQ(conf[5], kCapi20Conf);
    EXPECT_EQ(zeq::ReadLe32(&conf[12]), HM_MAKER_MANUFACTURER_ID);
    // In the CONF the manufacturer id is at offset 12, the result at 16 and the function at 20. A
    // result other than 0 is what NumberFilterTest::Upload reports as not handled.
    EXPECT_EQ(zeq::ReadLe32(&conf[16]), 2u);
    EXPECT_EQ(zeq::ReadLe32(&conf[20]), 99u);
    for (Bytes other : {manufacturer(HM_MAKER_MANUFACTURER_ID, 98), manufacturer(0x12345678, 99)}) {
        EXPECT_TRUE(Local(other));
    }
}

// Only record 0 was set up, so the second call, which starts while the first is still up, has to
// create record 1 from it. Afterwards both are idle, and the next two calls must use them again
// instead of taking a third slot.
TEST_F(CipRelayTest, SecondCallTakesACopyAndBothIdleRecordsServeLaterCalls) {
    for (ULONG call = 0; call < 2; ++call) {
        Send(Capi(kCapi20Connect, kCapi20Req, 1, {}, static_cast<USHORT>(10 + call)));
        // The calls get the PLCIs 0x0101 and 0x0201 and the message numbers 10 and 11, so the CONF
        // of each call agrees with its own CONNECT_REQ.
        Bytes conf = Capi(kCapi20Connect, kCapi20Conf, kPlciAddress + 0x100 * call, {},
                          static_cast<USHORT>(10 + call));
        EXPECT_TRUE(FromAp(conf));
    }
    EXPECT_EQ(BusyRecords(), 2u);
    // Nothing in the test gave record 1 this id; it can only have come from the application's
    // existing record.
    EXPECT_EQ(Record(1).remoteApplId, kRemote);
    for (ULONG call = 0; call < 2; ++call) {
        Bytes ind = Capi(kCapi20Disconnect, kCapi20Ind, kPlciAddress + 0x100 * call);
        EXPECT_TRUE(FromAp(ind));
        Bytes resp = Capi(kCapi20Disconnect, kCapi20Resp, kPlciAddress + 0x100 * call);
        EXPECT_TRUE(Local(resp));
    }
    EXPECT_EQ(BusyRecords(), 0u);
    EXPECT_EQ(Record(0).state, 21u);
    EXPECT_EQ(Record(1).state, 21u);
    // Two more calls at once find the two idle records: no third is made.
    Send(Capi(kCapi20Connect, kCapi20Req, 1));
    Send(Capi(kCapi20Connect, kCapi20Req, 1));
    EXPECT_EQ(BusyRecords(), 2u);
    // State 0 shows that index 2 was never touched, which BusyRecords alone could not tell from
    // idle.
    EXPECT_EQ(Record(2).state, 0u);
}

// All three ways to need a new record are tried with the table full: an outgoing call, a further
// B3 connection and an incoming call. The first two are refused to the application in a CONF with
// different info values, the third to the access point in a CONNECT_RESP.
TEST_F(CipRelayTest, ConnectionWithoutAFreeRecordIsRefused) {
    InState(Record(0), 6);
    for (ULONG i = 1; i < kCipConnections; ++i) {
        // These records are idle but belong to application 9, so the table has no unused slot and
        // no idle record that kAppl may take.
        Record(i).state = 21;
        Record(i).localApplId = 9;
    }
    Bytes connect = Capi(kCapi20Connect, kCapi20Req, 1);
    EXPECT_FALSE(Local(connect));
    EXPECT_EQ(zeq::ReadLe16(&Frame().delivered.back()[12]), 0x2003);
    Bytes b3 = Capi(kCapi20ConnectB3, kCapi20Req, kPlciAddress);
    // In state 6 the request would simply use record 0, as the ConnectB3Req row shows. With a B3
    // connection already active on it, a second record is needed.
    InState(Record(0), 16);
    EXPECT_FALSE(Local(b3));
    EXPECT_EQ(zeq::ReadLe16(&Frame().delivered.back()[12]), 0x2004);
    Bytes incoming = Capi(kCapi20Connect, kCapi20Ind, kOtherPlci);
    EXPECT_FALSE(FromAp(incoming));
    const std::vector<Bytes> answers = ToAccessPoint();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(zeq::ReadLe16(&answers[0][12]), 2);  // Reject: ignore the call
}

TEST_F(CipRelayTest, SecondNcciOnAPlciGetsItsOwnRecordAndTheCallEndsBoth) {
    InState(Record(0), 16);
    // Message number 20 differs from the kNumber that record 0 holds, so the CONF below, which
    // also lies on PLCI 0x0101, can be tied to the new record.
    Bytes req = Capi(kCapi20ConnectB3, kCapi20Req, kPlciAddress, {}, 20);
    EXPECT_TRUE(Local(req));
    EXPECT_EQ(Record(0).state, 16u);
    EXPECT_EQ(Record(1).state, 11u);
    Bytes conf = Capi(kCapi20ConnectB3, kCapi20Conf, 0x20101, {}, 20);
    EXPECT_TRUE(FromAp(conf));
    EXPECT_EQ(Record(1).ncci, 0x20101u);
    // DISCONNECT_IND concerns the PLCI, and two records share it. Both go to 9, and the single
    // DISCONNECT_RESP has to idle both, or one would stay busy for good.
    Bytes ind = Capi(kCapi20Disconnect, kCapi20Ind, kPlciAddress);
    EXPECT_TRUE(FromAp(ind));
    EXPECT_EQ(Record(0).state, 9u);
    EXPECT_EQ(Record(1).state, 9u);
    Bytes resp = Capi(kCapi20Disconnect, kCapi20Resp, kPlciAddress);
    EXPECT_TRUE(Local(resp));
    EXPECT_EQ(BusyRecords(), 0u);
    // Both NCCIs' data blocks went back to the frame.
    EXPECT_TRUE(Frame().nccis.empty());
}

// A DISCONNECT_IND can also end a call in state 1 that has no PLCI yet, as the
// DisconnectIndBeforeThePlci row shows. That must not happen when another record already owns the
// PLCI: here record 0 takes the message and the waiting call stays in state 1.
TEST_F(CipRelayTest, DisconnectIndOfAKnownPlciLeavesACallWaitingForItsPlci) {
    InState(Record(0), 6);
    Send(Capi(kCapi20Connect, kCapi20Req, 1));  // a second call, its CONNECT_CONF still to come
    ASSERT_EQ(Record(1).state, 1u);
    Bytes ind = Capi(kCapi20Disconnect, kCapi20Ind, kPlciAddress);
    EXPECT_TRUE(FromAp(ind));
    EXPECT_EQ(Record(0).state, 9u);
    EXPECT_EQ(Record(1).state, 1u);
}

// After the T90 indication a second CONNECT_B3_IND arrives for an NCCI that is already active.
// Record 1 is the trap: same PLCI, state 6, no NCCI, so it would accept a CONNECT_B3_IND as a new
// connection. The message must go to record 0 instead, whose t90Mark is 2 until the application's
// CONNECT_B3_RESP clears it, while its state stays 16 throughout.
TEST_F(CipRelayTest, AB3ConnectionSwitchingToT90IsIndicatedAgainOnItsOwnRecord) {
    InState(Record(0), 16);
    Record(1) = CipConnection{};
    Idle(Record(1));
    InState(Record(1), 6);  // the same PLCI without a B3 connection
    Record(1).ncci = kCipNone;
    Bytes t90 = Capi(kCapi20ConnectB3T90Active, kCapi20Ind, kNcciAddress);
    EXPECT_TRUE(FromAp(t90));
    Bytes again = Capi(kCapi20ConnectB3, kCapi20Ind, kNcciAddress);
    EXPECT_TRUE(FromAp(again));
    EXPECT_EQ(Record(0).t90Mark, 2u);
    EXPECT_EQ(Record(1).state, 6u);
    Bytes resp = Capi(kCapi20ConnectB3, kCapi20Resp, kNcciAddress);
    EXPECT_TRUE(Local(resp));
    EXPECT_EQ(Record(0).t90Mark, 0u);
    EXPECT_EQ(Record(0).state, 16u);
}

TEST_F(CipRelayTest, ListenAsksForDateAndTimeAndTheDateIsPassedOnOnlyWhenAskedFor) {
    const auto listen = [](ULONG mask) {
        return Capi(kCapi20Listen, kCapi20Req, 1, [mask](CapiMessageState& s) { s.infoMask = mask; });
    };
    const auto dateTime = [] {
        // The first byte is the length, then year, month, day, hour, minute and second. The array
        // is static so that the inner lambda can use it without a capture.
        static const UCHAR kElement[] = {6, 4, 3, 5, 9, 7, 0};  // 2004-03-05 09:07:00
        return Capi(kCapi20Info, kCapi20Ind, 1, [](CapiMessageState& s) {
            s.infoNumber = 0x29;
            s.infoElement = kElement;
        });
    };
    Bytes quiet = listen(0);
    EXPECT_TRUE(Local(quiet));
    // The application asked for nothing, yet the mask at offset 12 goes out with the value 2: the
    // relay adds the bit that brings it the date, and remembers that the application did not want
    // it.
    EXPECT_EQ(zeq::ReadLe32(&quiet[12]), 2u);
    // An element in the long form whose length says there is nothing is no date.
    static const UCHAR kEmptyLong[] = {0xFF, 0, 0};
    Bytes empty = Capi(kCapi20Info, kCapi20Ind, 1, [](CapiMessageState& s) {
        s.infoNumber = 0x29;
        s.infoElement = kEmptyLong;
    });
    // The element is not passed on and leaves dateText empty, but it is still answered, which
    // accounts for the first of the two answers counted below.
    EXPECT_FALSE(FromAp(empty));
    EXPECT_STREQ(Cip_Core().dateText, "");
    Bytes date = dateTime();
    EXPECT_FALSE(FromAp(date));
    // The element's 4, 3, 5, 9, 7 becomes day, month, year and time; 4 is read as 2004 and the
    // seconds are left out.
    EXPECT_STREQ(Cip_Core().dateText, "05.03.2004-09:07");
    const std::vector<Bytes> answers = ToAccessPoint();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1][4], kCapi20Info);
    EXPECT_EQ(answers[1][5], kCapi20Resp);
    // Now the application sets the same bit itself, so the next date is meant for it too and is
    // passed on.
    Bytes asking = listen(0x2);
    EXPECT_TRUE(Local(asking));
    date = dateTime();
    EXPECT_TRUE(FromAp(date));
}

// With listenSent FALSE the first CONNECT_REQ makes the relay queue a LISTEN_REQ of its own ahead
// of the call. The order matters to the checks: sent[0] is the listen under the remote id with
// mask 2, sent[1] the application's call.
TEST_F(CipRelayTest, FirstConnectionOfAnApplicationThatNeverListenedListensForTheDate) {
    Record(0).listenSent = FALSE;
    Send(Capi(kCapi20Connect, kCapi20Req, 1));
    const std::vector<Bytes> sent = ToAccessPoint();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][4], kCapi20Listen);
    EXPECT_EQ(zeq::ReadLe16(&sent[0][2]), kRemote);
    EXPECT_EQ(zeq::ReadLe32(&sent[0][12]), 2u);
    EXPECT_EQ(sent[1][4], kCapi20Connect);
    // Its confirmation stays here; the application's own listen is answered to it.
    Bytes ownConf = Capi(kCapi20Listen, kCapi20Conf, 1, {}, zeq::ReadLe16(&sent[0][6]));
    EXPECT_FALSE(FromAp(ownConf));
    Bytes own = Capi(kCapi20Listen, kCapi20Req, 1, {}, 77);
    EXPECT_TRUE(Local(own));
    Bytes conf = Capi(kCapi20Listen, kCapi20Conf, 1, {}, 77);
    EXPECT_TRUE(FromAp(conf));
    // A later call sends no listen of its own.
    Send(Capi(kCapi20Connect, kCapi20Req, 1));
    EXPECT_EQ(ToAccessPoint().size(), 1u);
}

// The record allows 8 unconfirmed blocks, so of handles 100 to 108 the last one has to wait. The
// relay replaces each handle with its own on the way out and puts the application's back when the
// CONF returns.
TEST_F(CipRelayTest, NinthBlockWaitsForAConfirmationAndEveryConfCarriesTheApplicationsHandle) {
    InState(Record(0), 16);
    Bytes data(16, 0x5A);
    const uint32_t dataWord = zeq::RegisterAddress(data.data());
    std::vector<USHORT> relayHandles;
    for (USHORT handle = 100; handle < 109; ++handle) {
        Send(DataB3(kCapi20Req, handle, data, dataWord));
    }
    const std::vector<Bytes> sent = ToAccessPoint();
    ASSERT_EQ(sent.size(), 8u);
    for (const Bytes& request : sent) {
        relayHandles.push_back(zeq::ReadLe16(&request[18]));
        // DataB3 did not append anything for a REQ, so the 16 bytes behind the 22-byte message
        // were fetched by the relay through dataWord.
        EXPECT_EQ(Bytes(request.begin() + 22, request.end()), data);  // the data behind it
    }
    // The first confirmation lets the ninth go and reaches the application with its handle.
    Bytes conf = Capi(kCapi20DataB3, kCapi20Conf, kNcciAddress,
                      [&](CapiMessageState& s) { s.dataHandle = relayHandles[0]; });
    EXPECT_TRUE(FromAp(conf));
    EXPECT_EQ(zeq::ReadLe16(&conf[12]), 100);
    const std::vector<Bytes> ninth = ToAccessPoint();
    ASSERT_EQ(ninth.size(), 1u);
    EXPECT_EQ(ninth[0][4], kCapi20DataB3);
    // Offset 18 holds the relay's handle for the ninth block. Confirming that one must give 108,
    // which shows that a waiting block keeps its own handle pairing and does not inherit that of
    // the block confirmed before it.
    const USHORT ninthHandle = zeq::ReadLe16(&ninth[0][18]);
    Bytes last = Capi(kCapi20DataB3, kCapi20Conf, kNcciAddress,
                      [&](CapiMessageState& s) { s.dataHandle = ninthHandle; });
    EXPECT_TRUE(FromAp(last));
    EXPECT_EQ(zeq::ReadLe16(&last[12]), 108);
    // A confirmation of no block of ours is not passed on.
    EXPECT_FALSE(FromAp(last));
    zeq::ReleaseHandle(dataWord);
}

// Of handles 0 to 9 the first eight are sent and 8 and 9 wait. When DISCONNECT_B3_IND arrives,
// these two can no longer go out, so the relay confirms them with info 0x2001 during the dispatch,
// which puts both CONFs ahead of the indication that is passed on afterwards.
TEST_F(CipRelayTest, BlocksStillWaitingWhenTheB3ConnectionEndsAreConfirmedBeforeItsEnd) {
    InState(Record(0), 16);
    Bytes data(4, 1);
    const uint32_t dataWord = zeq::RegisterAddress(data.data());
    for (USHORT handle = 0; handle < 10; ++handle) {
        Send(DataB3(kCapi20Req, handle, data, dataWord));
    }
    Bytes ind = Capi(kCapi20DisconnectB3, kCapi20Ind, kNcciAddress);
    EXPECT_TRUE(FromAp(ind));
    ASSERT_EQ(Frame().delivered.size(), 2u);
    for (USHORT i = 0; i < 2; ++i) {
        EXPECT_EQ(zeq::ReadLe16(&Frame().delivered[i][12]), 8 + i);
        EXPECT_EQ(zeq::ReadLe16(&Frame().delivered[i][14]), 0x2001);
    }
    zeq::ReleaseHandle(dataWord);
}

TEST_F(CipRelayTest, ReceivedDataIsCopiedIntoTheApplicationsBlockAndItsHandleGoesBack) {
    // State 11 and a real CONNECT_B3_CONF are used instead of InState with 12, so that the relay
    // itself opens the NCCI and the data finds a block in Frame().nccis.
    InState(Record(0), 11);
    Bytes conf = Capi(kCapi20ConnectB3, kCapi20Conf, kNcciAddress);
    ASSERT_TRUE(FromAp(conf));
    const Bytes payload = {1, 2, 3, 4, 5};
    Bytes ind = DataB3(kCapi20Ind, 0x7777, payload);
    ASSERT_TRUE(FromAp(ind));
    // The data came behind the message, but the application expects a data word. The dispatch has
    // copied the bytes into the NCCI's first block and written that block's handle to offset 12.
    const auto* block = static_cast<const UCHAR*>(zeq::ResolveHandle(zeq::ReadLe32(&ind[12])));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + payload.size()), payload);
    const std::pair<USHORT, ULONG> ncci{kAppl, kNcciAddress};
    EXPECT_EQ(block, Frame().nccis[ncci][0].data());
    // The application sees the relay's handle for the block, not 0x7777. Its DATA_B3_RESP returns
    // this value, and the dispatch turns it back into the access point's 0x7777.
    const USHORT slot = zeq::ReadLe16(&ind[18]);
    Bytes resp = Capi(kCapi20DataB3, kCapi20Resp, kNcciAddress,
                      [&](CapiMessageState& s) { s.dataHandle = slot; });
    EXPECT_TRUE(Local(resp));
    EXPECT_EQ(zeq::ReadLe16(&resp[12]), 0x7777);
    // A second answer for the same block is not passed on.
    resp = Capi(kCapi20DataB3, kCapi20Resp, kNcciAddress,
                [&](CapiMessageState& s) { s.dataHandle = slot; });
    EXPECT_FALSE(Local(resp));
}

// Data indicated before the connection's end may still wait in the application's queue when the
// end is relayed: its block stays readable until the application answers the end, and the
// application's late DATA_B3_RESP goes nowhere.
TEST_F(CipRelayTest, ReceivedDataOutlivesTheEndsIndicationUntilTheApplicationAnswersIt) {
    struct Message {
        UCHAR command;
        ULONG address;
    };
    struct Case {
        const char* name;
        std::vector<Message> ends;     // from the access point
        std::vector<Message> answers;  // the application's, the last one lets the blocks go
    };
    const Message b3End{kCapi20DisconnectB3, kNcciAddress}, callEnd{kCapi20Disconnect, kPlciAddress};
    const Case cases[] = {
        {"the B3 connection ends", {b3End}, {b3End}},
        {"then the call ends", {b3End, callEnd}, {b3End, callEnd}},
        {"the call ends at once", {callEnd}, {callEnd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Idle(Record(0));
        InState(Record(0), 11);
        Bytes conf = Capi(kCapi20ConnectB3, kCapi20Conf, kNcciAddress);
        ASSERT_TRUE(FromAp(conf));
        // Set by hand to skip the CONNECT_B3_ACTIVE exchange; the blocks were already opened by
        // the CONF above.
        Record(0).state = Record(0).apState = 16;  // the B3 connection is active
        const Bytes payload = {7, 6, 5, 4};
        Bytes ind = DataB3(kCapi20Ind, 0x55, payload);
        ASSERT_TRUE(FromAp(ind));
        // Kept apart from the message because it is resolved again after each answer to see
        // whether the block is still there.
        const uint32_t dataWord = zeq::ReadLe32(&ind[12]);
        for (const Message& end : c.ends) {
            Bytes message = Capi(end.command, kCapi20Ind, end.address);
            EXPECT_TRUE(FromAp(message));
        }
        const auto* block = static_cast<const UCHAR*>(zeq::ResolveHandle(dataWord));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Bytes(block, block + payload.size()), payload);
        Bytes dataResp = Capi(kCapi20DataB3, kCapi20Resp, kNcciAddress,
                              [&](CapiMessageState& s) { s.dataHandle = zeq::ReadLe16(&ind[18]); });
        EXPECT_FALSE(Local(dataResp));
        for (size_t i = 0; i < c.answers.size(); ++i) {
            const bool last = i + 1 == c.answers.size();
            Bytes answer = Capi(c.answers[i].command, kCapi20Resp, c.answers[i].address);
            Local(answer);
            // With two ends the first answer, DISCONNECT_B3_RESP, must leave the block in place,
            // because the call's end is still unanswered; only DISCONNECT_RESP frees it. The
            // comparison with last checks both directions at once.
            EXPECT_EQ(zeq::ResolveHandle(dataWord) == nullptr, last) << "answer " << i;
            EXPECT_EQ(Frame().nccis.empty(), last) << "answer " << i;
        }
    }
}

TEST_F(CipRelayTest, IndicationsTheApplicationCannotTakeAreAnsweredAndCounted) {
    // The limit is lowered to 2 blocks in the frame and in the record before the NCCI is opened,
    // so that the third fitting block already finds no room.
    Frame().limits[kAppl] = {2, kMaxDataLength};
    Record(0).maxDataBlocks = 2;
    InState(Record(0), 11);
    Bytes conf = Capi(kCapi20ConnectB3, kCapi20Conf, kNcciAddress);
    ASSERT_TRUE(FromAp(conf));
    struct Case {
        USHORT length;
        bool taken;
    } const cases[] = {{kMaxDataLength + 1, false}, {kMaxDataLength, true}, {1, true}, {1, false}};
    for (const Case& c : cases) {
        Bytes ind = DataB3(kCapi20Ind, 0x30, Bytes(c.length, 9));
        EXPECT_EQ(FromAp(ind) != FALSE, c.taken) << c.length;
    }
    EXPECT_EQ(Cip_Core().droppedIndications, 2u);
    const std::vector<Bytes> answers = ToAccessPoint();
    ASSERT_EQ(answers.size(), 2u);
    for (const Bytes& answer : answers) {
        EXPECT_EQ(answer[5], kCapi20Resp);
        EXPECT_EQ(zeq::ReadLe16(&answer[12]), 0x30);
        EXPECT_EQ(zeq::ReadLe16(&answer[2]), kRemote);
    }
}

// Both records belong to PLCI 0x0101 but to different NCCIs. The application has to get one
// DISCONNECT_B3_IND for each NCCI and, after those, a single DISCONNECT_IND for the call they
// share.
TEST_F(CipRelayTest, LosingTheAccessPointEndsTheCallsAndFreesEveryRecordAndItsBlocks) {
    InState(Record(0), 11);
    Bytes conf = Capi(kCapi20ConnectB3, kCapi20Conf, kNcciAddress);
    ASSERT_TRUE(FromAp(conf));
    Record(1) = CipConnection{};
    Idle(Record(1));
    InState(Record(1), 16);  // a second NCCI of the same call
    Record(1).ncci = 0x20101;
    Cip_ClearConnections();
    EXPECT_TRUE(Frame().nccis.empty());
    // The lookup finds nothing for the application any more, so the records are not merely idle
    // but gone.
    EXPECT_EQ(Cip_FindByLocal(kAppl), nullptr);
    // The application hears that its B3 connections and its call ended, the call once.
    const std::pair<UCHAR, ULONG> expected[] = {
        {kCapi20DisconnectB3, kNcciAddress}, {kCapi20DisconnectB3, 0x20101}, {kCapi20Disconnect, kPlciAddress}};
    ASSERT_EQ(Frame().delivered.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Bytes& indication = Frame().delivered[i];
        EXPECT_EQ(indication[4], expected[i].first);
        EXPECT_EQ(indication[5], kCapi20Ind);
        EXPECT_EQ(zeq::ReadLe32(&indication[8]), expected[i].second);
        EXPECT_EQ(zeq::ReadLe16(&indication[12]), 0x3301);
    }
}

// ---- the number filter

// A pattern set: each pattern NUL-terminated, then one more NUL, as a structure.
Bytes PatternSet(std::initializer_list<const char*> patterns) {
    Bytes set{0};
    for (const char* pattern : patterns) {
        set.insert(set.end(), pattern, pattern + std::strlen(pattern) + 1);
    }
    set.push_back(0);
    if (set.size() == 2) {
        set.push_back(0);  // an empty set: two NULs
    }
    set[0] = static_cast<UCHAR>(set.size() - 1);
    return set;
}

// One list as a test writes it: patterns in p1 and p2 select numbers, those in p3 are exceptions.
// An initializer_list does not own its strings' array, so use a ListSpec only inside the
// expression that creates it; a copy kept longer would refer to a destroyed array.
struct ListSpec {
    USHORT mode;
    std::initializer_list<const char*> p1, p2, p3;
};

// The lists structure's body: list 0, list 1, the policy.
Bytes ListsBody(const ListSpec& called, const ListSpec& calling, USHORT policy) {
    Bytes body;
    for (const ListSpec* list : {&called, &calling}) {
        body.push_back(static_cast<UCHAR>(list->mode));
        body.push_back(static_cast<UCHAR>(list->mode >> 8));
        for (const auto& patterns : {list->p1, list->p2, list->p3}) {
            const Bytes set = PatternSet(patterns);
            body.insert(body.end(), set.begin(), set.end());
        }
    }
    body.push_back(static_cast<UCHAR>(policy));
    body.push_back(static_cast<UCHAR>(policy >> 8));
    return body;
}

// A party number structure: its type octets, then the digits.
Bytes Party(std::initializer_list<UCHAR> type, const std::string& digits) {
    Bytes number{0};
    number.insert(number.end(), type);
    number.insert(number.end(), digits.begin(), digits.end());
    number[0] = static_cast<UCHAR>(number.size() - 1);
    return number;
}

class NumberFilterTest : public CipRelayTest {
protected:
    // A monitor-interface message of the application: the sub-function and its data.
    static Bytes Monitor(UCHAR subcommand, USHORT subFunction, const Bytes& data, USHORT applId = kAppl) {
        Bytes structure{static_cast<UCHAR>(2 + data.size()), static_cast<UCHAR>(subFunction),
                        static_cast<UCHAR>(subFunction >> 8)};
        structure.insert(structure.end(), data.begin(), data.end());
        return CapiMessage(applId, kCapi20Manufacturer, subcommand, kNumber, 1, [&](CapiMessageState& s) {
            s.manufacturerId = HM_MAKER_MANUFACTURER_ID;
            s.manufacturerFunction = kCipMonitorFunction;
            s.manufacturerData = structure.data();
        });
    }
    // Uploads the lists: the result code of the CONF.
    static int Upload(const Bytes& body, USHORT applId = kAppl) {
        Bytes lists{static_cast<UCHAR>(body.size())};
        lists.insert(lists.end(), body.begin(), body.end());
        Bytes request = Monitor(kCapi20Req, 3, lists, applId);
        EXPECT_FALSE(Local(request));
        // Copied, not referenced, because delivered is cleared on the next line and the result is
        // read after that.
        const Bytes conf = Frame().delivered.back();
        Frame().delivered.clear();
        if (zeq::ReadLe32(&conf[16]) != 0) {
            return -1;  // not handled
        }
        EXPECT_EQ(conf.size(), 30u);
        // Offset 24 is the length of the answer's structure, 25 the sub-function, 27 the length of
        // the result and 28 the result word, which makes 30 bytes in total.
        return zeq::ReadLe16(&conf[28]);
    }
    // An outgoing call to the number: whether it was blocked (CONNECT_CONF 0 and DISCONNECT_IND
    // 0x3305 on PLCI 0x8101, its DISCONNECT_RESP taken here, nothing to the access point).
    static bool Blocked(const Bytes& called) {
        Frame().delivered.clear();
        Bytes connect = Capi(kCapi20Connect, kCapi20Req, 1, [&](CapiMessageState& s) { s.calledPartyNumber = called.data(); });
        if (Local(connect)) {
            // The call got through and the record is now in state 1. A refused CONNECT_CONF brings
            // it back to idle, so that the next number can be tried on the same record.
            Bytes refused = Capi(kCapi20Connect, kCapi20Conf, kPlciAddress, Info(0x2003));
            FromAp(refused);
            return false;
        }
        const auto& got = Frame().delivered;
        EXPECT_EQ(got.size(), 2u);
        if (got.size() == 2) {
            EXPECT_EQ(got[0][4], kCapi20Connect);
            EXPECT_EQ(zeq::ReadLe32(&got[0][8]), 0x8101u);
            EXPECT_EQ(zeq::ReadLe16(&got[0][12]), 0);
            EXPECT_EQ(got[1][4], kCapi20Disconnect);
            EXPECT_EQ(got[1][5], kCapi20Ind);
            EXPECT_EQ(zeq::ReadLe16(&got[1][12]), 0x3305);
        }
        Bytes resp = Capi(kCapi20Disconnect, kCapi20Resp, 0x8101);
        EXPECT_FALSE(Local(resp));
        EXPECT_TRUE(ToAccessPoint().empty());
        EXPECT_EQ(Record(0).state, 21u);
        return true;
    }
    // An incoming call from the number: whether it was refused (the access point gets Reject 2).
    static bool Refused(const Bytes& calling) {
        Bytes ind = Capi(kCapi20Connect, kCapi20Ind, kPlciAddress, [&](CapiMessageState& s) {
            s.callingPartyNumber = calling.empty() ? nullptr : calling.data();
        });
        if (FromAp(ind)) {
            // The accepted call occupies record 0, so it is made idle directly for the next
            // attempt.
            Idle(Record(0));
            return false;
        }
        const std::vector<Bytes> answers = ToAccessPoint();
        EXPECT_EQ(answers.size(), 1u);
        if (!answers.empty()) {
            EXPECT_EQ(answers[0][5], kCapi20Resp);
            EXPECT_EQ(zeq::ReadLe16(&answers[0][12]), 2);
        }
        // The access point still ends the refused call. No record knows its PLCI, so the relay
        // answers it; the answer is then drained, or the next refusal would find two messages
        // where it expects one.
        Bytes down = Capi(kCapi20Disconnect, kCapi20Ind, kPlciAddress);
        EXPECT_FALSE(FromAp(down)) << "the access point's end of the call is answered here";
        ToAccessPoint();
        return true;
    }
};

TEST_F(NumberFilterTest, NumbersAreTestedWithTheirTypesPrefixAndWithoutHashes) {
    EXPECT_FALSE(Blocked(Party({0x91}, "49301"))) << "no lists: everything goes";
    // Mode 1 blocks the numbers listed, here all that begin with 0049, and the third set lets
    // 00491234 through all the same.
    ASSERT_EQ(Upload(ListsBody({1, {"0049*"}, {}, {"00491234"}}, {0, {}, {}, {}}, 1)), 0);
    const struct {
        UCHAR type;
        const char* digits;
        bool blocked;
    } cases[] = {
        {0x91, "49301", true},       // international: "00" in front
        {0x80, "49301", false},      // type unknown: as dialled
        {0xA1, "049301", true},      // national: "0" in front
        {0x91, "491234", false},     // the exception in P3
        {0x80, "00#49#301", true},   // '#' removed
        {0x80, "", false},           // no number
        {0x80, "1234567890123456789012345678", false},
        {0x80, "12345678901234567890123456789", true},  // more than 28 digits
    };
    // The type octet decides what is compared: 0x91 with 49301 and 0xA1 with 049301 both become
    // 0049301 and match 0049*, while 0x80 with 49301 stays as it is and does not. The 29-digit
    // number matches no pattern and is blocked by its length alone; 28 digits still pass.
    for (const auto& c : cases) {
        EXPECT_EQ(Blocked(Party({c.type}, c.digits)), c.blocked) << std::hex << int(c.type) << " " << c.digits;
    }
    ASSERT_EQ(Upload(ListsBody({0, {"110"}, {}, {}}, {0, {}, {}, {}}, 1)), 0);
    EXPECT_FALSE(Blocked(Party({0x80}, "110")));
    EXPECT_TRUE(Blocked(Party({0x80}, "112"))) << "mode 0: only the listed numbers";
}

TEST_F(NumberFilterTest, IncomingCallsAreTestedByTheCallingNumberAndThePolicy) {
    // The pattern is in the calling list's second set. Policy 0 refuses a call without a calling
    // number, whether the element is missing or has no digits; the second upload changes only the
    // policy to 1, and the same call passes.
    ASSERT_EQ(Upload(ListsBody({1, {}, {}, {}}, {1, {}, {"555*"}, {}}, 0)), 0);
    EXPECT_TRUE(Refused(Party({0x00, 0x80}, "5551")));
    EXPECT_TRUE(Frame().delivered.empty()) << "the application never sees the call";
    EXPECT_FALSE(Refused(Party({0x00, 0x80}, "4441")));
    EXPECT_TRUE(Refused({})) << "no calling number, policy 0";
    EXPECT_TRUE(Refused(Party({0x00, 0x80}, "")));
    ASSERT_EQ(Upload(ListsBody({1, {}, {}, {}}, {1, {}, {"555*"}, {}}, 1)), 0);
    EXPECT_FALSE(Refused({})) << "policy 1";
}

TEST_F(NumberFilterTest, ABadUploadIsRefusedWithItsCodeAndKeepsTheLists) {
    // In these 27 bytes offset 2 is P1's length (5), 3 to 5 hold 112, and 6 and 7 are its two
    // NULs. The last set of the second list is at 22 to 24 and the policy at 25. The damaged
    // copies below rely on these offsets.
    const Bytes good = ListsBody({1, {"112"}, {}, {}}, {0, {}, {}, {}}, 1);
    ASSERT_EQ(Upload(good), 0);
    Bytes badSet = good;
    badSet[2] = 1;  // P1's length: a set shorter than two bytes
    Bytes unterminated = ListsBody({1, {"112"}, {}, {}}, {0, {}, {}, {}}, 1);
    unterminated[6] = '9';  // P1's second NUL
    Bytes cut = good;
    // 24 bytes are just enough to pass the minimum length, but the set at offset 22 claims bytes
    // 23 and 24, and the data ends at 23.
    cut.resize(24);  // list 1's last set runs past the data
    const struct {
        const char* what;
        Bytes body;
        int code;
    } cases[] = {
        {"too short", Bytes(23, 0), 1},
        {"mode 2", ListsBody({2, {"1"}, {}, {}}, {0, {}, {}, {}}, 1), 2},
        {"no second list", [&] {
             Bytes b = ListsBody({1, {"11111111111111111"}, {}, {}}, {0, {}, {}, {}}, 1);
             // 13 bytes are the second list (11) and the policy (2). The pattern is long so that
             // the rest still has at least 24 bytes; with 112 it would have 14 and be refused as
             // too short with code 1.
             b.resize(b.size() - 13);
             return b;
         }(), 3},
        {"a set of one byte", badSet, 4},
        {"a set without its two NULs", unterminated, 6},
        {"data ending inside a list", cut, 7},
        {"policy 3", ListsBody({1, {"1"}, {}, {}}, {0, {}, {}, {}}, 3), 8},
    };
    // After each refused upload the number 112 must still be blocked, so the new lists may replace
    // the old ones only once the whole body has been checked.
    for (const auto& c : cases) {
        EXPECT_EQ(Upload(c.body), c.code) << c.what;
        EXPECT_TRUE(Blocked(Party({0x80}, "112"))) << c.what << ": the old lists stay";
    }
    // No memory for the copy of the lists.
    zeq::PoolFailAllocation(1);
    // The body is valid, so code 5 can come only from the failed allocation. It would have
    // replaced the list with an empty one, which the check of 112 relies on the relay not doing.
    EXPECT_EQ(Upload(ListsBody({0, {}, {}, {}}, {0, {}, {}, {}}, 1)), 5) << "no memory";
    zeq::PoolClearFailures();
    EXPECT_TRUE(Blocked(Party({0x80}, "112"))) << "no memory: the old lists stay";
    Frame().unprivileged.insert(kAppl);
    // A caller without the privilege gets no result code at all: the CONF says not handled, as for
    // an unknown monitor request, and the lists stay in force.
    EXPECT_EQ(Upload(ListsBody({0, {}, {}, {}}, {0, {}, {}, {}}, 1)), -1) << "not privileged";
    EXPECT_TRUE(Blocked(Party({0x80}, "112")));
}

TEST_F(NumberFilterTest, TheMonitorHearsOfBlockedNumbersAndTheListsReadBack) {
    const Bytes body = ListsBody({1, {"9*"}, {"8*"}, {}}, {0, {}, {}, {}}, 1);
    // The same request is sent twice, before and after the upload. Without lists the structure has
    // length 3: the sub-function word and one zero byte.
    Bytes read = Monitor(kCapi20Req, 4, {0});
    EXPECT_FALSE(Local(read));
    EXPECT_EQ(Frame().delivered.back()[24], 3) << "no lists: sub-function 4 and nothing";
    ASSERT_EQ(Upload(body), 0);
    EXPECT_FALSE(Local(read));
    // A reference into delivered, so it must not be used after the clear below. The answer with
    // lists names sub-function 3, the one for uploading, and carries the body from offset 28.
    const Bytes& lists = Frame().delivered.back();
    EXPECT_EQ(zeq::ReadLe16(&lists[25]), 3);
    EXPECT_EQ(Bytes(lists.begin() + 28, lists.end()), body) << "the lists as uploaded";
    Frame().delivered.clear();

    Bytes identify = Monitor(kCapi20Req, 0, {0});
    EXPECT_FALSE(Local(identify));
    ASSERT_EQ(Frame().delivered.size(), 1u);
    EXPECT_EQ(Frame().delivered[0][5], kCapi20Ind);
    EXPECT_EQ(Frame().delivered[0][24], 7);
    // Registers the application as the monitor with a MANUFACTURER_RESP to the indication just
    // received. This has to come before the blocked call, or there would be nobody to send the
    // trace to.
    Bytes become = Monitor(kCapi20Resp, 1, {1, 0});
    EXPECT_FALSE(Local(become));
    EXPECT_EQ(zeq::ReadLe16(&Frame().delivered.back()[28]), 0);
    Frame().delivered.clear();

    // A blocked number by P2: the trace comes first, then the call's end.
    Bytes connect = Capi(kCapi20Connect, kCapi20Req, 1, [](CapiMessageState& s) {
        static const Bytes called = Party({0x80}, "8#12");
        s.calledPartyNumber = called.data();
        s.cipValue = 16;
    });
    EXPECT_FALSE(Local(connect));
    ASSERT_EQ(Frame().delivered.size(), 3u);
    const Bytes& trace = Frame().delivered[0];
    EXPECT_EQ(trace[5], kCapi20Ind);
    EXPECT_EQ(zeq::ReadLe32(&trace[20]), kCipMonitorFunction);
    // Compared from offset 25, behind the structure's length byte. It begins with sub-function 5
    // and contains the application's id and the CIP value 16 set above; at the end is the number
    // as it was tested, 812 without its '#', with a NUL that is counted in the length 4.
    const Bytes expected = {5, 0, 0, 0, 1, 0, kAppl, 0, 16, 0, 0, 0, 4, '8', '1', '2', 0};
    EXPECT_EQ(Bytes(trace.begin() + 25, trace.end()), expected);
    // Answers the end of the blocked call before the next one is placed; Blocked below again
    // expects its call on PLCI 0x8101.
    Bytes resp = Capi(kCapi20Disconnect, kCapi20Resp, 0x8101);
    EXPECT_FALSE(Local(resp));

    Bytes remove = Monitor(kCapi20Req, 2, {0});
    EXPECT_FALSE(Local(remove));
    Frame().delivered.clear();
    // 912 matches 9* in P1. Blocked insists on exactly two messages, the CONF and the
    // DISCONNECT_IND, so a trace after the removal would fail here.
    EXPECT_TRUE(Blocked(Party({0x80}, "912"))) << "blocked, no longer traced";
}

// Overlap sending: the INFO_REQ's digits join the called number; the call blocked late ends at
// the access point too. Requests on the blocked call's PLCI are answered here.
TEST_F(NumberFilterTest, DigitsSentInPiecesAreTestedWhole) {
    ASSERT_EQ(Upload(ListsBody({1, {"0049*"}, {}, {}}, {0, {}, {}, {}}, 1)), 0);
    // 00 alone does not match 0049*, so the call goes out. With the INFO_REQ the number becomes
    // 0049, which does match, since the star also stands for no further digits.
    const Bytes first = Party({0x80}, "00"), rest = Party({0x80}, "49");
    Bytes connect = Capi(kCapi20Connect, kCapi20Req, 1, [&](CapiMessageState& s) { s.calledPartyNumber = first.data(); });
    EXPECT_TRUE(Local(connect));
    Bytes conf = Capi(kCapi20Connect, kCapi20Conf, kPlciAddress);
    EXPECT_TRUE(FromAp(conf));
    Frame().delivered.clear();
    Bytes info = Capi(kCapi20Info, kCapi20Req, kPlciAddress, [&](CapiMessageState& s) { s.calledPartyNumber = rest.data(); });
    EXPECT_FALSE(Local(info));
    ASSERT_EQ(Frame().delivered.size(), 2u);
    EXPECT_EQ(Frame().delivered[0][4], kCapi20Info);
    EXPECT_EQ(zeq::ReadLe16(&Frame().delivered[0][12]), 0);
    EXPECT_EQ(zeq::ReadLe16(&Frame().delivered[1][12]), 0x3305);
    // The access point already has this call, unlike one blocked at its CONNECT_REQ, so the relay
    // sends a DISCONNECT_REQ on the real PLCI 0x0101. The INFO_REQ itself is not sent on.
    const std::vector<Bytes> toAp = ToAccessPoint();
    ASSERT_EQ(toAp.size(), 1u);
    EXPECT_EQ(toAp[0][4], kCapi20Disconnect);
    EXPECT_EQ(zeq::ReadLe32(&toAp[0][8]), kPlciAddress);
    for (UCHAR command : {kCapi20ConnectB3, kCapi20Info, kCapi20Disconnect}) {
        Bytes request = Capi(command, kCapi20Req, 0x8101);
        EXPECT_FALSE(Local(request));
        // A disconnect of the blocked call is confirmed with 0, as it has ended anyway; the other
        // requests get 0x2001. None of the three reaches the access point.
        EXPECT_EQ(zeq::ReadLe16(&Frame().delivered.back()[12]), command == kCapi20Disconnect ? 0 : 0x2001);
    }
    EXPECT_TRUE(ToAccessPoint().empty());
}

// The filter for called numbers also covers the target of a call forwarding request, tried once
// with a number that matches 0900* and once with one that does not.
TEST_F(NumberFilterTest, CallForwardingToABlockedNumberIsRefused) {
    ASSERT_EQ(Upload(ListsBody({1, {"0900*"}, {}, {}}, {0, {}, {}, {}}, 1)), 0);
    for (const char* to : {"0900123", "0301234"}) {
        // Function 9: handle, type, basic service, served user, forwarded-to number.
        const Bytes destination = Party({0x00, 0x00}, to);
        Bytes inner{0, 1, 0, 0, 0, 0, 0, 1, 0, 0};
        inner.insert(inner.end(), destination.begin(), destination.end());
        inner.push_back(0);
        // The lengths are filled in from the inside out, since the outer one counts the inner one.
        // For 0900123 the destination takes 10 bytes, inner 10 + 10 + 1 = 21 with length 20, and
        // parameter 3 + 21 = 24 with length 23.
        inner[0] = static_cast<UCHAR>(inner.size() - 1);
        Bytes parameter{0, 9, 0};
        parameter.insert(parameter.end(), inner.begin(), inner.end());
        parameter[0] = static_cast<UCHAR>(parameter.size() - 1);
        Bytes request = Capi(kCapi20Facility, kCapi20Req, 1, [&](CapiMessageState& s) {
            s.facilitySelector = 3;
            s.facilityRequestParameter = parameter.data();
        });
        Frame().delivered.clear();
        const bool passed = std::string(to) == "0301234";
        EXPECT_EQ(Local(request) != FALSE, passed) << to;
        if (!passed) {
            ASSERT_EQ(Frame().delivered.size(), 2u);
            EXPECT_EQ(Frame().delivered[0][4], kCapi20Facility);
            EXPECT_EQ(zeq::ReadLe16(&Frame().delivered[0][12]), 0);
            EXPECT_EQ(zeq::ReadLe16(&Frame().delivered[1][12]), 0x3305);
        }
    }
    EXPECT_EQ(Record(0).state, 21u) << "the application's record is not a call's";
}

}  // namespace
}  // namespace zeq::cip::test
