#pragma once
// Work items: a callback run at PASSIVE_LEVEL, inline when the trigger comes at PASSIVE_LEVEL,
// else on a system work queue. A trigger while a run is pending is refused, not queued twice.
#include "os/mem.h"

class CWorkItem : public CPoolObject {
public:
    // Receives the work item, the context and the two words of the trigger that started the run.
    using Callback = LONG (*)(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);

    // forceQueue: always run on the work queue, even when triggered at PASSIVE_LEVEL.
    CWorkItem(Callback callback, WORK_QUEUE_TYPE queueType, BOOLEAN forceQueue);
    CWorkItem(const CWorkItem&) = delete;
    CWorkItem& operator=(const CWorkItem&) = delete;

    // Nonzero when a run is pending already (the arguments are dropped); else 0 when the run was
    // queued, or the callback's result when it ran inline.
    LONG Trigger(PVOID context, ULONG word1, ULONG word2);
    LONG Queue(PVOID context, ULONG word1, ULONG word2) { return Trigger(context, word1, word2); }

private:
    static VOID QueuedRun(PVOID parameter);

    WORK_QUEUE_ITEM m_item;
    const Callback m_callback;
    const WORK_QUEUE_TYPE m_queueType;
    const BOOLEAN m_forceQueue;
    PVOID m_context = nullptr;
    ULONG m_word1 = 0;
    ULONG m_word2 = 0;
    LONG volatile m_pending = 0;
};

// A work item of the critical work queue.
class CCriticalWorkItem : public CWorkItem {
public:
    CCriticalWorkItem(Callback callback, BOOLEAN forceQueue)
        : CWorkItem(callback, CriticalWorkQueue, forceQueue) {}
};
