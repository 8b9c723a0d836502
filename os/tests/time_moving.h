#pragma once
// Runs a call that sleeps on the virtual clock (a poll in 1 ms steps) on a thread of its own
// while the calling thread moves time on.
#include <atomic>
#include <thread>

#include "platform/base/clock.h"

namespace zeq::os::test {

template <typename Fn>
void RunWhileTimeMoves(VirtualClock& clock, Fn fn) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    while (!done) {
        clock.AdvanceMs(1);
        std::this_thread::yield();
    }
    worker.join();
}

}  // namespace zeq::os::test
