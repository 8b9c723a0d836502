// The HCI pass-through of our stack on vradio and on btvirt, with the test playing the NCCI side:
// raw mode entered, Read BD_ADDR sent raw comes back as its Command Complete with the adapter's
// address, leaving hands the controller back to the HCI manager (a link is then made to a second
// stack), and an enter while that link exists is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/profiles/hcip.h"
#include "drivers/stack/tests/two_stacks.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kReadBdAddr{1, 0x09, 0x10, 0x00};

// The NCCI side, on the stack thread; the test reads it holding the stack lock.
struct RawUser {
    std::string notices;  // 'E' entered, 'L' left
    std::vector<Bytes> received;
    std::vector<Bytes> toSend;
};
RawUser g_user;

void Receive(HcipState*, const uint8_t* packet, uint32_t length) {
    g_user.received.emplace_back(packet, packet + length);
}
uint32_t Source(HcipState*, uint8_t* buffer) {
    if (g_user.toSend.empty()) {
        return 0;
    }
    const Bytes packet = g_user.toSend.front();
    g_user.toSend.erase(g_user.toSend.begin());
    std::copy(packet.begin(), packet.end(), buffer);
    return static_cast<uint32_t>(packet.size());
}
void Entered(void*, HcipState* state) {
    g_user.notices += 'E';
    Hcip_Start(state, Receive, Source);
}
void Left(void*, HcipState*) { g_user.notices += 'L'; }

class HcipOnBus : public TwoStacksTest, public ::testing::WithParamInterface<TwoStacksServer> {
protected:
    HcipOnBus() : TwoStacksTest("hcip") {}

    bool Noticed(const std::string& notices) {
        return Eventually([&] { return Locked([&] { return g_user.notices == notices; }); }, 10);
    }
};

ZEQ_ON_VRADIO_AND_BTVIRT(HcipOnBus);

TEST_P(HcipOnBus, AnApplicationDrivesTheControllerRawAndHandsItBack) {
    TwoStacksBus bus(GetParam(), Socket());
    ZEQ_BUS_RUNNING(bus);
    std::string error;
    ASSERT_TRUE(StartStack(bus.Socket(), kInitiatorAddressText, &error)) << error;
    const BdAddr local = Locked([] { return *Hm_GetLocalBdAddr(); });
    HcipState* state = Locked([] {
        g_user = {};
        Hcip_SetCallbacks(nullptr, Entered, Left, 4096);  // in place of the NCCI layer's
        return Hcip_Enter();
    });
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(Noticed("E")) << Trace();
    EXPECT_EQ(Locked([] { return Hm_Settings()->RawHci; }), 1u);

    Locked([&] {
        g_user.toSend = {kReadBdAddr};
        Hcip_RequestSend(state);
    });
    ASSERT_TRUE(Eventually([] { return Locked([] { return !g_user.received.empty(); }); }, 10)) << Trace();
    Bytes expected{4, 0x0E, 0x0A, 0x01, 0x09, 0x10, 0x00};  // Command Complete, status 0
    expected.insert(expected.end(), std::begin(local.b), std::end(local.b));
    EXPECT_EQ(Locked([] { return g_user.received.front(); }), expected);

    Locked([&] { Hcip_Leave(state); });
    ASSERT_TRUE(Noticed("EL")) << Trace();
    EXPECT_EQ(Locked([] { return Hm_Settings()->RawHci; }), 0u);

    // The HCI manager has the controller again: it makes a link to a second stack.
    Answerer answerer(bus.Socket(), "remstat-peer");
    ASSERT_TRUE(answerer.Ready());
    ASSERT_NE(ConnectAcl(answerer.Address()), -1) << Trace();
    // While a link exists an enter is refused.
    ASSERT_EQ(Locked([] { return Hcip_Enter(); }), state);
    ASSERT_TRUE(Noticed("ELL")) << Trace();
    EXPECT_EQ(Locked([] { return Hm_Settings()->RawHci; }), 0u);
    EXPECT_TRUE(answerer.Finish());
}

}  // namespace
}  // namespace zeq::stack::test
