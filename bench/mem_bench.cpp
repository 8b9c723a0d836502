// MemAlloc/MemFree of message-sized blocks against the system allocators (the C heap and the
// kernel's system pool), on the real clock. Sizes: a stack message buffer (180), a 2048-byte
// encode buffer, a 2052-byte data copy. The MemAlloc runs print calloc/free on the same sizes,
// timed in the same run, and the ratio ("vs calloc" below 1 is faster); the "held" runs call
// MemAlloc as the stack's layers do, holding the stack lock (processor 0) already.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "os/mem.h"

namespace {

constexpr ULONG kTag = 0x68636E42;  // "Bnch"

// MemInit/MemExit around the whole run, as a driver's load and unload.
class DriverPool {
public:
    DriverPool() { MemInit(0); }
    ~DriverPool() { MemExit(); }
};

void EnsurePool() {
    static DriverPool pool;
}

template <typename Alloc, typename Free>
void AllocFreePairs(benchmark::State& state, Alloc alloc, Free free) {
    const auto size = static_cast<ULONG>(state.range(0));
    for (auto _ : state) {
        void* block = alloc(size);
        benchmark::DoNotOptimize(block);
        free(block);
    }
}

// A burst of 64 messages in flight, freed in arrival order: the lists' chains, not one block.
template <typename Alloc, typename Free>
void Bursts(benchmark::State& state, Alloc alloc, Free free) {
    const auto size = static_cast<ULONG>(state.range(0));
    void* blocks[64];
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = alloc(size);
        }
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks) {
            free(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void* MemAllocZeroed(ULONG size) {
    return MemAlloc(size);
}
void* MallocZeroed(ULONG size) {
    return std::calloc(1, size);
}
void* PoolZeroed(ULONG size) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, size, kTag);
    RtlZeroMemory(block, size);
    return block;
}

// Nanoseconds per block of a loop run for a tenth of a second.
template <typename Loop>
double NanosecondsPerBlock(Loop loop, int blocksPerRound) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t rounds = 0;
    for (; Clock::now() - start < std::chrono::milliseconds(100); rounds += 256) {
        for (int i = 0; i < 256; ++i) {
            loop();
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return ns / static_cast<double>(rounds * blocksPerRound);
}

void ReportAnchor(benchmark::State& state, double ownNs, double callocNs) {
    state.counters["ns/block"] = ownNs;
    state.counters["calloc ns/block"] = callocNs;
    state.counters["vs calloc"] = ownNs / callocNs;
}

// Pairs of MemAlloc/MemFree, then the same pairs of calloc/free.
void PairsAgainstCalloc(benchmark::State& state) {
    EnsurePool();
    const auto size = static_cast<ULONG>(state.range(0));
    const auto start = std::chrono::steady_clock::now();
    AllocFreePairs(state, MemAllocZeroed, MemFree);
    const double own = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(state.iterations());
    const double anchor = NanosecondsPerBlock(
        [size] {
            void* block = std::calloc(1, size);
            benchmark::DoNotOptimize(block);
            std::free(block);
        },
        1);
    ReportAnchor(state, own, anchor);
}

void BM_MemAlloc(benchmark::State& state) {
    PairsAgainstCalloc(state);
}

void BM_MemAllocHeld(benchmark::State& state) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PairsAgainstCalloc(state);
    KeLowerIrql(old);
}
void BM_Calloc(benchmark::State& state) {
    AllocFreePairs(state, MallocZeroed, std::free);
}
void BM_SystemPool(benchmark::State& state) {
    AllocFreePairs(state, PoolZeroed, ExFreePool);
}

void BM_MemAllocBurst(benchmark::State& state) {
    EnsurePool();
    Bursts(state, MemAllocZeroed, MemFree);
}
void BM_CallocBurst(benchmark::State& state) {
    Bursts(state, MallocZeroed, std::free);
}
void BM_SystemPoolBurst(benchmark::State& state) {
    Bursts(state, PoolZeroed, ExFreePool);
}

}  // namespace

BENCHMARK(BM_MemAlloc)->Arg(180)->Arg(2048)->Arg(2052);
BENCHMARK(BM_MemAllocHeld)->Arg(180)->Arg(2048)->Arg(2052);
BENCHMARK(BM_Calloc)->Arg(180)->Arg(2048)->Arg(2052);
BENCHMARK(BM_SystemPool)->Arg(180)->Arg(2048)->Arg(2052);
BENCHMARK(BM_MemAllocBurst)->Arg(180)->Arg(2052);
BENCHMARK(BM_CallocBurst)->Arg(180)->Arg(2052);
BENCHMARK(BM_SystemPoolBurst)->Arg(180)->Arg(2052);
