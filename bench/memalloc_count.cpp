// The driver library's MemAlloc, counted: a benchmark linked with -Wl,--wrap=_Z8MemAllocj (see
// CMakeLists.txt) gets every call through here.
#include "bench/memalloc_count.h"

std::atomic<uint64_t> g_memAllocs{0};

extern "C" PVOID __real__Z8MemAllocj(ULONG size);
extern "C" PVOID __wrap__Z8MemAllocj(ULONG size) {
    g_memAllocs.fetch_add(1, std::memory_order_relaxed);
    return __real__Z8MemAllocj(size);
}
