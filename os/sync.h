#pragma once
// Locks, events, semaphores, DPCs and interlocked lists over the kernel's primitives.
#include "os/mem.h"

// Raises to the higher of the current IRQL and DISPATCH_LEVEL (where no DPC runs meanwhile);
// answers the IRQL to go back to.
inline KIRQL RaiseToDispatchOrAbove() {
    const KIRQL current = KeGetCurrentIrql();
    KIRQL old;
    KeRaiseIrql(current > DISPATCH_LEVEL ? current : DISPATCH_LEVEL, &old);
    return old;
}

// Waits until the code now running at DISPATCH_LEVEL or above (a completion routine, a DPC, a
// timer routine) has left it: they all run as on one processor. Below DISPATCH_LEVEL only.
inline VOID ProcessorBarrier() {
    KeLowerIrql(RaiseToDispatchOrAbove());
}

// A kernel spin lock and the IRQL its current holder came from.
class CSpinLock {
public:
    CSpinLock() { KeInitializeSpinLock(&m_lock); }
    CSpinLock(const CSpinLock&) = delete;
    CSpinLock& operator=(const CSpinLock&) = delete;

    VOID Acquire();
    VOID Release();

private:
    KSPIN_LOCK m_lock;
    KIRQL m_oldIrql = PASSIVE_LEVEL;
};

// A flag taken by spinning at DISPATCH_LEVEL or above. Acquire raises to the higher of the current
// IRQL and DISPATCH_LEVEL (it is also taken above DISPATCH_LEVEL); Release clears the flag and
// goes back to the IRQL Acquire came from.
class CFlagLock {
public:
    CFlagLock() = default;
    CFlagLock(const CFlagLock&) = delete;
    CFlagLock& operator=(const CFlagLock&) = delete;

    VOID Acquire();
    VOID Release();

private:
    LONG volatile m_flag = 0;
    KIRQL m_oldIrql = PASSIVE_LEVEL;
};

// What can be waited on: an event or a semaphore.
class CSyncObject {
public:
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;

    // Executive reason, kernel mode, not alertable, no timeout.
    NTSTATUS Wait();
    NTSTATUS WaitEx(KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                    PLARGE_INTEGER timeout);

protected:
    explicit CSyncObject(PVOID object) : m_object(object) {}

private:
    PVOID m_object;
};

class CEvent : public CSyncObject {
public:
    CEvent() : CSyncObject(&m_event) {}
    CEvent(EVENT_TYPE type, BOOLEAN signalled) : CSyncObject(&m_event) { Init(type, signalled); }

    VOID Init(EVENT_TYPE type, BOOLEAN signalled) { KeInitializeEvent(&m_event, type, signalled); }
    // Signals the event; answers whether it was signalled before.
    BOOLEAN Set() { return KeSetEvent(&m_event, IO_NO_INCREMENT, FALSE) != 0; }
    VOID Clear() { KeClearEvent(&m_event); }
    BOOLEAN IsSet() { return KeReadStateEvent(&m_event) != 0; }

private:
    KEVENT m_event;
};

class CNotificationEvent : public CEvent {
public:
    explicit CNotificationEvent(BOOLEAN signalled = FALSE) : CEvent(NotificationEvent, signalled) {}
};

class CSyncEvent : public CEvent {
public:
    explicit CSyncEvent(BOOLEAN signalled = FALSE) : CEvent(SynchronizationEvent, signalled) {}
};

class CSemaphore : public CSyncObject {
public:
    CSemaphore(LONG count, LONG limit) : CSyncObject(&m_semaphore) {
        KeInitializeSemaphore(&m_semaphore, count, limit);
    }
    // Adds adjustment to the count; answers the count before.
    LONG Release(LONG adjustment = 1, KPRIORITY increment = SEMAPHORE_INCREMENT) {
        return KeReleaseSemaphore(&m_semaphore, increment, adjustment, FALSE);
    }

private:
    KSEMAPHORE m_semaphore;
};

// Holds a semaphore of one (a lock of PASSIVE_LEVEL that may be held across waits) for its scope.
class CSemaphoreHold {
public:
    explicit CSemaphoreHold(CSemaphore& semaphore) : m_semaphore(semaphore) { m_semaphore.Wait(); }
    ~CSemaphoreHold() { m_semaphore.Release(); }
    CSemaphoreHold(const CSemaphoreHold&) = delete;
    CSemaphoreHold& operator=(const CSemaphoreHold&) = delete;

private:
    CSemaphore& m_semaphore;
};

// A kernel DPC. With the pin request it runs on processor 0 whenever the processor-pinning flag
// is set (a multiprocessor system), like every DPC that may take the stack lock.
class CDpc {
public:
    CDpc(PKDEFERRED_ROUTINE routine, PVOID context, BOOLEAN pinToProcessor0);
    CDpc(const CDpc&) = delete;
    CDpc& operator=(const CDpc&) = delete;

    // FALSE when it was queued already (the new arguments are dropped).
    BOOLEAN Queue(PVOID argument1, PVOID argument2) {
        return KeInsertQueueDpc(&m_dpc, argument1, argument2);
    }
    // FALSE when it was not queued.
    BOOLEAN Remove() { return KeRemoveQueueDpc(&m_dpc); }
    PKDPC Kernel() { return &m_dpc; }

private:
    KDPC m_dpc;
};

// A doubly linked list with its own spin lock; safe at IRQL up to DISPATCH_LEVEL.
class CInterlockedList {
public:
    CInterlockedList();
    CInterlockedList(const CInterlockedList&) = delete;
    CInterlockedList& operator=(const CInterlockedList&) = delete;

    VOID InsertTail(PLIST_ENTRY entry);
    // The first entry, taken off the list; null when the list is empty.
    PLIST_ENTRY RemoveHead();
    // Takes the given entry off the list.
    VOID Unlink(PLIST_ENTRY entry);

private:
    LIST_ENTRY m_head;
    KSPIN_LOCK m_lock;
};
