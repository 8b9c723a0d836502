// The Bluetooth side over a scripted stack: both directions, the refusals, the faults.
#include <capiutils.h>
#include <gtest/gtest.h>

#include "drivers/stack/msg/btmsg_builders.h"
#include "pan/qmsi.h"
#include "pan/tests/pan_test_support.h"
#include "pan/tests/xpli_double.h"

namespace pan::testing {
namespace {

struct Event {
    explicit Event(char kind, BdAddr peer = {}, uint32_t value = 0, uint32_t extra = 0, Bytes data = {})
        : Kind(kind), Peer(peer), Value(value), Extra(extra), Data(std::move(data)) {}
    char Kind;  // U up, D down, R received, C confirmed, T terminated, L local address
    BdAddr Peer;
    uint32_t Value;  // incoming, reason, length, info
    uint32_t Extra;  // unconfirmed at D
    Bytes Data;
    bool operator==(const Event&) const = default;
};

class RecordingEvents : public QmsiEvents {
public:
    void ConnectionUp(const BdAddr& peer, uint32_t incoming) override { Add(Event('U', peer, incoming)); }
    void ConnectionDown(const BdAddr& peer, uint16_t reason, uint32_t unconfirmed) override {
        Add(Event('D', peer, reason, unconfirmed));
    }
    void DataReceived(const BdAddr& peer, const uint8_t* data, uint32_t length) override {
        Add(Event('R', peer, length, 0, Bytes(data, data + length)));
    }
    void DataConfirmed() override { Add(Event('C')); }
    void LinkTerminated(DWORD info) override { Add(Event('T', {}, info)); }
    void LocalAddress(const BdAddr& local) override { Add(Event('L', local)); }

    std::vector<Event> WaitFor(size_t count) {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    void Add(Event e) {
        std::lock_guard lock(m_lock);
        m_events.push_back(std::move(e));
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

constexpr uint16_t kAppl = 5;
constexpr uint32_t kPlci = 0x0101;
constexpr uint32_t kNcci = 0x010101;

Bytes AddressStruct(const BdAddr& a) { return Bytes{6, a[0], a[1], a[2], a[3], a[4], a[5]}; }

class QmsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_stack.Reset();
        ASSERT_EQ(m_link.KSV_Init(), 0);
        EXPECT_EQ(m_stack.Arrive(), 1);
        // Two listens, then the local address from the controller's profile.
        m_listens = m_stack.WaitForPuts(2);
        EXPECT_EQ(m_events.WaitFor(1).at(0), (Event('L', m_stack.Local)));
        m_seen = 2;
        m_eventsSeen = 1;
    }
    void TearDown() override { m_link.Deinit(true); }

    // Delivers a message and returns what the program put in answer.
    std::vector<BtMsgRecord> Step(const BtMsgRecord& r, size_t answers, const Bytes& data = {}) {
        m_stack.Deliver(r, data);
        EXPECT_TRUE(m_stack.WaitIdle());
        auto all = m_stack.WaitForPuts(m_seen + answers);
        std::vector<BtMsgRecord> fresh(all.begin() + static_cast<long>(m_seen), all.end());
        m_seen = all.size();
        EXPECT_EQ(fresh.size(), answers) << BtMsg_MessageName(&r);
        return fresh;
    }
    std::vector<Event> NewEvents(size_t count) {
        auto all = m_events.WaitFor(m_eventsSeen + count);
        std::vector<Event> fresh(all.begin() + static_cast<long>(m_eventsSeen), all.end());
        m_eventsSeen = all.size();
        return fresh;
    }
    static void ExpectMessage(const BtMsgRecord& m, uint8_t command, uint8_t subcommand, uint32_t address) {
        EXPECT_EQ(m.Command, command) << BtMsg_MessageName(&m);
        EXPECT_EQ(m.Subcommand, subcommand) << BtMsg_MessageName(&m);
        EXPECT_EQ(m.Address, address) << BtMsg_MessageName(&m);
    }

    // An incoming connection up to its data channel.
    void Incoming(const BdAddr& peer, uint32_t plci) {
        const Bytes address = AddressStruct(peer);
        BtMsgRecord r;
        BtMsg_CONNECT_IND(&r, kAppl, 1, plci, address.data(), nullptr, nullptr, 9, 0, 0);
        auto a = Step(r, 1);
        ExpectMessage(a[0], BT_CONNECT, BT_RESP, plci);
        EXPECT_EQ(a[0].ConnectResp.Reject, 0);
        BtMsg_CONNECT_ACTIVE_IND(&r, kAppl, 2, plci, address.data(), nullptr, nullptr, 0);
        ExpectMessage(Step(r, 1)[0], BT_CONNECT_ACTIVE, BT_RESP, plci);
        BtMsg_CONNECT_B3_IND(&r, kAppl, 3, plci | 0x010000);
        ExpectMessage(Step(r, 1)[0], BT_CONNECT_B3, BT_RESP, plci | 0x010000);
        BtMsg_CONNECT_B3_ACTIVE_IND(&r, kAppl, 4, plci | 0x010000);
        ExpectMessage(Step(r, 1)[0], BT_CONNECT_B3_ACTIVE, BT_RESP, plci | 0x010000);
        EXPECT_EQ(NewEvents(1).at(0), (Event('U', peer, 1)));
    }
    std::vector<BtMsgRecord> ConnectToProfile(uint16_t profile, const char* name, const BdAddr& peer, size_t answers) {
        Bytes nameStruct{static_cast<uint8_t>(std::strlen(name))};
        nameStruct.insert(nameStruct.end(), name, name + std::strlen(name));
        const Bytes address = AddressStruct(peer);
        BtMsgRecord r;
        BtMsg_FACILITY_IND_ConnectToProfileRequest(&r, kAppl, 40, 1, profile, nameStruct.data(), address.data(), nullptr);
        return Step(r, answers);
    }
    uint16_t ConnectToProfileInfo(const std::vector<BtMsgRecord>& answers) {
        EXPECT_EQ(answers.at(0).FacilitySelector, BT_FAC_CONNECT_TO_PROFILE_REQUEST);
        const BtStruct p = answers.at(0).FacilityRespParam;
        // {u16 profile, echoed structure, u16 result}
        const uint32_t at = 1 + 2 + 1 + p[3];
        return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
    }

    // The connection accepted and up to its CONNECT_B3_REQ; the messages answering the active
    // indication.
    std::vector<BtMsgRecord> OutgoingUpToB3Request(const std::vector<BtMsgRecord>& accepted) {
        BtMsgRecord r;
        BtMsg_CONNECT_CONF(&r, kAppl, accepted.at(1).MessageNumber, kPlci, 0);
        Step(r, 0);
        const Bytes address = AddressStruct(kPeerBd);
        BtMsg_CONNECT_ACTIVE_IND(&r, kAppl, 8, kPlci, address.data(), nullptr, nullptr, 0);
        return Step(r, 2);
    }

    XpliDouble& m_stack = XpliDouble::Instance();
    RecordingEvents m_events;
    QmsiLink m_link{m_events};
    std::vector<BtMsgRecord> m_listens;
    size_t m_seen = 0;
    size_t m_eventsSeen = 0;
};

TEST_F(QmsiTest, ListensAsAPanClientAndServesTheGroupNetwork) {
    ASSERT_EQ(m_listens.size(), 2u);
    ExpectMessage(m_listens[0], BT_LISTEN, BT_REQ, 1);
    EXPECT_EQ(m_listens[0].ListenReq.Profile1, kClientListenMask);
    // {{"PAN Client", empty} x 3}
    const BtStruct info = m_listens[0].ListenReq.AdditionalProfileInformation;
    EXPECT_EQ(Bytes(info, info + 3 + 2 * 13), (Bytes{39, 12, 10, 'P', 'A', 'N', ' ', 'C', 'l', 'i', 'e', 'n', 't', 0, 12,
                                                    10, 'P', 'A', 'N', ' ', 'C', 'l', 'i', 'e', 'n', 't', 0, 12, 10}));
    EXPECT_EQ(m_listens[1].ListenReq.Profile1, kServerListenMask);
    const BtStruct server = m_listens[1].ListenReq.AdditionalProfileInformation;
    EXPECT_EQ(Bytes(server + 2, server + 23), (Bytes{20, 'G', 'r', 'o', 'u', 'p', ' ', 'A', 'd', '-', 'h', 'o', 'c', ' ',
                                                     'N', 'e', 't', 'w', 'o', 'r', 'k'}));
    EXPECT_EQ(Bytes(server + 24, server + 33), (Bytes{8, 0x00, 0x08, 0x06, 0x08, 0x63, 0x88, 0x64, 0x88}));
}

TEST_F(QmsiTest, IncomingConnectionCarriesFramesBothWays) {
    Incoming(kPeerBd, kPlci);
    BtMsgRecord r;
    const Bytes frame = EthFrame(MacOf(kOwnBd), MacOf(kPeerBd));
    BtMsg_DATA_B3_IND(&r, kAppl, 5, kNcci, 0, 0, 77);
    auto a = Step(r, 1, frame);
    ExpectMessage(a[0], BT_DATA_B3, BT_RESP, kNcci);
    EXPECT_EQ(a[0].DataB3.DataHandle, 77);
    EXPECT_EQ(NewEvents(1).at(0), (Event('R', kPeerBd, 60, 0, frame)));

    const Bytes out = EthFrame(MacOf(kPeerBd), MacOf(kOwnBd), 0x0806, 1514);
    ASSERT_EQ(m_link.Qmsi_SendData(kPeerBd, static_cast<uint32_t>(out.size()), out.data()), 0u);
    auto sent = m_stack.WaitForPuts(++m_seen);
    ExpectMessage(sent.back(), BT_DATA_B3, BT_REQ, kNcci);
    EXPECT_EQ(m_stack.DataOf(sent.back()), out);
    EXPECT_EQ(m_link.Qmsi_SendData(kOtherBd, 60, out.data()), 1u) << "no connection";
    EXPECT_EQ(m_link.Qmsi_SendData(kPeerBd, 2049, out.data()), 1u) << "too long";

    BtMsg_DATA_B3_CONF(&r, kAppl, sent.back().MessageNumber, kNcci, sent.back().DataB3.DataHandle, 0);
    Step(r, 0);
    EXPECT_EQ(NewEvents(1).at(0).Kind, 'C');

    // Two frames go unconfirmed; the end of the connection gives them back to the window.
    m_link.Qmsi_SendData(kPeerBd, 60, out.data());
    m_link.Qmsi_SendData(kPeerBd, 60, out.data());
    m_seen += 2;
    // A frame the stack refuses is no confirmation the window waits for.
    m_stack.PutResult = 0x1103;
    EXPECT_EQ(m_link.Qmsi_SendData(kPeerBd, 60, out.data()), 0x1103u);
    m_stack.PutResult = 0;
    BtMsg_DISCONNECT_B3_IND(&r, kAppl, 6, kNcci, 0);
    a = Step(r, 2);
    ExpectMessage(a[0], BT_DISCONNECT_B3, BT_RESP, kNcci);
    ExpectMessage(a[1], BT_DISCONNECT, BT_REQ, kPlci);
    BtMsg_DISCONNECT_IND(&r, kAppl, 7, kPlci, 0x3301);
    ExpectMessage(Step(r, 1)[0], BT_DISCONNECT, BT_RESP, kPlci);
    EXPECT_EQ(NewEvents(1).at(0), (Event('D', kPeerBd, 0x3301, 2)));
    EXPECT_EQ(m_link.RecordCount(), 0u);
}

TEST_F(QmsiTest, OutgoingConnectionFollowsTheProfileRequest) {
    auto a = ConnectToProfile(9, "PAN Client", kPeerBd, 2);
    EXPECT_EQ(ConnectToProfileInfo(a), 0);
    ExpectMessage(a[1], BT_CONNECT, BT_REQ, 1);
    EXPECT_EQ(a[1].ConnectReq.ServiceDescription.Profile, 9);
    EXPECT_EQ(Bytes(a[1].ConnectReq.DestinationDevice, a[1].ConnectReq.DestinationDevice + 8),
              (Bytes{7, 1, 0x66, 0x55, 0x44, 0x00, 0xAD, 0x02}));
    a = OutgoingUpToB3Request(a);
    ExpectMessage(a[1], BT_CONNECT_B3, BT_REQ, kPlci);
    BtMsgRecord r;
    BtMsg_CONNECT_B3_CONF(&r, kAppl, a[1].MessageNumber, kNcci, 0);
    Step(r, 0);
    const Bytes f = EthFrame(MacOf(kPeerBd), MacOf(kOwnBd));
    EXPECT_EQ(m_link.Qmsi_SendData(kPeerBd, 60, f.data()), 1u) << "no frames while the data channel connects";
    BtMsg_CONNECT_B3_ACTIVE_IND(&r, kAppl, 9, kNcci);
    Step(r, 1);
    EXPECT_EQ(NewEvents(1).at(0), (Event('U', kPeerBd, 0)));
    EXPECT_EQ(m_link.Qmsi_SendData(kPeerBd, 60, f.data()), 0u);
    ++m_seen;

    // The stack asks to end it from the profile's side.
    BtMsg_FACILITY_IND_DisconnectFromProfileRequest(&r, kAppl, 10, kPlci, kNcci);
    a = Step(r, 2);
    EXPECT_EQ(a[0].FacilitySelector, BT_FAC_DISCONNECT_FROM_PROFILE_REQUEST);
    ExpectMessage(a[1], BT_DISCONNECT_B3, BT_REQ, kNcci);
}

TEST_F(QmsiTest, ProfileRequestsAreRefusedByNameProfileAndLoad) {
    EXPECT_EQ(ConnectToProfileInfo(ConnectToProfile(4, "PAN Client", kPeerBd, 1)), 0x6706);
    EXPECT_EQ(ConnectToProfileInfo(ConnectToProfile(9, "PANClient", kPeerBd, 1)), 0x6706);
    EXPECT_EQ(ConnectToProfileInfo(ConnectToProfile(9, "PAN Server", kPeerBd, 2)), 0) << "ten characters, the first four count";
    EXPECT_EQ(ConnectToProfileInfo(ConnectToProfile(3, "PAN Client", kOtherBd, 1)), 0x6707) << "one outgoing at a time";
}

TEST_F(QmsiTest, ARefusedConnectLeavesNoRecordBehind) {
    auto a = ConnectToProfile(9, "PAN Client", kPeerBd, 2);
    BtMsgRecord r;
    BtMsg_CONNECT_CONF(&r, kAppl, a[1].MessageNumber, 0, 0x6404);
    Step(r, 0);
    EXPECT_EQ(NewEvents(1).at(0), (Event('D', kPeerBd, 0x6404, 0)));
    EXPECT_EQ(m_link.RecordCount(), 0u);
    EXPECT_EQ(ConnectToProfileInfo(ConnectToProfile(9, "PAN Client", kPeerBd, 2)), 0) << "the next connect is taken";
}

TEST_F(QmsiTest, RefusedDataChannelDisconnects) {
    const auto a = OutgoingUpToB3Request(ConnectToProfile(9, "PAN Client", kPeerBd, 2));
    BtMsgRecord r;
    BtMsg_CONNECT_B3_CONF(&r, kAppl, a[1].MessageNumber, kPlci, 0x3001);
    ExpectMessage(Step(r, 1)[0], BT_DISCONNECT, BT_REQ, kPlci);
}

TEST_F(QmsiTest, NinthIncomingConnectionIsRefused) {
    BtMsgRecord r;
    for (uint32_t i = 0; i < 9; ++i) {
        const BdAddr peer{static_cast<uint8_t>(i), 1, 2, 3, 4, 5};
        const Bytes address = AddressStruct(peer);
        BtMsg_CONNECT_IND(&r, kAppl, static_cast<uint16_t>(i), 0x0101 + (i << 8), address.data(), nullptr, nullptr, 9, 0,
                          0);
        EXPECT_EQ(Step(r, 1)[0].ConnectResp.Reject, i < 8 ? 0 : 0x640D) << i;
    }
}

TEST_F(QmsiTest, IndicationsForNoRecordAreAnsweredAndDropped) {
    BtMsgRecord r;
    BtMsg_CONNECT_B3_ACTIVE_IND(&r, kAppl, 9, 0x070707);
    ExpectMessage(Step(r, 1)[0], BT_CONNECT_B3_ACTIVE, BT_RESP, 0x070707);
    BtMsg_DATA_B3_IND(&r, kAppl, 5, 0x070707, 0, 0, 3);
    ExpectMessage(Step(r, 1, Bytes(20, 1))[0], BT_DATA_B3, BT_RESP, 0x070707);
    BtMsg_DISCONNECT_IND(&r, kAppl, 7, 0x0707, 0);
    Step(r, 1);
    EXPECT_EQ(m_events.WaitFor(0).size(), m_eventsSeen) << "no event for a connection nobody holds";
}

TEST_F(QmsiTest, LostStackEndsTheReceiveThread) {
    for (DWORD info : {0x1109u}) {
        m_stack.Terminate(info);
        EXPECT_EQ(NewEvents(1).at(0), (Event('T', {}, info)));
    }
}

TEST_F(QmsiTest, RemoveRequestDisconnectsAndFreesTheDevice) {
    Incoming(kPeerBd, kPlci);
    std::thread remover([&] { EXPECT_EQ(m_stack.RemoveRequest(), 1); });
    auto puts = m_stack.WaitForPuts(m_seen + 1);
    ExpectMessage(puts.back(), BT_DISCONNECT_B3, BT_REQ, kNcci);
    BtMsgRecord r;
    BtMsg_DISCONNECT_IND(&r, kAppl, 7, kPlci, 0);
    m_stack.Deliver(r);
    remover.join();
    EXPECT_EQ(m_link.DeviceCount(), 0u);
    EXPECT_TRUE(m_stack.Released);
}

// Every message the program puts, read by libcapi20: the same header and the same values.
TEST_F(QmsiTest, Libcapi20ReadsWhatTheProgramPuts) {
    Incoming(kPeerBd, kPlci);
    const Bytes f = EthFrame(MacOf(kOtherBd), MacOf(kOwnBd));
    m_link.Qmsi_SendData(kPeerBd, 60, f.data());
    ++m_seen;
    ConnectToProfile(9, "PAN Client", kOtherBd, 2);
    ConnectToProfile(4, "PAN Client", kOtherBd, 1);
    const auto puts = m_stack.Puts();
    ASSERT_GE(puts.size(), 10u);
    for (const BtMsgRecord& ours : puts) {
        uint8_t coded[2048];
        ASSERT_EQ(BtMsg_Encode(&ours, coded, sizeof coded), BT_INFO_SUCCESS);
        _cmsg theirs;
        ASSERT_EQ(capi_message2cmsg(&theirs, coded), 0u) << BtMsg_MessageName(&ours);
        const std::string name = BtMsg_MessageName(&ours);
        EXPECT_EQ(theirs.ApplId, ours.ApplID) << name;
        EXPECT_EQ(theirs.Command, ours.Command) << name;
        EXPECT_EQ(theirs.Subcommand, ours.Subcommand) << name;
        EXPECT_EQ(theirs.Messagenumber, ours.MessageNumber) << name;
        EXPECT_EQ(theirs.adr.adrController, ours.Address) << name;
        switch (CAPICMD(ours.Command, ours.Subcommand)) {
        case CAPI_LISTEN_REQ:
            EXPECT_EQ(theirs.CIPmask, ours.ListenReq.Profile1);
            EXPECT_EQ(theirs.CallingPartyNumber[0], ours.ListenReq.AdditionalProfileInformation[0]);
            break;
        case CAPI_CONNECT_RESP:
            EXPECT_EQ(theirs.Reject, ours.ConnectResp.Reject);
            break;
        case CAPI_CONNECT_REQ:
            EXPECT_EQ(Bytes(theirs.CalledPartyNumber, theirs.CalledPartyNumber + 8), Bytes(ours.ConnectReq.DestinationDevice,
                                                                                          ours.ConnectReq.DestinationDevice + 8));
            break;
        case CAPI_DATA_B3_REQ:
            EXPECT_EQ(theirs.DataLength, ours.DataB3.DataLength);
            EXPECT_EQ(theirs.DataHandle, ours.DataB3.DataHandle);
            break;
        case CAPI_DATA_B3_RESP:
            EXPECT_EQ(theirs.DataHandle, ours.DataB3.DataHandle);
            break;
        case CAPI_FACILITY_RESP:
            EXPECT_EQ(theirs.FacilitySelector, ours.FacilitySelector);
            EXPECT_EQ(theirs.FacilityResponseParameters[0], ours.FacilityRespParam[0]);
            break;
        default:
            break;
        }
    }
}

}  // namespace
}  // namespace pan::testing
