#pragma once
// Holds a system work queue busy (its running item waits outside the kernel, so the queue starts
// nothing else) until released: work items queued meanwhile stay pending.
#include <atomic>
#include <thread>

#include "platform/kernel/wdm.h"

namespace zeq::os::test {

class QueueBlocker {
public:
    explicit QueueBlocker(WORK_QUEUE_TYPE queue) {
        ExInitializeWorkItem(&m_item, Hold, this);
        ExQueueWorkItem(&m_item, queue);
        while (!m_started.load()) {
            std::this_thread::yield();
        }
    }
    ~QueueBlocker() {
        Release();
        while (!m_finished.load()) {
            std::this_thread::yield();
        }
    }
    QueueBlocker(const QueueBlocker&) = delete;
    QueueBlocker& operator=(const QueueBlocker&) = delete;

    void Release() { m_released.store(true); }

private:
    static VOID Hold(PVOID parameter) {
        auto* self = static_cast<QueueBlocker*>(parameter);
        self->m_started.store(true);
        while (!self->m_released.load()) {
            std::this_thread::yield();
        }
        self->m_finished.store(true);  // the last touch of the blocker
    }

    WORK_QUEUE_ITEM m_item;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_finished{false};
};

}  // namespace zeq::os::test
