#include "tests/e2e/signal_waiter.h"

#include <utility>

namespace e2e {

SignalWaiter::SignalWaiter(std::function<uint32_t()> wait) : m_wait(std::move(wait)), m_thread([this] { Run(); }) {}

SignalWaiter::~SignalWaiter() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_changed.notify_all();
    }
    m_thread.join();
}

void SignalWaiter::Run() {
    for (;;) {
        const uint32_t info = m_wait();
        std::unique_lock<std::mutex> hold(m_lock);
        if (info != 0) {
            m_ended = true;
            m_endedWith = info;
            m_changed.notify_all();
            return;
        }
        m_signalled = true;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return !m_signalled || m_stopping; });
        if (m_stopping) {
            return;
        }
    }
}

void SignalWaiter::Rearm() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_signalled = false;
    m_changed.notify_all();
}

bool SignalWaiter::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_until(hold, deadline, [this] { return m_signalled || m_ended; });
}

bool SignalWaiter::Ended() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ended;
}

uint32_t SignalWaiter::EndedWith() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_endedWith;
}

}  // namespace e2e
