#pragma once
// Polls a condition on the real clock (another process or thread works meanwhile) for up to thirty
// seconds (a loaded machine can stretch another process's work many times); whether it came true.
#include <chrono>
#include <thread>

namespace zeq::syshost::test {

template <class Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace zeq::syshost::test
