#pragma once
// Runs a function on a system thread, as the stack thread runs a synchronous sender, so that the
// test can answer, advance the clock and look while it waits.
#include <atomic>
#include <functional>

#include "os/thread.h"

namespace zeq::stack::test {

class SenderThread {
public:
    explicit SenderThread(std::function<ULONG()> fn) : m_fn(std::move(fn)) {
        NTSTATUS status = 0;
        m_thread = new CSystemThread(Run, this, &status, FALSE);
    }
    ~SenderThread() { Join(); }
    SenderThread(const SenderThread&) = delete;
    SenderThread& operator=(const SenderThread&) = delete;

    // Waits for the function to return; its result.
    ULONG Join() {
        if (m_thread != nullptr) {
            m_thread->Destroy();
            m_thread = nullptr;
        }
        return m_result;
    }
    bool Finished() const { return m_finished; }

private:
    static VOID Run(PVOID self) {
        auto* sender = static_cast<SenderThread*>(self);
        sender->m_result = sender->m_fn();
        sender->m_finished = true;
    }

    std::function<ULONG()> m_fn;
    ULONG m_result = 0;
    std::atomic<bool> m_finished{false};
    CSystemThread* m_thread = nullptr;
};

}  // namespace zeq::stack::test
