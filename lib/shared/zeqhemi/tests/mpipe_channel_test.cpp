// The multi-server channel on the virtual clock: slots, the caller's time-out kept in the block,
// keep-alives from a handler that works longer, and replies only into their own exchange.
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "lib/shared/zeqhemi/tests/virtual_call.h"

namespace zeq::hemi::test {
namespace mpipe_channel_test {

constexpr const char* kPipe = "\\\\.\\pipe\\virtual_multi";

// The handler holds each request until the test lets it go.
struct Gate {
    std::promise<DWORD> entered;  // the request's sequence number
    std::promise<void> release;
};
Gate* g_gate = nullptr;

void GatedEcho(DWORD size, MPipeServRequest* r) {
    g_gate->entered.set_value(r->sequence);
    g_gate->release.get_future().wait();
    const std::string reply = "re:" + std::string(reinterpret_cast<char*>(r->data), size);
    std::memcpy(r->data, reply.data(), reply.size());
    r->replyLength = static_cast<uint32_t>(reply.size());
}

class MPipeChannel : public VirtualCallTest {
protected:
    void SetUp() override {
        m_slot = MPipeServInit(kPipe, GatedEcho);
        ASSERT_EQ(m_slot, 0);
        ASSERT_EQ(MPipeServPoll(m_slot), 1);  // alive
    }
    void TearDown() override {
        if (m_server.joinable()) {
            m_server.join();
        }
        MPipeServExit(m_slot);
    }

    int m_slot = -1;
    std::thread m_server;
    char m_reply[64] = {};
    DWORD m_replySize = 0;
    BlockView<MPipeServBlock> m_view{kPipe};
};

TEST_F(MPipeChannel, KeepAlivesCarryAHandlerPastTheCallersTimeOut) {
    // With keep-alives the call outlives its 100 ms time-out; without, it fails at it and the late
    // reply is not stored.
    for (const bool keepAlive : {true, false}) {
        Gate gate;
        g_gate = &gate;
        DWORD sequence = 0;
        int renewed = 0;
        const Outcome out = Drive(
            [&] { return MCallPipeServer(kPipe, "work", 4, m_reply, sizeof m_reply, &m_replySize, 100); },
            [&](int step) {
                if (step == 0) {
                    m_server = std::thread([&] { MPipeServPoll(m_slot); });
                    sequence = gate.entered.get_future().get();
                } else if (step < 8 && keepAlive) {
                    renewed += MPipeHandlerAlive(m_slot, sequence);
                } else if (step == 8) {
                    gate.release.set_value();
                    m_server.join();
                }
            });
        if (keepAlive) {
            EXPECT_EQ(out.result, 1);
            EXPECT_EQ(renewed, 7);
            EXPECT_EQ(std::string(m_reply, m_replySize), "re:work");
        } else {
            EXPECT_EQ(out.result, 0);
            EXPECT_LT(out.elapsedMs, 8 * kPollStepMs);  // it gave up before the handler ended
            gate.release.set_value();
            m_server.join();
            EXPECT_EQ(m_view.State(), kMPipeIdle);
            EXPECT_EQ(MPipeHandlerAlive(m_slot, sequence), 0);
        }
    }
}

TEST_F(MPipeChannel, APollFindsAnUnansweredTakenRequestAndClearsIt) {
    m_view.With([](MPipeServBlock& b) {
        b.state = kMPipeTaken;  // taken by a server that never answered; no time-out to end it
        b.timeout = 0;
    });
    EXPECT_EQ(MPipeServPoll(m_slot), 1);
    EXPECT_EQ(m_view.State(), kMPipeIdle);
}

TEST_F(MPipeChannel, FiveSlotsPerProcess) {
    int slots[4];
    for (int& s : slots) {
        s = MPipeServInit(kPipe, GatedEcho);
    }
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(slots[3], 4);
    EXPECT_EQ(MPipeServInit(kPipe, GatedEcho), -1);
    MPipeServExit(2);
    EXPECT_EQ(MPipeServInit(kPipe, GatedEcho), 2);
    for (int s : slots) {
        MPipeServExit(s);
    }
    EXPECT_EQ(MPipeServPoll(2), 0);  // freed
    EXPECT_EQ(MPipeServPoll(5), 0);
    EXPECT_EQ(MPipeServPoll(-1), 0);
}

TEST_F(MPipeChannel, NoServerFailsAtOnce) {
    MPipeServExit(m_slot);
    const Outcome out = Drive([&] { return MCallPipeServer(kPipe, "x", 1, m_reply, sizeof m_reply, &m_replySize, 100); },
                              [](int) {});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.steps, 0);
}

TEST(MPipeSteps, AReplyIsStoredOnlyIntoTheExchangeItAnswers) {
    // A handler that outlived its caller's time-out answers after another server took a newer
    // request: its reply must not become the newer caller's.
    MPipeServBlock b{};
    MPipeServRequest late{};
    b.sequence = 1;
    b.state = kMPipeRequest;
    TakeRequest(b, late);
    b.state = kMPipeIdle;                       // the caller gave up
    PutRequest(b, "newer", 5, 0);               // sequence 2
    MPipeServRequest current{};
    TakeRequest(b, current);
    std::memcpy(late.data, "old reply", 9);
    late.replyLength = 9;
    EXPECT_FALSE(StoreReply(b, late));
    EXPECT_EQ(b.state, kMPipeTaken);
    std::memcpy(current.data, "new reply", 9);
    current.replyLength = 9;
    EXPECT_TRUE(StoreReply(b, current));
    EXPECT_EQ(b.state, kMPipeReply);
    EXPECT_EQ(std::memcmp(b.data, "new reply", 9), 0);
}

}  // namespace mpipe_channel_test
}  // namespace zeq::hemi::test
