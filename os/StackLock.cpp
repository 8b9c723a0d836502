// The stack lock and its two variants.
#include "os/StackLock.h"

#include <new>

KIRQL g_stackLockLevel = DISPATCH_LEVEL;

namespace {

alignas(CStackLock) UCHAR g_stackLockStorage[sizeof(CStackLock)];
CStackLock* g_stackLock = nullptr;

VOID ResetStackLock() {
    g_stackLock->Reset();
}

// Runs after the library's initialisers, so the processor-pinning flag is set already.
VOID InitStackLock() {
    g_stackLock = new (g_stackLockStorage) CStackLock;
    RegisterExitFunction(ResetStackLock);
}
ZEQ_STATIC_INITIALISER(InitStackLock);

}  // namespace

// ---- CIrqlLock

VOID CIrqlLock::Acquire() {
    PKTHREAD self = KeGetCurrentThread();
    if (m_holder.load(std::memory_order_relaxed) == self) {
        ++m_count;
        return;
    }
    KIRQL old;
    KeRaiseIrql(g_stackLockLevel, &old);
    if (m_count++ == 0) {
        m_savedIrql = old;
        m_holder.store(self, std::memory_order_relaxed);
    }
}

VOID CIrqlLock::Release() {
    if (m_count-- == 1) {
        m_holder.store(nullptr, std::memory_order_relaxed);
        KeLowerIrql(m_savedIrql);
    }
}

BOOLEAN CIrqlLock::IsHeld() {
    return KeGetCurrentIrql() == g_stackLockLevel && KeGetCurrentProcessorNumber() == 0 &&
           m_count >= 1;
}

// ---- CMpSpinLock

VOID CMpSpinLock::Acquire() {
    KIRQL old;
    KeRaiseIrql(g_stackLockLevel, &old);
    const LONG self = static_cast<LONG>(KeGetCurrentProcessorNumber());
    if (m_owner != self) {
        while (InterlockedExchange(&m_busy, 1) != 0) {
        }
        InterlockedExchange(&m_owner, self);
        m_savedIrql = old;
    }
    ++m_count;
}

VOID CMpSpinLock::Release() {
    if (--m_count == 0) {
        const KIRQL saved = m_savedIrql;
        InterlockedExchange(&m_owner, kNoOwner);
        InterlockedExchange(&m_busy, 0);
        KeLowerIrql(saved);
    }
}

BOOLEAN CMpSpinLock::IsHeld() {
    return KeGetCurrentIrql() == g_stackLockLevel &&
           m_owner == static_cast<LONG>(KeGetCurrentProcessorNumber());
}

// ---- CStackLock

CStackLock::CStackLock() {
    const bool confined = KeNumberProcessors == 1 || g_processorPinning != 0;
    m_variant = confined ? static_cast<CLockVariant*>(&m_irqlLock) : &m_mpLock;
}

CStackLock* StackLock() {
    return g_stackLock;
}

VOID Bt_Lock() {
    g_stackLock->Acquire();
}

VOID Bt_Unlock() {
    g_stackLock->Release();
}

BOOLEAN Bt_IsLocked() {
    return g_stackLock->IsHeld();
}

LONG Bt_LockDepth() {
    return g_stackLock->Depth();
}
