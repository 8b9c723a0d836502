#pragma once
// Waiting on a condition another process makes true, with a generous bound.
#include <chrono>
#include <thread>

namespace zeq::e2e::test {

// Whether the condition came true within the seconds, looked at every 20 ms.
template <typename Condition>
bool Within(int seconds, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zeq::e2e::test
