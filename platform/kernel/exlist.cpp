// Interlocked lists: list operations under a spin lock at the caller's IRQL or DISPATCH_LEVEL.
#include <algorithm>

#include "platform/kernel/ex.h"
#include "platform/kernel/rtl.h"

namespace {

// Holds the spin lock for a scope, raising to DISPATCH_LEVEL when below it.
class ListLock {
public:
    explicit ListLock(PKSPIN_LOCK lock) : m_lock(lock) {
        KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &m_old);
        KeAcquireSpinLockAtDpcLevel(m_lock);
    }
    ~ListLock() {
        KeReleaseSpinLockFromDpcLevel(m_lock);
        KeLowerIrql(m_old);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    PKSPIN_LOCK m_lock;
    KIRQL m_old;
};

}  // namespace

// Inserts at the head or the tail and answers the entry that was there, or null.
static PLIST_ENTRY InsertLocked(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock,
                                bool atHead) {
    ListLock held(lock);
    PLIST_ENTRY was = IsListEmpty(head) ? nullptr : atHead ? head->Flink : head->Blink;
    if (atHead) {
        InsertHeadList(head, entry);
    } else {
        InsertTailList(head, entry);
    }
    return was;
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry,
                                        PKSPIN_LOCK Lock) {
    return InsertLocked(ListHead, ListEntry, Lock, true);
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry,
                                        PKSPIN_LOCK Lock) {
    return InsertLocked(ListHead, ListEntry, Lock, false);
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock) {
    ListLock held(Lock);
    return IsListEmpty(ListHead) ? nullptr : RemoveHeadList(ListHead);
}
