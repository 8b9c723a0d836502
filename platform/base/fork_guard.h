#pragma once
// Locks a child forked without exec may take. Tests and benchmarks fork their peers from
// processes whose other threads (the clock's, the host connection's reader, a test's own) may
// hold a lock at that moment; the child would find it held for good. fork() therefore takes every
// guarded lock first, in rank order, so that no other thread holds one at the fork, and both
// sides free them again afterwards: the child starts with each lock free and the data behind it
// whole.
//
// In a sanitized build the same is done for the sanitizer's allocator, thread registry and stack
// store, whose runtime does not guard them itself, when another thread could hold them. A child
// that only execs takes none of these locks: fork_for_exec.h forks it without them.
#include <mutex>

namespace zeq {

// The order locks are taken before a fork: lower ranks first. A lock ranks below every guarded
// lock its holder may take while holding it, so taking them all cannot deadlock.
enum class ForkRank : int {
    Connection = 0,  // the host connection's: takes the machine root's and tables' locks inside
    Table = 1,       // tables and caches of a process: take only leaf locks inside
    Leaf = 2,        // the machine root, the trace: take no guarded lock inside
};

// Handlers of one guarded lock: `before` takes it, `inParent` and `inChild` free it (or make it
// anew in the child, with what it protects).
struct ForkHandlers {
    void* context;
    void (*before)(void* context);
    void (*inParent)(void* context);
    void (*inChild)(void* context);
};

// Guards a lock from now on. The registration lasts for the process: the lock must too.
void GuardAcrossFork(ForkRank rank, const ForkHandlers& handlers);
// Guards a plain mutex: held across the fork, released on both sides.
void GuardAcrossFork(ForkRank rank, std::mutex& lock);

}  // namespace zeq
