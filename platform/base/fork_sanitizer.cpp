// Linked into every program of a sanitized build (cmake/Zeq.cmake). The sanitizer runtime of
// older compilers leaves its allocator, thread registry and stack store unguarded across fork, so
// a child forked while another thread allocated waits for ever at its first allocation.
// platform/base/fork_guard.cpp takes them last before a fork and frees them first after it,
// through the runtime's own functions that take them all (the leak checker's, run before it stops
// the world): they are hidden in the runtime, reachable only from the program it is linked into.
//
// Taking them is dear: the stack store's lock is a bit in each of its million table entries, so
// locking and unlocking it writes every page of the table, and after the fork the parent and the
// child each copy all of them (tenths of a second of processor time per fork in a test process).
// A process whose only thread is the one forking skips them: no other thread can hold one, and no
// thread can start before the fork ends. Children that only exec are forked without any handler
// (fork_for_exec.h).
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) && __clang_major__ < 17
#define ZEQ_SANITIZER_LOCKS_UNGUARDED 1
#endif
#endif

#ifdef ZEQ_SANITIZER_LOCKS_UNGUARDED
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace __lsan {
void LockThreadRegistry();
void UnlockThreadRegistry();
void LockAllocator();
void UnlockAllocator();
}  // namespace __lsan
namespace __sanitizer {
void StackDepotLockAll();
void StackDepotUnlockAll();
}  // namespace __sanitizer

namespace {

// Whether the process has one thread, by the kernel's count (the 20th field of /proc/self/stat);
// false when it cannot be read.
bool SingleThreaded() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[1024];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) {
        return false;
    }
    text[length] = '\0';
    // The second field, the program's name, is in parentheses and may hold spaces and parentheses
    // itself: the fields after it are counted from its last closing one.
    const char* field = std::strrchr(text, ')');
    for (int number = 2; field != nullptr && number < 20; ++number) {
        field = std::strchr(field + 1, ' ');
    }
    return field != nullptr && std::strtol(field + 1, nullptr, 10) == 1;
}

// Whether the last fork took the locks; written before the fork, read after it on either side.
// Threads forking at once all find the process has several threads, and so store the same value.
std::atomic<bool> taken{false};

}  // namespace

// take: 1 before the fork, 0 after it (in either process). In the order the leak checker takes them.
extern "C" void zeq_fork_sanitizer_locks(int take) {
    if (take != 0) {
        taken.store(!SingleThreaded(), std::memory_order_relaxed);
        if (taken.load(std::memory_order_relaxed)) {
            __lsan::LockThreadRegistry();
            __lsan::LockAllocator();
            __sanitizer::StackDepotLockAll();
        }
    } else if (taken.load(std::memory_order_relaxed)) {
        __sanitizer::StackDepotUnlockAll();
        __lsan::UnlockAllocator();
        __lsan::UnlockThreadRegistry();
    }
}
#endif
