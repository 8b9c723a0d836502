// L2CAP core: the entry's results, the start on the buffer-size report and its retry, links up
// and down, and exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/blk/block_variant.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_event.h"
#include "drivers/stack/l2cap/tests/l2cap_fixture.h"
#include "drivers/stack/msg/msg_interface.h"
#include "platform/base/trace.h"

namespace zeq::stack::test {
namespace {

// The entry's result for each kind of event that finds nothing to act on.
TEST_F(L2capTest, DispatchAnswersWhatItCannotFind) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenOutgoing();
    L2capChannel* freed = OpenOutgoing();
    ASSERT_EQ(L2ca_DisconnectReq(freed), 0u);
    Pump();
    Signal(7, TakeCommands().at(0).Identifier, Le16s({0x0070 + freed->Index, freed->LocalCid}));
    ASSERT_EQ(freed->InUse, 0u);
    Calls().clear();

    auto entry = [](uint32_t code, std::vector<L2capWord> args) {
        L2capEvent event{};
        event.Code = code;
        std::copy(args.begin(), args.end(), event.Args);
        return L2cap_Entry(&event);
    };
    const BdAddr address = kPeer;
    struct Case {
        const char* name;
        uint32_t result;
    };
    const Case cases[] = {
        {"a link up for a device with a live link", entry(L2CAP_EV_LINK_UP, {0, 0x30, L2cap_Word(&address)})},
        {"data for a CID that is not in use", entry(L2CAP_EV_DATA, {kHandle, 0x005D, 12, 0, 0, 1, L2cap_Word("x")})},
        {"data for a CID outside the table", entry(L2CAP_EV_DATA, {kHandle, 0x0060, 12, 0, 0, 1, L2cap_Word("x")})},
        {"a channel's CID on another link", entry(L2CAP_EV_DATA, {kOtherHandle, channel->LocalCid, 12, 0, 0, 1,
                                                                  L2cap_Word("x")})},
        {"an echo on a handle without link", entry(L2CAP_EV_ECHO_REQUEST, {kOtherHandle, 1, 8, 1, 0, 0, 0})},
        {"a link down of an unknown handle", entry(L2CAP_EV_LINK_DOWN, {0, kOtherHandle, 0x13})},
        {"an upper request on a freed channel", L2ca_DisconnectReq(freed)},
        {"an upper request on no channel", L2ca_ConfigReq(nullptr, 0, 672, 0xFFFFFFFF, nullptr)},
        {"a response no request carries", entry(L2CAP_EV_ECHO_RESPONSE, {kHandle, 1, 9, 0x99, 0, 0, 0})},
        {"an event code L2CAP does not know", entry(99, {})},
        {"a hardware error", entry(L2CAP_EV_HARDWARE_ERROR, {1})},
    };
    const uint32_t expected[] = {0x1008, 0x100A, 0x100A, 0x100A, 0x100B, 0x100B,
                                 0x100C, 0x100C, 0x1010, 0x1007, 0x1007};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].result, expected[i]) << cases[i].name;
    }
    EXPECT_EQ(State(channel), L2capState::Open) << "nothing reached the open channel";
    EXPECT_TRUE(Calls().empty());
}

TEST_F(L2capTest, LinkUpWithAFailedStatusLeavesNoLink) {
    L2cap_LinkUp(0x04, kHandle, kPeer, 0);
    EXPECT_EQ(L2cap_Layer().FirstInUse, nullptr);
    LinkUp();
    ASSERT_NE(L2cap_Layer().FirstInUse, nullptr);
    EXPECT_EQ(L2cap_Layer().FirstInUse->State, L2CAP_LINK_CONNECTED);
}

// The peer's first frame can come up ahead of the Connection Complete of its link (events and ACL
// data come up apart): the HCI manager holds it and hands it on once the link is up, or drops it
// when the link does not come up.
class L2capEarlyDataTest : public L2capTest {
protected:
    static void HmEvent(uint32_t code, uint32_t status, std::initializer_list<uint32_t> values) {
        HmRecord* event = Hm_AllocEventRecord();
        ASSERT_NE(event, nullptr);
        event->w[HM_W_CODE] = code;
        event->w[HM_W_CLASS] = status == 0 ? HM_CLASS_SUCCESS : HM_CLASS_HCI_ERROR;
        event->w[HM_W_STATUS] = status;
        Hm_PutAddress(event, 3, kPeer);
        std::copy(values.begin(), values.end(), event->w + 5);
        ASSERT_EQ(Hm_PostEvent(event), 0);
    }
    // The peer pages; the HCI manager accepts; the peer's Connection Request comes up; then the
    // Connection Complete of that status.
    void RequestAheadOfConnectionComplete(uint32_t status) {
        Register();
        Answer().Connect = 0;
        HmEvent(HM_EV_CONNECTION_REQUEST, 0, {0x5A020C, 1});
        RunAll();
        ComesUp();
        HmEvent(HM_EV_CONNECTION_COMPLETE, status, {kHandle, 1, 0});
        RunAll();
    }
    static void ComesUp() {
        const Bytes request = Bytes{2, 0x31} + Le16s({4, kTestPsm, 0x0041});
        const Bytes frame = Le16s({static_cast<uint32_t>(request.size()), L2CAP_SIGNALLING_CID}) + request;
        Hm_AclDataIn(0, kHandle, 2, frame.data(), static_cast<uint32_t>(frame.size()));
    }
};

TEST_F(L2capEarlyDataTest, DataAheadOfItsConnectionCompleteWaitsForTheLink) {
    RequestAheadOfConnectionComplete(0);
    ASSERT_EQ(TakeSlots(), std::vector<uint32_t>{1}) << "the connect indication, once the link is up";
    Pump();
    const std::vector<Command> sent = TakeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Code, 3u) << "the Connection Response";
    EXPECT_EQ(sent[0].Identifier, 0x31u);
}

TEST_F(L2capEarlyDataTest, DataAheadOfALinkThatDoesNotComeUpIsDropped) {
    RequestAheadOfConnectionComplete(0x04);
    EXPECT_TRUE(TakeSlots().empty());
    EXPECT_EQ(L2cap_Layer().FirstInUse, nullptr);
    ComesUp();
    EXPECT_TRUE(TakeSlots().empty()) << "data of no link, with none coming up, goes on to be dropped at once";
}

// A link that goes down closes every channel with the HCI reason; the link record goes with the
// last channel the protocols release.
TEST_F(L2capTest, LinkDownClosesEveryChannelAndTheLinkGoesWithTheLast) {
    Register();
    LinkUp();
    L2capChannel* first = OpenOutgoing();
    L2capChannel* second = OpenIncoming(0x0090);
    L2cap_LinkDown(kHandle, 0x08);
    ASSERT_EQ(Calls().size(), 2u);
    for (const Callback& c : Calls()) {
        EXPECT_EQ(c.Slot, 5u);
        EXPECT_EQ(c.Values[1], 0x08u) << "the HCI reason";
    }
    EXPECT_NE(Calls()[0].Values[0], Calls()[1].Values[0]) << "fresh identifiers";
    EXPECT_EQ(L2cap_GetChannelHandle(first), -1);
    EXPECT_EQ(State(first), L2capState::Closed);
    L2capLink* link = first->Link;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Released, 1u);
    EXPECT_EQ(L2cap_LinkByHandle(kHandle), nullptr) << "a released link is not found";

    EXPECT_EQ(L2ca_DisconnectRsp(first, Calls()[0].Values[0]), 0u);
    EXPECT_EQ(link->InUse, 1u);
    EXPECT_EQ(L2ca_DisconnectRsp(second, Calls()[1].Values[0]), 0u);
    EXPECT_EQ(link->InUse, 0u) << "cleared with its last channel";
    Pump();
    EXPECT_TRUE(TakeSent().empty()) << "nothing is sent on a link that went down";
}

// A link that goes down while the controller holds all its buffers: the protocol's late answer to
// a disconnection cannot go out on it, so its channel goes at once, and with it the link, whose
// buffers come back to the credits.
TEST_F(L2capTest, AnAnswerOnALinkThatWentDownFreesItsChannel) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenIncoming(0x0093);
    L2capChannel* other = OpenOutgoing();
    Signal(6, 0x6A, Le16s({channel->LocalCid, 0x0093}));  // the protocol answers later
    ASSERT_EQ(State(channel), L2capState::W4L2caDisconnectRsp);
    Outgoing(other).push_back(Packet(672 * 20));  // every buffer of the controller
    L2cap_KickTransmit(other);
    Pump();
    ASSERT_EQ(L2cap_Layer().Credits, 0u);
    TakeSent();
    L2capLink* link = channel->Link;
    L2cap_LinkDown(kHandle, 0x08);
    EXPECT_EQ(State(channel), L2capState::W4L2caDisconnectRsp) << "the protocol still answers";
    ASSERT_EQ(L2ca_DisconnectRsp(channel, 0x6A), 0u);
    ASSERT_EQ(L2ca_DisconnectRsp(other, Calls().back().Values[0]), 0u);
    Pump();
    EXPECT_EQ(channel->InUse, 0u);
    EXPECT_EQ(link->InUse, 0u) << "the link went with its last channel";
    EXPECT_EQ(L2cap_Layer().Credits, 20u) << "its buffers came back";
    EXPECT_TRUE(TakeSent().empty());
}

// Exit frees every channel and link without signalling; a new init and start runs again.
TEST_F(L2capTest, ExitFreesEverythingWithoutSignalling) {
    Register();
    LinkUp();
    OpenOutgoing();
    L2capChannel* channel = nullptr;
    ASSERT_EQ(L2ca_ConnectReq(m_registration, &channel, kTestPsm, &kPeer, 0, nullptr, 0), 0u);
    L2cap_Exit();
    Pump();
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(Calls().empty());
    for (const L2capChannel& c : L2cap_Layer().Channels) {
        EXPECT_EQ(c.InUse, 0u);
    }
    EXPECT_EQ(L2cap_Layer().FirstInUse, nullptr);
    EXPECT_FALSE(L2cap_Layer().Started);
    EXPECT_EQ(L2ca_DisconnectReq(channel), L2CAP_ERR_NOT_STARTED);
    Advance(11000);  // the Connection Request's timer went with its channel
    L2cap_Init(4096);
    ASSERT_EQ(L2cap_Start(), 0);
    RunAll();
    EXPECT_TRUE(L2cap_Layer().Started);
}

// The buffer-size report: what starts L2CAP and what makes the scheduler start it again.
class L2capStartTest : public HmFixture {
protected:
    void SetUp() override {
        HmFixture::SetUp();
        Hm_SetLayers({.CommandProcessor = Hm_CommandProcessor, .EventProcessor = Hm_EventProcessor});
        L2cap_Init(4096);
        Bt_ResetDeferredStart();
        SetTraceSink([this](std::string_view tag, std::string_view text) {
            if (tag.substr(0, 5) == "l2cap" || tag == "msgif") {
                m_trace += std::string(text) + "\n";
            }
        });
        SetTraceFilter("l2cap,msgif");
    }
    void TearDown() override {
        SetTraceSink({});
        SetTraceFilter("");
        L2cap_Exit();
        Bt_ResetDeferredStart();
        HmFixture::TearDown();
    }
    // One scheduler call: the deferred start and the layers' steps.
    static void Schedule() { Bt_Schedule(); }
    size_t BufferSizeReads() const {
        size_t n = 0;
        for (const SentCommand& c : g_controller.Sent) {
            n += c.Opcode == 0x1005 ? 1 : 0;
        }
        return n;
    }
    std::string m_trace;
};

TEST_F(L2capStartTest, EventsBeforeTheReportAreRefused) {
    L2capEvent event{};
    event.Code = L2CAP_EV_LINK_UP;
    EXPECT_EQ(L2cap_Entry(&event), L2CAP_ERR_NOT_STARTED);
    EXPECT_EQ(L2ca_DisconnectReq(nullptr), L2CAP_ERR_NOT_STARTED);
    L2capChannel* channel = reinterpret_cast<L2capChannel*>(0x10);
    EXPECT_EQ(L2ca_ConnectReq(nullptr, &channel, 1, &kPeer, 0, nullptr, 0), L2CAP_ERR_NOT_STARTED);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(L2cap_Run(), 0u);
}

struct StartCase {
    const char* name;
    uint8_t status;
    HciBytes buffers;  // ACL length, SCO length, ACL count, SCO count
    bool started;
    uint32_t count;  // ACL buffers kept
    const StackVariant* variant = nullptr;  // null: stackhci's
};

TEST_F(L2capStartTest, TheReportStartsL2capOrTheStartRunsAgain) {
    const StartCase cases[] = {
        {"a good report", 0, {0xA0, 0x02, 64, 8, 0, 8, 0}, true, 8},
        {"more buffers than 20 are capped", 0, {0xA0, 0x02, 64, 64, 0, 8, 0}, true, 20},
        {"a failing command", 0x0C, {0xA0, 0x02, 64, 8, 0, 8, 0}, false, 0},
        {"no ACL length", 0, {0x00, 0x00, 64, 8, 0, 8, 0}, false, 0},
        {"no ACL buffers", 0, {0xA0, 0x02, 64, 0, 0, 8, 0}, false, 0},
        {"the older adapter's driver takes them all", 0, {0xA0, 0x02, 64, 32, 0, 8, 0}, true, 32,
         &kStackBlkValues},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stack_SetVariant(c.variant);
        L2cap_Exit();
        L2cap_Init(4096);
        Bt_ResetDeferredStart();
        g_controller.Clear();
        g_controller.Status[0x1005] = c.status;
        g_controller.Results[0x1005] = c.buffers;
        Schedule();
        EXPECT_EQ(L2cap_Layer().Started, c.started);
        EXPECT_EQ(L2cap_Layer().AclCount, c.count);
        EXPECT_EQ(L2cap_Layer().Credits, c.count);
        Schedule();
        EXPECT_EQ(BufferSizeReads(), c.started ? 1u : 2u) << "a failed start is tried again";
    }
    Stack_SetVariant(nullptr);
}

// A failing start is retried on the next scheduler call, reusing the event group and "L2TimeQ"
// of the first try, and says so; a good answer then starts L2CAP.
TEST_F(L2capStartTest, AFailingStartIsRetriedWithItsTrace) {
    g_controller.Status[0x1005] = 0x01;
    g_controller.Results[0x1005] = {0xA0, 0x02, 64, 8, 0, 8, 0};
    Schedule();
    EXPECT_FALSE(L2cap_Layer().Started);
    EXPECT_NE(m_trace.find("Read Buffer Size: class 6, status 0x01"),
              std::string::npos)
        << m_trace;
    g_controller.Status.clear();
    Schedule();
    EXPECT_TRUE(L2cap_Layer().Started);
    EXPECT_EQ(BufferSizeReads(), 2u);
    EXPECT_NE(m_trace.find("started: ACL 672 bytes x 8"), std::string::npos) << m_trace;
}

// In loader mode no buffer size will come: the start is not tried again.
TEST_F(L2capStartTest, LoaderModeLeavesL2capUnstartedWithoutRetrying) {
    Hm_SetLoaderMode(true);
    Schedule();
    Schedule();
    Hm_SetLoaderMode(false);
    EXPECT_FALSE(L2cap_Layer().Started);
    EXPECT_EQ(BufferSizeReads(), 0u);
    EXPECT_NE(m_trace.find("class 13"), std::string::npos) << m_trace;
    EXPECT_EQ(m_trace.find("class 13", m_trace.find("class 13") + 1), std::string::npos) << "asked once";
}

}  // namespace
}  // namespace zeq::stack::test
