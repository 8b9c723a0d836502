#pragma once
// Runs a call that sleeps on the virtual clock (a poll in 1 ms steps) on a thread of its own
// while the calling thread moves time on, a millisecond of virtual time for a little real time, so
// that the call's own steps keep up with the timers that fall due meanwhile.
#include <atomic>
#include <chrono>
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
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker.join();
}

}  // namespace zeq::os::test
