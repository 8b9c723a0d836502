#pragma once
// The stack lock: one global, recursive lock that serialises all of the protocol stack's data
// (queues, lists, timers, tables) against every thread and DPC that touches it.
//
// Two variants implement it. CIrqlLock relies on all takers running on processor 0: raising to
// DISPATCH_LEVEL there excludes every other taker, so the lock is a count and a saved IRQL.
// CMpSpinLock serves takers on several processors with an interlocked busy flag and an owner.
// The variant is chosen once, when the lock is constructed at driver load: CIrqlLock when the
// system has one processor or the processor-pinning flag is set (which the load sets on every
// multiprocessor system, so CIrqlLock is the variant in use everywhere).
//
// Callable at IRQL up to DISPATCH_LEVEL from any thread or DPC; never held across a wait.
#include <atomic>

#include "os/syslayer.h"

// The locking level both variants raise to.
extern KIRQL g_stackLockLevel;

// The operations every variant offers, in slot order after the destructor.
class CLockVariant {
public:
    virtual ~CLockVariant() = default;
    virtual VOID Acquire() = 0;
    virtual VOID Release() = 0;
    // Whether the calling thread (or DPC) holds the lock.
    virtual BOOLEAN IsHeld() = 0;
    // How many times the caller holds it: the recursion count when held, else 0.
    LONG Depth() { return IsHeld() ? m_count : 0; }

protected:
    CLockVariant() = default;
    CLockVariant(const CLockVariant&) = delete;
    CLockVariant& operator=(const CLockVariant&) = delete;

    LONG m_count = 0;                   // recursion count, 0 when free
    KIRQL m_savedIrql = PASSIVE_LEVEL;  // the IRQL before the outermost Acquire
};

class CIrqlLock : public CLockVariant {
public:
    VOID Acquire() override;
    VOID Release() override;
    BOOLEAN IsHeld() override;

private:
    // The thread that took the lock outermost, null when free: a holder taking it again only
    // counts, without raising. Read by other takers, who never find themselves in it.
    std::atomic<PKTHREAD> m_holder{nullptr};
};

class CMpSpinLock : public CLockVariant {
public:
    static constexpr LONG kNoOwner = 32;

    VOID Acquire() override;
    VOID Release() override;
    BOOLEAN IsHeld() override;
    // The processor holding the lock, kNoOwner when nobody does.
    LONG Owner() const { return m_owner; }

private:
    LONG volatile m_busy = 0;
    LONG volatile m_owner = kNoOwner;
};

class CStackLock {
public:
    // Constructs both variants and chooses the one in use (see above).
    CStackLock();
    CStackLock(const CStackLock&) = delete;
    CStackLock& operator=(const CStackLock&) = delete;

    VOID Acquire() { m_variant->Acquire(); }
    VOID Release() { m_variant->Release(); }
    BOOLEAN IsHeld() { return m_variant->IsHeld(); }
    LONG Depth() { return m_variant->Depth(); }
    // The variant in use; null once the driver has unloaded.
    CLockVariant* Variant() const { return m_variant; }
    // Unload: no variant is in use any more.
    VOID Reset() { m_variant = nullptr; }

private:
    CLockVariant* m_variant;
    CIrqlLock m_irqlLock;
    CMpSpinLock m_mpLock;
};

// The driver's stack lock: constructed by a static initialiser at load, reset at unload.
CStackLock* StackLock();

// Acquire and Release of the variant in use. The lock is recursive; the outermost Bt_Unlock
// restores the IRQL the outermost Bt_Lock found.
VOID Bt_Lock();
VOID Bt_Unlock();
// Whether the caller holds the stack lock, and how deep (0 when it does not hold it).
BOOLEAN Bt_IsLocked();
LONG Bt_LockDepth();

// Holds the stack lock for a scope.
class CStackLockScope {
public:
    CStackLockScope() { Bt_Lock(); }
    ~CStackLockScope() { Bt_Unlock(); }
    CStackLockScope(const CStackLockScope&) = delete;
    CStackLockScope& operator=(const CStackLockScope&) = delete;
};
