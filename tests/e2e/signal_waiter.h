#pragma once
// A thread that blocks on an application's wait for a signal (XPLI_WAIT_FOR_SIGNAL,
// CAPI_WAIT_FOR_SIGNAL) and hands each signal to the program's waits, which have deadlines the
// blocking call does not. A program looks at its queue only after Rearm, so the next blocking
// wait starts after the look and a message left queued does not spin the thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace e2e {

class SignalWaiter {
public:
    // `wait` blocks until a message waits (0) or the application is gone (any other value).
    explicit SignalWaiter(std::function<uint32_t()> wait);
    // The application must be released first: that ends the blocking wait.
    ~SignalWaiter();
    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

    // Called before each look at the queue: a signal from now on is a new one.
    void Rearm();
    // Until the deadline, for a signal or the wait's end; false when neither came.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // The blocking wait ended: the application is gone.
    bool Ended();
    // Its value then.
    uint32_t EndedWith();

private:
    void Run();

    std::function<uint32_t()> m_wait;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled = false;
    bool m_ended = false;
    uint32_t m_endedWith = 0;
    bool m_stopping = false;
    std::thread m_thread;  // last: it starts once the rest is made
};

}  // namespace e2e
