#pragma once
// Sleeping on a 32-bit word of this process, straight on the futex: no yielding loop before the
// sleep (each yield is a system call and a trip through the scheduler on a busy machine).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace zeq::kernel {

template <typename Word>
concept FutexWord = sizeof(std::atomic<Word>) == 4 && std::atomic<Word>::is_always_lock_free;

// Sleeps while `word` holds `expected`. May return early (a signal, a wake meant for an earlier
// value): callers check their word again.
template <FutexWord Word>
void FutexWait(std::atomic<Word>& word, Word expected) {
    ::syscall(SYS_futex, reinterpret_cast<Word*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
              nullptr, 0);
}

template <FutexWord Word>
void FutexWakeOne(std::atomic<Word>& word) {
    ::syscall(SYS_futex, reinterpret_cast<Word*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
              0);
}

}  // namespace zeq::kernel
