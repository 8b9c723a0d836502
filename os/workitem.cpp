// Work items.
#include "os/workitem.h"

CWorkItem::CWorkItem(Callback callback, WORK_QUEUE_TYPE queueType, BOOLEAN forceQueue)
    : m_callback(callback), m_queueType(queueType), m_forceQueue(forceQueue) {
    ExInitializeWorkItem(&m_item, QueuedRun, this);
}

LONG CWorkItem::Trigger(PVOID context, ULONG word1, ULONG word2) {
    const LONG pending = InterlockedExchange(&m_pending, 1);
    if (pending != 0) {
        return pending;
    }
    m_context = context;
    m_word1 = word1;
    m_word2 = word2;
    if (KeGetCurrentIrql() == PASSIVE_LEVEL && !m_forceQueue) {
        InterlockedExchange(&m_pending, 0);
        return m_callback(this, context, word1, word2);
    }
    ExQueueWorkItem(&m_item, m_queueType);
    return 0;
}

VOID CWorkItem::QueuedRun(PVOID parameter) {
    auto* self = static_cast<CWorkItem*>(parameter);
    // The arguments are read before the pending flag is cleared: from then on a new trigger may
    // store its own.
    PVOID context = self->m_context;
    const ULONG word1 = self->m_word1;
    const ULONG word2 = self->m_word2;
    InterlockedExchange(&self->m_pending, 0);
    self->m_callback(self, context, word1, word2);
}
