// Locks, events, semaphores, DPCs and interlocked lists.
#include "os/sync.h"

#include "os/startup.h"

VOID CSpinLock::Acquire() {
    KIRQL old;
    // The old IRQL goes to a local first. A processor still spinning must not overwrite m_oldIrql,
    // which belongs to the holder.
    KeAcquireSpinLock(&m_lock, &old);
    m_oldIrql = old;
}

VOID CSpinLock::Release() {
    KeReleaseSpinLock(&m_lock, m_oldIrql);
}

VOID CFlagLock::Acquire() {
    // Raised before the flag is tried: a holder preempted on its own processor could leave a
    // waiter spinning there for good.
    const KIRQL old = RaiseToDispatchOrAbove();
    while (InterlockedExchange(&m_flag, 1) != 0) {
        // Another holder can only be a processor of its own; at DISPATCH_LEVEL there is none here.
    }
    m_oldIrql = old;
}

VOID CFlagLock::Release() {
    // Copied before the flag is cleared, as the next holder may overwrite m_oldIrql at once.
    const KIRQL old = m_oldIrql;
    InterlockedExchange(&m_flag, 0);
    KeLowerIrql(old);
}

NTSTATUS CSyncObject::Wait() {
    return WaitEx(Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS CSyncObject::WaitEx(KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                             PLARGE_INTEGER timeout) {
    return KeWaitForSingleObject(m_object, reason, mode, alertable, timeout);
}

CDpc::CDpc(PKDEFERRED_ROUTINE routine, PVOID context, BOOLEAN pinToProcessor0) {
    KeInitializeDpc(&m_dpc, routine, context);
    // The flag is read only here, so CallStaticConstructors must have run before; a DPC built
    // earlier stays unpinned.
    if (pinToProcessor0 && g_processorPinning) {
        KeSetTargetProcessorDpc(&m_dpc, 0);
    }
}

CInterlockedList::CInterlockedList() {
    InitializeListHead(&m_head);
    KeInitializeSpinLock(&m_lock);
}

VOID CInterlockedList::InsertTail(PLIST_ENTRY entry) {
    ExInterlockedInsertTailList(&m_head, entry, &m_lock);
}

PLIST_ENTRY CInterlockedList::RemoveHead() {
    return ExInterlockedRemoveHeadList(&m_head, &m_lock);
}

// The entry must be on this list, as its neighbours are relinked under this list's lock only.
VOID CInterlockedList::Unlink(PLIST_ENTRY entry) {
    KIRQL old;
    KeAcquireSpinLock(&m_lock, &old);
    RemoveEntryList(entry);
    KeReleaseSpinLock(&m_lock, old);
}
