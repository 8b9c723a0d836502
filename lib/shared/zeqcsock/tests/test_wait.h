#pragma once
// A bounded wait for what another thread or process does: polls the condition for up to ten
// seconds of real time (never a verdict on timing: the condition decides).
#include <chrono>
#include <thread>

namespace zeq::csock::test {

template <class Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace zeq::csock::test
