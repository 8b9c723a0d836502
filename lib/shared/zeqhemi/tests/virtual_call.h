#pragma once
// A channel call on the virtual clock: the call runs on a thread of its own; the test takes a
// turn (the server's poll, a look at the block) each time the caller sleeps, then moves the clock
// on by one poll step.
#include <future>

#include <gtest/gtest.h>

#include "lib/shared/zeqcsock/tests/test_wait.h"
#include "lib/shared/zeqhemi/channel_block.h"
#include "platform/base/clock.h"

namespace zeq::hemi::test {

class VirtualCallTest : public testing::Test {
protected:
    struct Outcome {
        int result = -1;
        uint32_t elapsedMs = 0;  // virtual
        int steps = 0;           // times the caller slept
    };

    // turn(step) runs while the caller sleeps, before the clock moves on by advanceMs.
    template <class Call, class Turn>
    Outcome Drive(Call call, Turn turn, DWORD advanceMs = kPollStepMs) {
        Outcome out;
        const DWORD start = GetTickCount();
        auto done = std::async(std::launch::async, call);
        auto ready = [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        for (;;) {
            if (!csock::test::WaitUntil([&] { return ready() || m_clock->PendingTimers() > 0; })) {
                ADD_FAILURE() << "the call neither ended nor slept";
                break;
            }
            if (ready()) {
                break;
            }
            turn(out.steps++);
            m_clock->AdvanceMs(advanceMs);
        }
        out.result = done.get();
        out.elapsedMs = GetTickCount() - start;
        return out;
    }

    ScopedVirtualClock m_clock;
};

// A block of a channel as the test sees it, beside the channel's own mappings.
template <class Block>
class BlockView {
public:
    explicit BlockView(const char* pipeName) : m_block(BlockNameOfPipe(pipeName)) {}
    // Runs fn on the locked block.
    template <class Fn>
    void With(Fn fn) const {
        Block* b = m_block.Lock();
        ASSERT_NE(b, nullptr);
        fn(*b);
        m_block.Unlock();
    }
    uint32_t State() const {
        uint32_t state = 0;
        With([&](Block& b) { state = b.state; });
        return state;
    }

private:
    MappedBlock<Block> m_block;
};

}  // namespace zeq::hemi::test
