// Critical sections: a three-state futex lock (free, held, held with waiters) with an owner
// thread id for recursion. Process-private futex operations: a section never leaves its
// process.
#include <unistd.h>

#include "platform/base/futex.h"
#include "platform/win32/synch.h"

namespace {

DWORD CurrentTid() {
    thread_local const DWORD tid = static_cast<DWORD>(::gettid());
    return tid;
}

bool TryLockWord(volatile LONG* word) {
    LONG expected = 0;
    return __atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

}  // namespace

VOID WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    InitializeCriticalSectionAndSpinCount(section, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    section->LockWord = 0;
    section->RecursionCount = 0;
    section->OwningThread = 0;
    section->SpinCount = spinCount;
    return TRUE;
}

VOID WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    const DWORD self = CurrentTid();
    if (__atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED) == self) {
        ++section->RecursionCount;
        return;
    }
    volatile LONG* word = &section->LockWord;
    bool locked = false;
    for (ULONG_PTR spin = 0; spin < section->SpinCount && !locked; ++spin) {
        locked = TryLockWord(word);
    }
    if (!locked && !TryLockWord(word)) {
        // Mark the lock contended and sleep until the holder hands it on.
        while (__atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE) != 0) {
            zeq::FutexWait(word, 2);
        }
    }
    __atomic_store_n(&section->OwningThread, self, __ATOMIC_RELAXED);
    section->RecursionCount = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    const DWORD self = CurrentTid();
    if (__atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED) == self) {
        ++section->RecursionCount;
        return TRUE;
    }
    if (!TryLockWord(&section->LockWord)) {
        return FALSE;
    }
    __atomic_store_n(&section->OwningThread, self, __ATOMIC_RELAXED);
    section->RecursionCount = 1;
    return TRUE;
}

VOID WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (--section->RecursionCount > 0) {
        return;
    }
    __atomic_store_n(&section->OwningThread, 0, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&section->LockWord, 0, __ATOMIC_RELEASE) == 2) {
        zeq::FutexWake(&section->LockWord, 1);
    }
}

VOID WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) { section->SpinCount = 0; }
