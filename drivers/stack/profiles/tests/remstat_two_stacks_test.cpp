// The remote statistics between two of our stacks: on vradio, where both adapters carry the
// maker's OUI, one stack asks the other for the link statistics and gets the answer, and a peer
// that takes the channel but never answers times out; on btvirt, whose addresses are another
// maker's, no link is made and the peer refuses a channel to PSM 0xDEAF. tshark reads the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/profiles/remstat_internal.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "drivers/stack/tests/two_stacks.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

// vradio's adapters with the maker's OUI.
constexpr char kMakerInitiatorText[] = "02:ad:00:00:00:01";
constexpr char kMakerAnswererText[] = "02:ad:00:00:00:02";

// ---- The answering side: its own stack's remote statistics, or a silent peer on PSM 0xDEAF.

bool Served(std::string*) { return true; }
ZEQ_ANSWERER_ROLE(kPeerRole, "remstat-peer", Served, Served);

const PsmCallbacks kSilentPeer = {
    [](const BdAddr*, L2capChannel* channel, uint32_t identifier, uint32_t) {
        L2ca_ConnectRsp(channel, identifier, L2CAP_CONN_SUCCESS, 0);
        L2ca_ConfigReq(channel, 0, REMSTAT_MTU, L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t, uint32_t, uint32_t, const L2capQos*) {
        L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t) { L2ca_DisconnectRsp(channel, identifier); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // requests are read and never answered
    nullptr,
};
bool StartSilent(std::string* error) {
    CStackLockScope lock;
    RemStat_Exit();  // the stack's own protocol makes way
    PsmRegistration* registration = nullptr;
    if (L2cap_RegisterPsm(L2CAP_PSM_REMOTE_STATISTICS, kSilentPeer, &registration) != L2CAP_OK) {
        *error = "PSM 0xDEAF was not registered";
        return false;
    }
    return true;
}
ZEQ_ANSWERER_ROLE(kSilentRole, "remstat-silent", StartSilent, Served);

// ---- This side

std::atomic<uint32_t> g_opened{0};
void OnEvent(RemStatLink*, L2capChannel*, uint32_t code, uint32_t, uint32_t open) {
    if (code == 0 && open == 1) {
        ++g_opened;
    }
}

class RemStatTwoStacks : public TwoStacksTest {
protected:
    RemStatTwoStacks() : TwoStacksTest("remstat") {}

    // This stack up with the maker's address and an open link to the answerer.
    void OpenLink(const Answerer& answerer, const std::string& capture) {
        ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
        std::string error;
        ASSERT_TRUE(StartStack(Socket(), kMakerInitiatorText, &error, capture)) << error;
        ASSERT_NE(ConnectAcl(answerer.Address()), -1) << Trace();
        g_opened = 0;
        ASSERT_EQ(Locked([&] { return RemStat_Connect(answerer.Address(), OnEvent); }), 0u);
        ASSERT_EQ(Locked([&] { return RemStat_Connect(answerer.Address(), OnEvent); }), 0u);
        ASSERT_TRUE(Eventually([] { return g_opened == 1; }, 10)) << Trace();
    }
};

TEST_F(RemStatTwoStacks, OneStackReadsTheOthersLinkStatistics) {
    TwoStacksBus bus(TwoStacksServer::Vradio, Socket());
    ZEQ_BUS_RUNNING(bus);
    Answerer answerer(Socket(), "remstat-peer", "", kMakerAnswererText);
    const std::string capture = (m_root / "remstat.btsnoop").string();
    OpenLink(answerer, capture);
    ASSERT_EQ(Locked([&] { return RemStat_SendRequest(0x0A0B, answerer.Address(), 0); }), 0u);
    ASSERT_TRUE(Eventually([this] { return Traced("class 0, status 0"); }, 10)) << Trace();
    EXPECT_FALSE(Traced("no answer")) << Trace();
    EXPECT_TRUE(answerer.Finish());
    m_stack.Unplug();

    const auto rows = TsharkCaptureFields(capture, {"btl2cap.psm", "btl2cap.option_mtu", "btl2cap.payload",
                                                    "btl2cap.cid", "_ws.malformed", "_ws.expert.message"});
    std::vector<std::string> payloads;
    size_t mtus = 0;
    for (const std::vector<std::string>& row : rows) {
        EXPECT_EQ(row[4], "") << "malformed";
        mtus += row[1] == "672";  // configuration requests and responses on the signalling channel
        if (row[0] == "0xdeaf" && !row[2].empty()) {
            payloads.push_back(row[2]);
        }
    }
    EXPECT_EQ(mtus, 4u) << "both sides configure MTU 672";
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], "010b0a") << "the request";
    Bytes response;
    for (size_t i = 0; i + 1 < payloads[1].size(); i += 2) {
        response.push_back(static_cast<uint8_t>(std::stoul(payloads[1].substr(i, 2), nullptr, 16)));
    }
    RemStatPdu pdu{};
    ASSERT_TRUE(RemStat_ParsePdu(response.data(), static_cast<uint32_t>(response.size()), &pdu));
    EXPECT_EQ(response.size(), REMSTAT_RESPONSE_LENGTH);
    EXPECT_EQ(pdu.Type, REMSTAT_PDU_RESPONSE);
    EXPECT_EQ(pdu.TransactionId, 0x0A0B);
    EXPECT_LE(pdu.Values[3], 100u) << "link quality in percent";
    EXPECT_GT(pdu.Values[8], 0u) << "the answerer's bytes sent on the link";
    EXPECT_GT(pdu.Values[9], 0u) << "its bytes received";
}

TEST_F(RemStatTwoStacks, APeerThatNeverAnswersTimesOut) {
    TwoStacksBus bus(TwoStacksServer::Vradio, Socket());
    ZEQ_BUS_RUNNING(bus);
    Answerer answerer(Socket(), "remstat-silent", "", kMakerAnswererText);
    OpenLink(answerer, "");
    ASSERT_EQ(Locked([&] { return RemStat_SendRequest(7, answerer.Address(), 0); }), 0u);
    ASSERT_TRUE(Eventually([this] { return Traced("class 7, status 2"); }, 10)) << Trace();
    EXPECT_TRUE(answerer.Finish());
}

std::atomic<uint32_t> g_refusal{0xFFFFFFFF};
const PsmCallbacks kAsker = {
    nullptr,
    [](L2capChannel*, uint32_t, uint32_t result, uint32_t, uint32_t) {
        if (result != L2CAP_CONN_PENDING) {
            g_refusal = result;
        }
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST_F(RemStatTwoStacks, AnotherMakersDeviceIsRefusedBothWays) {
    TwoStacksBus bus(TwoStacksServer::Btvirt, Socket());
    ZEQ_BUS_RUNNING(bus);
    Answerer answerer(bus.Socket(), "remstat-peer");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartStack(bus.Socket(), kInitiatorAddressText, &error)) << error;
    const BdAddr peer = bus.AnswererAddress();
    ASSERT_NE(ConnectAcl(peer), -1) << Trace();
    EXPECT_EQ(Locked([&] { return RemStat_Connect(peer, OnEvent); }), REMSTAT_REFUSED);
    EXPECT_EQ(Locked([&] { return RemStat_FindLink(peer, REMSTAT_EITHER); }), nullptr);
    // A channel to the peer's PSM 0xDEAF, opened past this side's check.
    g_refusal = 0xFFFFFFFF;
    ASSERT_EQ(Locked([&] {
                  PsmRegistration* registration = nullptr;
                  L2capChannel* channel = nullptr;
                  static constexpr uint8_t kData[1] = {0};
                  if (L2cap_RegisterPsm(0x1101, kAsker, &registration) != L2CAP_OK) {
                      return L2CAP_ERR_FAILED;
                  }
                  return L2ca_ConnectReq(registration, &channel, L2CAP_PSM_REMOTE_STATISTICS, &peer, 1, kData,
                                         sizeof kData);
              }),
              L2CAP_OK);
    ASSERT_TRUE(Eventually([] { return g_refusal != 0xFFFFFFFF; }, 10)) << Trace();
    EXPECT_EQ(g_refusal, 2u) << "PSM not supported";
    EXPECT_TRUE(answerer.Finish());
}

}  // namespace
}  // namespace zeq::stack::test
