#include "obex/ipc/IpcQueueLock.h"

#include <atomic>

#include "platform/base/yield_processor.h"
#include "platform/win32/sync_object.h"

namespace {

constexpr int kSpins = 256;               // about the time of one short message's copy
constexpr unsigned kYieldsPerCheck = 64;  // between looks at the clock and at the holder

uint32_t StartStamp(zeq::win32::ProcStat stat) {
    return static_cast<uint32_t>(stat.startTime);
}

// Whether the holder's process has ended: gone, a zombie, or its id now another process's (whose
// start time is not the one the holder wrote).
bool HolderEnded(IpcLockWord holder) {
    const auto stat = zeq::win32::ReadProcStat(static_cast<pid_t>(IpcLockHolderProcess(holder)));
    return !stat.exists || stat.ended ||
           IpcLockHolder(IpcLockHolderProcess(holder), StartStamp(stat)) != holder;
}

bool Take(std::atomic_ref<IpcLockWord> lock, IpcLockWord& holder, IpcLockWord me) {
    holder = 0;
    return lock.compare_exchange_strong(holder, me, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

}  // namespace

IpcLockWord ThisProcessAsIpcLockHolder() {
    const DWORD me = ::GetCurrentProcessId();
    return IpcLockHolder(me, StartStamp(zeq::win32::ReadProcStat(static_cast<pid_t>(me))));
}

IpcLockTaken AcquireIpcLock(IpcLockWord& word, IpcLockWord me, DWORD timeoutMs,
                            IpcLockWord* endedHolder) {
    const std::atomic_ref<IpcLockWord> lock(word);
    IpcLockWord holder = 0;
    for (int i = 0; i < kSpins; ++i) {
        if (lock.load(std::memory_order_relaxed) == 0 && Take(lock, holder, me)) {
            return IpcLockTaken::Yes;
        }
        YieldProcessor();
    }
    const DWORD started = ::GetTickCount();
    for (unsigned round = 1;; ++round) {
        if (Take(lock, holder, me)) {
            return IpcLockTaken::Yes;
        }
        if (round % kYieldsPerCheck == 0) {
            // Another thread of this process is alive by definition (every thread's word is the
            // process's); only one waiter replaces an ended holder, the others then see the new
            // one.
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

void ReleaseIpcLock(IpcLockWord& word) {
    std::atomic_ref<IpcLockWord>(word).store(0, std::memory_order_release);
}
