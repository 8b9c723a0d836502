// Our SDP client against our SDP server, two stacks in two processes on one vradio server, and on
// btvirt (two_stacks.h). The answering process builds every builder's record; the test's own process
// links to it, opens an SDP connection, finds each record by its service class, then every record
// at once (a response longer than the MTU, so it comes in pieces), and closes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/sdp/tests/sdp_records.h"
#include "drivers/stack/tests/two_stacks.h"

namespace zeq::stack::test {
namespace {

// ---- What the client reports, on the stack thread with the lock held; read with it held.

struct ClientSide {
    std::vector<uint32_t> events;  // kinds, with the open flag in bit 8
    SdpResultList* result = nullptr;
    bool answered = false;
};
ClientSide g_side;

void OnResult(SdpConnection*, uint32_t, uint32_t, SdpResultList* result) {
    Sdp_FreeResultList(g_side.result);
    g_side.result = result;
    g_side.answered = true;
}

void OnEvent(SdpConnection*, L2capChannel*, uint32_t kind, uint32_t, uint32_t open) {
    g_side.events.push_back(kind | open << 8);
}

// Whether SDP registered its PSM, waited for up to 20 seconds after L2CAP started.
bool SdpRegistered() {
    for (int i = 0; i < 2000; ++i) {
        if (Locked([] { return Sdp_Registration() != nullptr; })) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The answering process: builds the records, and has answered requests when it ends.
bool StartServer(std::string* error) {
    if (!SdpRegistered()) {
        *error = "SDP did not register";
        return false;
    }
    Locked([] { BuildEveryRecord(); });
    return true;
}
bool FinishServer(std::string* error) {
    *error = "no service search attribute request answered";
    return AnswererTraced("request 0x06");
}
ZEQ_ANSWERER_ROLE(kServerRole, "sdp-server", StartServer, FinishServer);

class SdpTwoStacks : public TwoStacksTest, public ::testing::WithParamInterface<TwoStacksServer> {
protected:
    SdpTwoStacks() : TwoStacksTest("sdp,sdp.client,sdp.server") {}

    // Searches and waits for the result, which stays in g_side.
    bool Search(SdpConnection* connection, uint16_t uuid) {
        {
            CStackLockScope lock;
            g_side.answered = false;
            if (Sdp_ClientSearch(connection, Sdp_Uuid16(uuid), uuid) != 0) {
                return false;
            }
        }
        return Eventually([] { return Locked([] { return g_side.answered; }); }, 10);
    }
    void TearDown() override { Unplug(); }
    // The result goes back to the stack's pool while the stack is there.
    void Unplug() {
        if (m_stack.Pdo() != nullptr) {
            CStackLockScope lock;
            Sdp_FreeResultList(g_side.result);
        }
        g_side = {};
        m_stack.Unplug();
    }
};

ZEQ_ON_VRADIO_AND_BTVIRT(SdpTwoStacks);

TEST_P(SdpTwoStacks, ClientFindsEveryRecordOfTheOtherStack) {
    TwoStacksBus bus(GetParam(), Socket());
    ZEQ_BUS_RUNNING(bus);
    Answerer answerer(bus.Socket(), "sdp-server", "sdp,sdp.server");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartStack(bus.Socket(), kInitiatorAddressText, &error)) << error;
    ASSERT_TRUE(SdpRegistered()) << Trace();
    const BdAddr server = bus.AnswererAddress();
    ASSERT_NE(ConnectAcl(server), -1) << Trace();
    ASSERT_EQ(Locked([&] { return Sdp_ClientOpen(&server, OnResult, OnEvent); }), 0u);
    ASSERT_TRUE(Eventually([] { return Locked([] { return !g_side.events.empty(); }); }, 10)) << Trace();
    ASSERT_EQ(Locked([] { return g_side.events; }), std::vector<uint32_t>{0x100}) << "open";
    SdpConnection* connection = Locked([&] { return Sdp_ClientConnection(server); });

    for (const BuiltRecord& s : kBuiltRecords) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(Search(connection, s.serviceClass)) << Trace();
        CStackLockScope lock;
        ASSERT_NE(g_side.result, nullptr);
        EXPECT_EQ(Sdp_ResultCount(g_side.result), 1u);
        char* name = Sdp_ResultServiceName(g_side.result, 1, 0, 0);
        EXPECT_STREQ(name, s.name);
        Os_Free(name);
        EXPECT_EQ(Sdp_ResultChannel(g_side.result, 1), s.channel);
        EXPECT_EQ(Sdp_ResultPsm(g_side.result, 1), s.psm);
    }
    EXPECT_FALSE(Traced("continuation state")) << "each record in one response";
    // Every record uses L2CAP: their lists pass the MTU and come in pieces.
    ASSERT_TRUE(Search(connection, 0x0100)) << Trace();
    {
        CStackLockScope lock;
        ASSERT_NE(g_side.result, nullptr);
        EXPECT_EQ(Sdp_ResultCount(g_side.result), 9u);
        EXPECT_EQ(Sdp_ResultChannelByName(g_side.result, "OBEX FTP", 0, 0), 7);
    }
    EXPECT_TRUE(Traced("continuation state of 2 bytes")) << Trace();

    Locked([&] {
        Sdp_ClientClose(connection);
        return true;
    });
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_side.events.size() == 2; }); }, 10));
    EXPECT_EQ(Locked([] { return g_side.events.back(); }), 0u) << "closed at the client's request";
    EXPECT_TRUE(answerer.Finish()) << "the answering process answered no request";
    Unplug();
}

}  // namespace
}  // namespace zeq::stack::test
