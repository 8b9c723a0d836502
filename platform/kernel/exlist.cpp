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

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry,
                                        PKSPIN_LOCK Lock) {
    ListLock held(Lock);
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : ListHead->Flink;
    InsertHeadList(ListHead, ListEntry);
    return first;
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry,
                                        PKSPIN_LOCK Lock) {
    ListLock held(Lock);
    PLIST_ENTRY last = IsListEmpty(ListHead) ? nullptr : ListHead->Blink;
    InsertTailList(ListHead, ListEntry);
    return last;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock) {
    ListLock held(Lock);
    return IsListEmpty(ListHead) ? nullptr : RemoveHeadList(ListHead);
}
