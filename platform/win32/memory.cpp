#include "platform/win32/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/win32/handle_table.h"

namespace zeq::win32 {
namespace {

constexpr SIZE_T kHugePage = SIZE_T{2} << 20;

// The blocks (or regions) handed out with their sizes, so that a free refuses what is not one.
struct Blocks {
    std::mutex lock;
    std::unordered_map<void*, SIZE_T> live;

    // The block kept; for none, null and ERROR_NOT_ENOUGH_MEMORY.
    void* Keep(void* block, SIZE_T bytes) {
        if (block == nullptr) {
            SetError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::lock_guard lk(lock);
        live.emplace(block, bytes);
        return block;
    }
    // The block's size as it is forgotten; nothing for no block of these.
    std::optional<SIZE_T> Forget(void* block) {
        std::lock_guard lk(lock);
        const auto it = live.find(block);
        if (it == live.end()) {
            return std::nullopt;
        }
        const SIZE_T bytes = it->second;
        live.erase(it);
        return bytes;
    }
};

Blocks& LiveBlocks() {
    static auto* blocks = new Blocks;
    return *blocks;
}

Blocks& LiveRegions() {
    static auto* regions = new Blocks;
    return *regions;
}

SIZE_T RoundUp(SIZE_T bytes, SIZE_T unit) { return (bytes + unit - 1) / unit * unit; }

// Anonymous pages; a large region is cut to start on a huge page's boundary and offered for
// huge pages, which spares its first touch a fault per small page.
void* MapRegion(SIZE_T length, int protection) {
    if (length < kHugePage) {
        void* region = ::mmap(nullptr, length, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return region == MAP_FAILED ? nullptr : region;
    }
    const SIZE_T padded = length + kHugePage;
    void* mapped = ::mmap(nullptr, padded, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    auto* start = static_cast<uint8_t*>(mapped);
    auto* aligned = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
    if (aligned > start) {
        ::munmap(start, aligned - start);
    }
    ::munmap(aligned + length, start + padded - (aligned + length));
    ::madvise(aligned, length, MADV_HUGEPAGE);  // a hint: without it the region is still good
    return aligned;
}

}  // namespace
}  // namespace zeq::win32

using namespace zeq::win32;

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    return LiveBlocks().Keep(block, bytes);
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
    if (block == nullptr) {
        return nullptr;
    }
    if (!LiveBlocks().Forget(block)) {
        SetError(ERROR_INVALID_HANDLE);
        return block;
    }
    std::free(block);
    return nullptr;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    return LocalAlloc((flags & GMEM_ZEROINIT) ? LMEM_ZEROINIT : LMEM_FIXED, bytes);
}

SIZE_T WINAPI GlobalSize(HGLOBAL block) {
    Blocks& blocks = LiveBlocks();
    std::lock_guard lk(blocks.lock);
    const auto it = blocks.live.find(block);
    return it == blocks.live.end() ? 0 : it->second;
}

LPVOID WINAPI GlobalLock(HGLOBAL block) {
    Blocks& blocks = LiveBlocks();
    std::lock_guard lk(blocks.lock);
    if (block == nullptr || blocks.live.count(block) == 0) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return block;
}

BOOL WINAPI GlobalUnlock(HGLOBAL) { return FALSE; }

HGLOBAL WINAPI GlobalFree(HGLOBAL block) { return LocalFree(block); }

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protect) {
    if (address != nullptr) {
        SetError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    const bool committed = (allocationType & MEM_COMMIT) != 0 && (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) == 0;
    if (!committed || bytes == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const SIZE_T length = RoundUp(bytes, static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE)));
    return LiveRegions().Keep(MapRegion(length, protect == PAGE_READWRITE ? PROT_READ | PROT_WRITE : PROT_READ), length);
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType) {
    if (freeType != MEM_RELEASE || bytes != 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::optional<SIZE_T> length = LiveRegions().Forget(address);
    if (!length) {
        SetError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    ::munmap(address, *length);
    return TRUE;
}
