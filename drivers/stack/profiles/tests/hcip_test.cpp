// The HCI pass-through against a recording HCI manager and the real HCI transport on a scripted
// controller, on virtual time, with the test playing the NCCI side: entering and leaving raw mode,
// the controller's packets handed on unchanged, the application's packets sent unchanged.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/profiles/hcip.h"
#include "drivers/stack/tests/hm_fixture.h"

namespace zeq::stack::test {
namespace {

constexpr uint32_t kBufferSize = 4096;

// The NCCI side as the test plays it.
struct NcciSide {
    std::vector<std::pair<char, HcipState*>> notices;  // 'E' entered, 'L' left
    std::vector<Bytes> received;
    std::vector<Bytes> toSend;  // what the data source gives, oldest first
    uint32_t sourceCalls = 0;
};
NcciSide g_side;

void Entered(void*, HcipState* state) { g_side.notices.emplace_back('E', state); }
void Left(void*, HcipState* state) { g_side.notices.emplace_back('L', state); }
void Receive(HcipState*, const uint8_t* packet, uint32_t length) {
    g_side.received.emplace_back(packet, packet + length);
}
uint32_t Source(HcipState*, uint8_t* buffer) {
    ++g_side.sourceCalls;
    if (g_side.toSend.empty()) {
        return 0;
    }
    const Bytes packet = g_side.toSend.front();
    g_side.toSend.erase(g_side.toSend.begin());
    std::copy(packet.begin(), packet.end(), buffer);
    return static_cast<uint32_t>(packet.size());
}

class HcipTest : public HmFixture {
protected:
    void SetUp() override {
        HmFixture::SetUp();
        g_side = {};
        Hci_SetReceivers({[](const UCHAR* event, ULONG length) { Hci_EventDispatch(event, length); }, nullptr,
                          nullptr, Hcip_Receive});
        ASSERT_EQ(Hcip_Init(), 0);
        Hcip_SetCallbacks(nullptr, Entered, Left, kBufferSize);
    }
    void TearDown() override {
        Hcip_FreeBuffer();
        Hcip_Exit();
        HmFixture::TearDown();
    }

    // The commands posted to the HCI manager since the last call.
    std::vector<HmRecord> Posted() {
        RunAll();
        std::vector<HmRecord> posted = std::move(g_hm_seen.Commands);
        g_hm_seen.Commands.clear();
        return posted;
    }
    // The HCI manager's completion of command 8 with that class.
    static void Complete(const HmRecord& command, uint32_t cls) {
        const uint32_t values[] = {cls, 0};
        Hm_CompleteCommand(&command, values, 2);
    }
    // Raw mode entered and started.
    HcipState* EnterAndStart() {
        HcipState* state = Hcip_Enter();
        const std::vector<HmRecord> posted = Posted();
        EXPECT_EQ(posted.size(), 1u);
        if (posted.size() == 1) {
            Complete(posted[0], HM_CLASS_RAW_HCI);
        }
        Hcip_Start(state, Receive, Source);
        return state;
    }
    static uint32_t RunSteps() {
        uint32_t steps = 0;
        while (Hcip_ProcessEvent() != 0 && steps < 1000) {
            ++steps;
        }
        return steps;
    }
};

TEST_F(HcipTest, EnteringIsAskedOnceAndEndsInEnteredOrLeft) {
    HcipState* state = Hcip_Enter();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(Hcip_Enter(), nullptr) << "an enter is outstanding";
    std::vector<HmRecord> posted = Posted();
    ASSERT_EQ(posted.size(), 1u) << "the second enter posts nothing";
    EXPECT_EQ(posted[0].w[HM_W_CODE], HM_CMD_RAW_HCI);
    EXPECT_EQ(posted[0].w[1], 1u) << "enter flag";

    // Refused, as while a link exists: the left callback, and a new enter may follow.
    Complete(posted[0], HM_CLASS_CANCELLED);
    EXPECT_EQ(g_side.notices, (std::vector<std::pair<char, HcipState*>>{{'L', state}}));
    EXPECT_EQ(Hcip_ProcessEvent(), 0u);
    ASSERT_EQ(Hcip_Enter(), state);
    posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    Complete(posted[0], HM_CLASS_RAW_HCI);
    EXPECT_EQ(g_side.notices.back(), (std::pair<char, HcipState*>{'E', state}));
    EXPECT_EQ(Hcip_Enter(), nullptr) << "raw mode is active";
    EXPECT_TRUE(Posted().empty());
}

TEST_F(HcipTest, PacketsPassUnchangedBothWays) {
    Usb().Receive(kHciEvent, CommandComplete(0x0C03, {0}));
    Hci_RunReceiveList();
    EXPECT_EQ(RunSteps(), 0u) << "nothing is handed on before raw mode";
    HcipState* state = EnterAndStart();

    // Read BD_ADDR as the application sends it, and an ACL packet.
    const Bytes readAddress{1, 0x09, 0x10, 0x00};
    const Bytes acl{2, 0x01, 0x20, 0x02, 0x00, 0xAB, 0xCD};
    g_side.toSend = {readAddress, acl};
    g_controller.Results[0x1009] = {0x11, 0x22, 0x33, 0x00, 0xAD, 0x02};
    Hcip_RequestSend(state);
    RunSteps();
    EXPECT_EQ(Usb().sent[kHciCommand].back(), readAddress);
    EXPECT_EQ(Usb().sent[kAclDataOut].back(), acl);
    EXPECT_EQ(g_side.sourceCalls, 3u) << "until the source is dry";

    // The controller's answer comes back whole, with its packet-type octet.
    Hci_RunReceiveList();
    RunSteps();
    Bytes complete = CommandComplete(0x1009, {0, 0x11, 0x22, 0x33, 0x00, 0xAD, 0x02});
    complete.insert(complete.begin(), kHciEventPacket);
    ASSERT_EQ(g_side.received.size(), 1u);
    EXPECT_EQ(g_side.received[0], complete);
    EXPECT_TRUE(g_hm_seen.Events.empty()) << "the HCI manager hears nothing";

    // A source that gave nothing is not asked again until the next request.
    g_side.toSend = {readAddress};
    RunSteps();
    EXPECT_EQ(g_side.sourceCalls, 3u);
    Hcip_RequestSend(state);
    RunSteps();
    EXPECT_EQ(g_side.sourceCalls, 5u);
}

TEST_F(HcipTest, APacketTheTransportCannotTakeYetIsSentLater) {
    HcipState* state = EnterAndStart();
    for (uint8_t i = 0; i < kHciAclOutRequests + 2; ++i) {
        g_side.toSend.push_back({2, 0x01, 0x20, 0x01, 0x00, i});
    }
    Hcip_RequestSend(state);
    RunSteps();
    ASSERT_EQ(Usb().sent[kAclDataOut].size(), kHciAclOutRequests) << "every ACL-out request in flight";
    Usb().CompleteOldest(kAclDataOut);
    Usb().CompleteOldest(kAclDataOut);
    RunSteps();
    ASSERT_EQ(Usb().sent[kAclDataOut].size(), kHciAclOutRequests + 2u);
    for (uint8_t i = 0; i < kHciAclOutRequests + 2; ++i) {
        EXPECT_EQ(Usb().sent[kAclDataOut][i].back(), i) << "none lost, in order";
    }
}

TEST_F(HcipTest, HCIP_RxHoldsFiftyPackets) {
    EnterAndStart();
    for (uint8_t i = 0; i < 51; ++i) {
        const uint8_t packet[] = {4, 0x0F, 1, i};
        Hcip_Receive(packet, sizeof packet);
    }
    EXPECT_EQ(RunSteps(), 50u);
    ASSERT_EQ(g_side.received.size(), 50u);
    EXPECT_EQ(g_side.received.front(), (Bytes{4, 0x0F, 1, 0}));
    EXPECT_EQ(g_side.received.back(), (Bytes{4, 0x0F, 1, 49})) << "the 51st was dropped";
}

TEST_F(HcipTest, LeavingHandsTheControllerBack) {
    HcipState* state = EnterAndStart();
    g_side.notices.clear();
    const uint8_t before[] = {4, 0x0F, 1, 1};
    Hcip_Receive(before, sizeof before);
    Hcip_Leave(state);
    std::vector<HmRecord> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].w[HM_W_CODE], HM_CMD_RAW_HCI);
    EXPECT_EQ(posted[0].w[1], 0u) << "enter flag";
    // The controller's packets go to the HCI manager again.
    Usb().Receive(kHciEvent, Event(0x0F, {0, 1, 0x05, 0x04}));
    Hci_RunReceiveList();
    EXPECT_EQ(RunSteps(), 1u) << "what came before the leave is still handed on";
    EXPECT_EQ(g_side.received, (std::vector<Bytes>{Bytes(before, before + 4)}));
    Complete(posted[0], HM_CLASS_SUCCESS);
    EXPECT_EQ(g_side.notices, (std::vector<std::pair<char, HcipState*>>{{'L', state}}));
    EXPECT_EQ(Hcip_ProcessEvent(), 0u);
    Hcip_Receive(before, sizeof before);
    EXPECT_EQ(RunSteps(), 0u) << "packets while idle are freed unread";
    EXPECT_NE(Hcip_Enter(), nullptr);
}

TEST_F(HcipTest, ClosingLeavesOnlyAnActivePassThrough) {
    Hcip_Close();
    EXPECT_TRUE(Posted().empty());
    EnterAndStart();
    Hcip_Close();
    Hcip_Close();
    const std::vector<HmRecord> posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].w[1], 0u);
}

}  // namespace
}  // namespace zeq::stack::test
