// MemAlloc/MemFree of message-sized blocks against the system allocators (the C heap and the
// kernel's system pool), on the real clock. Sizes: a stack message buffer (180), a 2048-byte
// encode buffer, a 2052-byte data copy.
#include <benchmark/benchmark.h>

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

void BM_MemAlloc(benchmark::State& state) {
    EnsurePool();
    AllocFreePairs(state, MemAllocZeroed, MemFree);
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
BENCHMARK(BM_Calloc)->Arg(180)->Arg(2048)->Arg(2052);
BENCHMARK(BM_SystemPool)->Arg(180)->Arg(2048)->Arg(2052);
BENCHMARK(BM_MemAllocBurst)->Arg(180)->Arg(2052);
BENCHMARK(BM_CallocBurst)->Arg(180)->Arg(2052);
BENCHMARK(BM_SystemPoolBurst)->Arg(180)->Arg(2052);
