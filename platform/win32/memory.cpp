#include "platform/win32/memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/win32/handle_table.h"

namespace zeq::win32 {
namespace {

// The blocks handed out with their sizes, so that LocalFree refuses what is not one of them.
struct Blocks {
    std::mutex lock;
    std::unordered_map<void*, SIZE_T> live;
};

Blocks& LiveBlocks() {
    static auto* blocks = new Blocks;
    return *blocks;
}

}  // namespace
}  // namespace zeq::win32

using namespace zeq::win32;

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (block == nullptr) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks& blocks = LiveBlocks();
    std::lock_guard lk(blocks.lock);
    blocks.live.emplace(block, bytes);
    return block;
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
    if (block == nullptr) {
        return nullptr;
    }
    Blocks& blocks = LiveBlocks();
    {
        std::lock_guard lk(blocks.lock);
        if (blocks.live.erase(block) == 0) {
            SetError(ERROR_INVALID_HANDLE);
            return block;
        }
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
