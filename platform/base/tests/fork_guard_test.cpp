// Locks guarded across fork: a child forked while another thread held one finds it free, and a
// fork waits for a holder to let go rather than copying a lock in use.
#include "platform/base/fork_guard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zeq {
namespace {

// The child's exit status, 0 when `inChild` said true.
template <class InChild>
int ForkAndRun(InChild inChild) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(inChild() ? 0 : 1);
    }
    int status = -1;
    if (::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ForkGuard, ALockAnotherThreadHeldAtTheForkIsFreeInTheChild) {
    static std::mutex lock;
    GuardAcrossFork(ForkRank::Table, lock);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard lk(lock);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    while (!held.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ForkAndRun([] { return lock.try_lock(); }), 0);
    holder.join();
    EXPECT_TRUE(lock.try_lock()) << "the parent's lock stays usable";
    lock.unlock();
}

// The handlers run in rank order before the fork and in the reverse order after it, on both sides.
TEST(ForkGuard, HandlersRunInRankOrderAndBackOnBothSides) {
    static std::vector<int> steps;  // 10 * rank + step: 1 before, 2 in the parent, 3 in the child
    static const auto record = [](int rank, int step) { steps.push_back(10 * rank + step); };
    const auto handlers = [](void* rank) {
        return ForkHandlers{rank, [](void* r) { record(*static_cast<int*>(r), 1); },
                            [](void* r) { record(*static_cast<int*>(r), 2); },
                            [](void* r) { record(*static_cast<int*>(r), 3); }};
    };
    static int leaf = 2, table = 1, connection = 0;
    GuardAcrossFork(ForkRank::Leaf, handlers(&leaf));
    GuardAcrossFork(ForkRank::Connection, handlers(&connection));
    GuardAcrossFork(ForkRank::Table, handlers(&table));
    EXPECT_EQ(ForkAndRun([] { return steps == std::vector<int>{1, 11, 21, 23, 13, 3}; }), 0);
    EXPECT_EQ(steps, (std::vector<int>{1, 11, 21, 22, 12, 2}));
}

// Allocates `size` bytes at the end of a call chain `depth` deep whose turns `path` picks: each
// path is a stack of its own, which a sanitizer's allocator records when it first sees it.
__attribute__((noinline)) void* AllocateDeep(size_t size, unsigned path, int depth);
__attribute__((noinline)) void* AllocateDeepOther(size_t size, unsigned path, int depth) {
    return depth == 0 ? std::malloc(size) : AllocateDeep(size, path >> 1, depth - 1);
}
void* AllocateDeep(size_t size, unsigned path, int depth) {
    if (depth == 0) {
        return std::malloc(size);
    }
    return (path & 1) != 0 ? AllocateDeepOther(size, path >> 1, depth - 1) : AllocateDeep(size, path >> 1, depth - 1);
}

// What takes the allocator's locks (small blocks by the hundred, large ones mapped and unmapped),
// its record of stacks (new call paths) and its thread registry (a thread started and joined).
void TakeTheAllocatorsLocks(unsigned seed) {
    std::vector<void*> blocks;
    for (unsigned i = 0; i < 200; ++i) {
        blocks.push_back(AllocateDeep(16 + (i % 64) * 16, seed * 7919 + i, 4 + static_cast<int>(i % 12)));
    }
    blocks.push_back(AllocateDeep(size_t{1} << 20, seed, 8));
    for (void* block : blocks) {
        std::free(block);
    }
    std::thread([] { std::free(std::malloc(64)); }).join();
}

// The child's exit status, or -1 (and the child killed) when it did not end within a bound that
// only a child waiting for ever would miss.
int WaitBounded(pid_t child) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks, round after round, while other threads take the allocator's locks: a child that found
// one held (in a sanitized build, the runtime's own) would wait for ever at its first allocation,
// thread or new stack. The other threads work only around each fork, from their second pass on.
TEST(ForkGuard, ChildrenForkedWhileOtherThreadsAllocateAndStartThreadsEnd) {
    constexpr unsigned kThreads = 3;
    struct Busy {
        std::atomic<bool> stop{false};
        std::atomic<bool> working{false};
        std::atomic<unsigned> passes{0};
        std::vector<std::thread> threads;
        ~Busy() {
            stop = true;
            working = true;
            working.notify_all();
            for (std::thread& t : threads) {
                t.join();
            }
        }
    } busy;
    for (unsigned t = 0; t < kThreads; ++t) {
        busy.threads.emplace_back([&busy, t] {
            for (unsigned pass = t; !busy.stop.load(); pass += kThreads) {
                busy.working.wait(false);
                ++busy.passes;
                TakeTheAllocatorsLocks(pass);
            }
        });
    }
    for (unsigned round = 0; round < 20; ++round) {
        busy.passes = 0;
        busy.working = true;
        busy.working.notify_all();
        while (busy.passes.load() < 2 * kThreads) {
            std::this_thread::yield();
        }
        const pid_t child = ::fork();
        if (child == 0) {
            TakeTheAllocatorsLocks(round + 1000);
            ::_exit(0);
        }
        busy.working = false;
        ASSERT_EQ(WaitBounded(child), 0) << "the child of round " << round << " did not end";
    }
}

}  // namespace
}  // namespace zeq
