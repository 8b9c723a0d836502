// The single-server channel on the virtual clock: the server is this process's registration,
// polled in the caller's sleeps.
#include <cstring>
#include <string>
#include <vector>

#include "lib/shared/zeqhemi/tests/virtual_call.h"

namespace zeq::hemi::test {
namespace {

constexpr const char* kPipe = "\\\\.\\pipe\\virtual_single";

// What the handler saw, and what it answers.
struct HandlerScript {
    std::vector<std::string> requests;
    DWORD replyLength = 0;  // 0: echo "re:" + request; else that many bytes of 'r'
    bool writeNothing = false;
};
HandlerScript g_script;

void ScriptedHandler(DWORD size, PipeServRequest* r) {
    g_script.requests.emplace_back(reinterpret_cast<char*>(r->data), size);
    if (g_script.writeNothing) {
        return;
    }
    if (g_script.replyLength) {
        std::memset(r->data, 'r', kPipeDataSize);
        r->replyLength = g_script.replyLength;
        return;
    }
    const std::string reply = "re:" + g_script.requests.back();
    std::memcpy(r->data, reply.data(), reply.size());
    r->replyLength = static_cast<uint32_t>(reply.size());
}

class PipeChannel : public VirtualCallTest {
protected:
    void SetUp() override {
        g_script = {};
        ASSERT_TRUE(PipeServInit(kPipe, ScriptedHandler));
        ASSERT_TRUE(PipeServPoll());  // alive
    }
    void TearDown() override { PipeServExit(); }

    struct Call {
        std::string request;
        DWORD replyMax = 64;
        DWORD timeoutMs = 200;
        std::vector<char> reply = std::vector<char>(kPipeDataSize);
        DWORD replySize = 0xFFFF;
    };
    template <class Turn>
    Outcome Run(Call& c, Turn turn) {
        return Drive(
            [&] {
                return CallPipeServer(kPipe, c.request.data(), static_cast<DWORD>(c.request.size()), c.reply.data(),
                                      c.replyMax, &c.replySize, c.timeoutMs);
            },
            turn);
    }
    static void ServerPolls(int) { PipeServPoll(); }

    BlockView<PipeServBlock> m_view{kPipe};
};

TEST_F(PipeChannel, ReplyArrivesInTheNextStep) {
    Call c{"hello"};
    const Outcome out = Run(c, ServerPolls);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(std::string(c.reply.data(), c.replySize), "re:hello");
    EXPECT_EQ(out.elapsedMs, kPollStepMs);
    EXPECT_EQ(m_view.State(), kPipeIdle);
}

TEST_F(PipeChannel, AHandlerThatWritesNothingAnswersTheRequestsFirstByte) {
    g_script.writeNothing = true;
    Call c{"Abc"};
    EXPECT_EQ(Run(c, ServerPolls).result, 1);
    EXPECT_EQ(std::string(c.reply.data(), c.replySize), "A");
}

TEST_F(PipeChannel, SizesAreCutToTheDataAreaAndTheCallersBuffer) {
    struct Case {
        DWORD requestSize, replyLength, replyMax;
        DWORD seenSize, replySize;
    };
    for (const Case& k : {Case{5000, 300, 100, 4096, 100}, Case{4096, 5000, 4096, 4096, 4096},
                          Case{10, 300, 4096, 10, 300}}) {
        g_script = {};
        g_script.replyLength = k.replyLength;
        Call c;
        for (DWORD i = 0; i < k.requestSize; ++i) {
            c.request.push_back(static_cast<char>('a' + i % 26));
        }
        c.replyMax = k.replyMax;
        EXPECT_EQ(Run(c, ServerPolls).result, 1);
        ASSERT_EQ(g_script.requests.size(), 1u);
        EXPECT_EQ(g_script.requests[0], c.request.substr(0, k.seenSize)) << k.requestSize;
        EXPECT_EQ(c.replySize, k.replySize) << k.replyLength << " into " << k.replyMax;
    }
}

TEST_F(PipeChannel, StaleAfterMoreThan15000Ms) {
    // A reply left by an earlier caller (state 2) of the given age; ages are taken in wrapping
    // 32-bit arithmetic (the clock is at 0).
    struct Case {
        uint32_t age;
        uint32_t stateWhileFirstAsleep;
    };
    for (const Case& k : {Case{15000, kPipeReply}, Case{15001, kPipeRequest}}) {
        m_view.With([&](PipeServBlock& b) {
            b.state = kPipeReply;
            b.stamp = GetTickCount() - k.age;
        });
        Call c{"after stale"};
        uint32_t seen = 0;
        const Outcome out = Run(c, [&](int step) {
            if (step == 0) {
                seen = m_view.State();
            }
            PipeServPoll();
        });
        EXPECT_EQ(seen, k.stateWhileFirstAsleep) << "age " << k.age;
        EXPECT_EQ(out.result, 1);
    }
}

TEST_F(PipeChannel, NoServerFailsAtOnce) {
    PipeServExit();
    Call c{"anyone?"};
    const Outcome out = Run(c, ServerPolls);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.steps, 0);
}

TEST_F(PipeChannel, AServerThatStoppedWithoutExitFailsAfterTheReplyTimeOutAndLeavesTheBlockIdle) {
    Call c{"unheard"};
    const Outcome out = Run(c, [](int) {});
    EXPECT_EQ(out.result, 0);
    EXPECT_GT(out.elapsedMs, c.timeoutMs);
    EXPECT_LE(out.elapsedMs, c.timeoutMs + kPollStepMs);
    EXPECT_EQ(m_view.State(), kPipeIdle);
    PipeServPoll();
    EXPECT_TRUE(g_script.requests.empty());  // withdrawn: never served
}

TEST_F(PipeChannel, AReplyInTheTimeOutStepIsDroppedAndTheBlockSetIdle) {
    Call c{"just too late"};
    const Outcome out = Run(c, [&](int) {
        if (GetTickCount() + kPollStepMs > c.timeoutMs) {
            PipeServPoll();  // answers in the step after which the time-out has passed
        }
    });
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(g_script.requests.size(), 1u);
    EXPECT_EQ(m_view.State(), kPipeIdle);  // the next caller is not held up

    Call next{"next"};
    const Outcome again = Run(next, ServerPolls);
    EXPECT_EQ(again.result, 1);
    EXPECT_EQ(again.steps, 1);
}

TEST_F(PipeChannel, ACallerWaitsForABusyBlockWithinItsTimeOut) {
    m_view.With([](PipeServBlock& b) {
        b.state = kPipeRequest;  // another caller's request, never served
        b.stamp = GetTickCount();
    });
    Call c{"queued"};
    const Outcome out = Run(c, [](int) {});
    EXPECT_EQ(out.result, 0);
    EXPECT_GT(out.elapsedMs, c.timeoutMs);
    EXPECT_LE(out.elapsedMs, c.timeoutMs + kPollStepMs);
    EXPECT_EQ(m_view.State(), kPipeRequest);  // not its own to withdraw
}

}  // namespace
}  // namespace zeq::hemi::test
