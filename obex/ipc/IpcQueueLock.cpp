#include "obex/ipc/IpcQueueLock.h"

#include <atomic>

namespace {

constexpr int kSpins = 256;               // about the time of one short message's copy
constexpr unsigned kYieldsPerCheck = 64;  // between looks at the clock and at the holder

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether the process holding the word has ended: gone, or a handle to it is signalled.
bool HolderEnded(DWORD holder) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, holder);
    if (!process) {
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

bool Take(std::atomic_ref<uint32_t> lock, uint32_t& holder, DWORD me) {
    holder = 0;
    return lock.compare_exchange_strong(holder, me, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

}  // namespace

IpcLockTaken AcquireIpcLock(uint32_t& word, DWORD me, DWORD timeoutMs, DWORD* endedHolder) {
    const std::atomic_ref<uint32_t> lock(word);
    uint32_t holder = 0;
    for (int i = 0; i < kSpins; ++i) {
        if (lock.load(std::memory_order_relaxed) == 0 && Take(lock, holder, me)) {
            return IpcLockTaken::Yes;
        }
        Pause();
    }
    const DWORD started = ::GetTickCount();
    for (unsigned round = 1;; ++round) {
        if (Take(lock, holder, me)) {
            return IpcLockTaken::Yes;
        }
        if (round % kYieldsPerCheck == 0) {
            // Another thread of this process is alive by definition; only one waiter replaces
            // an ended holder, the others then see the new one.
            if (holder != me && HolderEnded(holder) &&
                lock.compare_exchange_strong(holder, me, std::memory_order_acquire)) {
                if (endedHolder) {
                    *endedHolder = holder;
                }
                return IpcLockTaken::FromAnEndedProcess;
            }
            if (::GetTickCount() - started >= timeoutMs) {  // modulo 2^32: right across the wrap
                return IpcLockTaken::No;
            }
        }
        ::SwitchToThread();
    }
}

void ReleaseIpcLock(uint32_t& word) {
    std::atomic_ref<uint32_t>(word).store(0, std::memory_order_release);
}
