// Two of our stacks, one per process, on one vradio server (two_stacks.h). The answering process
// registers a test protocol on a dynamic PSM that accepts, configures and echoes every frame; the
// test's own process connects an ACL link and a channel to it, sends frames of 672 and 4092 bytes
// and checks their echoes, and closes the channel.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/tests/two_stacks.h"
#include "platform/usb/tests/peers.h"

namespace zeq::stack::test {
namespace {

constexpr uint16_t kPsm = 0x1001;  // a dynamic PSM
constexpr uint32_t kMtu = 4092;

// ---- The test protocol, on the stack thread with the stack lock held; the test reads its state
// holding the lock too.

struct Protocol {
    bool echo = false;  // the answering side sends every frame back
    L2capChannel* channel = nullptr;
    bool configuredOut = false;
    bool configuredIn = false;
    bool closed = false;
    uint32_t connectResult = 0xFFFFFFFF;
    std::vector<std::vector<uint8_t>> frames;
    std::deque<BtPacket*> outgoing;
};
Protocol g_protocol;

BtPacket* PacketOf(const uint8_t* data, uint32_t length) {
    BtPacket* packet = Bt_AllocPacket();
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(length));
    if (packet == nullptr || buffer == nullptr) {
        Bt_FreePacket(packet);
        Os_Free(buffer);
        return nullptr;
    }
    std::memcpy(buffer, data, length);
    packet->first = {length, buffer};
    packet->owner = buffer;
    packet->release = Os_Free;
    return packet;
}

void Send(L2capChannel* channel, const uint8_t* data, uint32_t length) {
    if (BtPacket* packet = PacketOf(data, length)) {
        g_protocol.outgoing.push_back(packet);
        L2cap_KickTransmit(channel);
    }
}

const PsmCallbacks kProtocol = {
    [](const BdAddr*, L2capChannel* channel, uint32_t identifier, uint32_t) {
        g_protocol.channel = channel;
        L2ca_ConnectRsp(channel, identifier, L2CAP_CONN_SUCCESS, 0);
        L2ca_ConfigReq(channel, 0, kMtu, L2CAP_OPTION_ABSENT, nullptr);
    },
    [](L2capChannel* channel, uint32_t, uint32_t result, uint32_t, uint32_t) {
        g_protocol.connectResult = result;
        if (result == L2CAP_CONN_SUCCESS) {
            L2ca_ConfigReq(channel, 0, kMtu, L2CAP_OPTION_ABSENT, nullptr);
        }
    },
    [](L2capChannel* channel, uint32_t identifier, uint32_t, uint32_t, uint32_t, const L2capQos*) {
        g_protocol.configuredIn = true;
        L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
    },
    [](L2capChannel*, uint32_t, uint32_t result, uint32_t, uint32_t, const L2capQos*) {
        g_protocol.configuredOut = result == L2CAP_CONF_SUCCESS;
    },
    [](L2capChannel* channel, uint32_t identifier, uint32_t) {
        g_protocol.closed = true;
        L2ca_DisconnectRsp(channel, identifier);
    },
    [](L2capChannel*) { g_protocol.closed = true; },
    nullptr,
    nullptr,
    [](L2capChannel* channel, uint32_t length, const uint8_t* data) {
        g_protocol.frames.emplace_back(data, data + length);
        if (g_protocol.echo) {
            Send(channel, data, length);
        }
    },
    [](L2capChannel*, BtPacket** packet) {
        CStackLockScope lock;  // the pull runs with one level of the lock released
        if (!g_protocol.outgoing.empty()) {
            *packet = g_protocol.outgoing.front();
            g_protocol.outgoing.pop_front();
        }
    },
};

PsmRegistration* Register() {
    g_protocol = {};
    PsmRegistration* registration = nullptr;
    return L2cap_RegisterPsm(kPsm, kProtocol, &registration) == 0 ? registration : nullptr;
}

// The answering process's role: echoes every frame; served when two came and the channel closed.
bool StartEcho(std::string* error) {
    CStackLockScope lock;
    if (Register() == nullptr) {
        *error = "the PSM was not registered";
        return false;
    }
    g_protocol.echo = true;
    return true;
}
bool FinishEcho(std::string* error) {
    CStackLockScope lock;
    *error = "frames echoed: " + std::to_string(g_protocol.frames.size()) + (g_protocol.closed ? ", closed" : "");
    return g_protocol.frames.size() >= 2 && g_protocol.closed;
}
ZEQ_ANSWERER_ROLE(kEchoRole, "l2cap-echo", StartEcho, FinishEcho);

class L2capTwoStacks : public TwoStacksTest {
protected:
    L2capTwoStacks() : TwoStacksTest("l2cap,l2cap.signal,l2cap.data,hm") {}
    void TearDown() override {
        {
            CStackLockScope lock;
            for (BtPacket* packet : g_protocol.outgoing) {
                Bt_FreePacket(packet);
            }
            g_protocol.outgoing.clear();
        }
        TwoStacksTest::TearDown();
    }
};

// The initiating process: starts the answering one beside it on the same vradio server.
TEST_F(L2capTwoStacks, ChannelBetweenTwoProcesses) {
    usb::test::VradioRunning radio(Socket());
    ASSERT_TRUE(radio.Listening()) << radio.Error();
    Answerer answerer(Socket(), "l2cap-echo", "l2cap,l2cap.signal,l2cap.data,hm,hcitransport");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartStack(Socket(), kInitiatorAddressText, &error)) << error;
    PsmRegistration* registration = Locked(Register);
    ASSERT_NE(registration, nullptr);
    const int32_t handle = ConnectAcl(kAnswererAddress);
    ASSERT_NE(handle, -1) << Trace();
    L2capChannel* channel = nullptr;
    ASSERT_EQ(L2ca_ConnectReq(registration, &channel, kPsm, &kAnswererAddress, 0, nullptr, 0), 0u);
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_protocol.configuredIn && g_protocol.configuredOut; }); },
                           10))
        << Trace();
    EXPECT_EQ(L2cap_GetChannelHandle(channel), handle);

    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t length : {672u, kMtu}) {
        std::vector<uint8_t> frame(length);
        for (uint32_t i = 0; i < length; ++i) {
            frame[i] = static_cast<uint8_t>(i * 31 + length);
        }
        sent.push_back(frame);
        CStackLockScope lock;
        Send(channel, frame.data(), length);
    }
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_protocol.frames.size() == 2; }); }, 20)) << Trace();
    EXPECT_TRUE(Locked([&] { return g_protocol.frames == sent; })) << "echoed whole and in order";
    ASSERT_EQ(L2ca_DisconnectReq(channel), 0u);
    EXPECT_TRUE(Eventually([] { return Locked([] { return g_protocol.closed; }); }, 10));
    EXPECT_TRUE(answerer.Finish()) << "the answering process did not serve";
    m_stack.Unplug();
}

}  // namespace
}  // namespace zeq::stack::test
