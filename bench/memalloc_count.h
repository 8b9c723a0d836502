#pragma once
// The calls of the driver library's MemAlloc since the start, in a benchmark linked with
// memalloc_count.cpp and -Wl,--wrap=_Z8MemAllocj. It stays 0 when the link did not wrap it.
#include <atomic>
#include <cstdint>

#include "os/mem.h"

extern std::atomic<uint64_t> g_memAllocs;
