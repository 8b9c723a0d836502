#pragma once
// Sleeping on a 32-bit word of this process's memory and waking its sleepers, straight on the
// futex: no yielding loop before the sleep (each yield is a system call and a trip through the
// scheduler on a busy machine). The private operations: a word that another process maps needs
// the shared ones.
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace zeq {

// Sleeps while `*word` holds `expected`. May return early (a signal, a wake meant for an earlier
// value): callers check their word again.
inline void FutexWait(const volatile void* word, std::uint32_t expected) {
    ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// As FutexWait, but no longer than until the host's CLOCK_MONOTONIC reaches `deadline`. False
// once the deadline has passed; true on any other return.
inline bool FutexWaitUntil(const volatile void* word, std::uint32_t expected,
                           const timespec& deadline) {
    return ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, expected, &deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY) == 0 ||
           errno != ETIMEDOUT;
}

// Wakes up to `sleepers` threads sleeping on `word`.
inline void FutexWake(const volatile void* word, int sleepers) {
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, sleepers, nullptr, nullptr, 0);
}

template <typename Word>
concept FutexWord = sizeof(std::atomic<Word>) == 4 && std::atomic<Word>::is_always_lock_free;

template <FutexWord Word>
void FutexWait(std::atomic<Word>& word, Word expected) {
    FutexWait(static_cast<const volatile void*>(&word), static_cast<std::uint32_t>(expected));
}

template <FutexWord Word>
bool FutexWaitUntil(std::atomic<Word>& word, Word expected, const timespec& deadline) {
    return FutexWaitUntil(static_cast<const volatile void*>(&word), static_cast<std::uint32_t>(expected),
                          deadline);
}

template <FutexWord Word>
void FutexWakeOne(std::atomic<Word>& word) {
    FutexWake(&word, 1);
}

}  // namespace zeq
