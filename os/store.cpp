// Named block stores and fixed block pools.
#include "os/store.h"

#include "os/poison.h"

// ---- CStore

namespace {

constexpr ULONG kStoreSizeWord = 4;  // what the size word adds to a block as the store counts it

// The element rounded up to a multiple of 4, plus the 4-byte size word: 10 gives 12 + 4 = 16.
// Elements below 5 bytes all give 8.
ULONG StoreBlockSize(ULONG elementSize) {
    return elementSize < 5 ? 8 : (elementSize + 7) & ~3u;
}

}  // namespace

CStore::CStore(ULONG elementSize, PCSTR) : m_blockSize(StoreBlockSize(elementSize)) {}

CStore::~CStore() {
    while (m_free != nullptr) {
        // Read first: the link lies in the block that MemFree gives back.
        Block* next = m_free->next;
        MemFree(m_free);
        m_free = next;
    }
}

PVOID CStore::Alloc(ULONG size) {
    // Added in 64 bits, so that a size near 0xFFFFFFFF does not wrap to a small need.
    const ULONGLONG need = static_cast<ULONGLONG>(size) + kStoreSizeWord;
    m_lock.Acquire();
    Block* block = m_free;
    // A first block that is too small stays on the list, and the request goes to the pool even
    // when a larger one waits behind it.
    if (block != nullptr && block->size >= need) {
        m_free = block->next;
        m_lock.Release();
        UnpoisonMemory(block + 1, block->size - kStoreSizeWord);
        return block + 1;
    }
    m_lock.Release();
    // A small request still gets a full-size block, which can then serve later ones: with
    // m_blockSize 16, a request for 3 bytes gets a payload of 12.
    const ULONGLONG blockSize = need > m_blockSize ? need : m_blockSize;
    // Keeps the pool size computed below within 32 bits.
    if (blockSize > 0xFFFFFFFFull - sizeof(Block)) {
        return nullptr;
    }
    // The header is 16 bytes where the store counts 4.
    block = static_cast<Block*>(
        MemAlloc(static_cast<ULONG>(blockSize - kStoreSizeWord + sizeof(Block))));
    if (block == nullptr) {
        return nullptr;
    }
    block->size = static_cast<ULONG>(blockSize);
    return block + 1;
}

VOID CStore::Free(PVOID payload) {
    Block* block = static_cast<Block*>(payload) - 1;
    // Poisoned before the block is listed, since another processor may take and unpoison it from
    // then on. The header stays readable for Alloc.
    PoisonMemory(payload, block->size - kStoreSizeWord);
    m_lock.Acquire();
    block->next = m_free;
    m_free = block;
    m_lock.Release();
}

// ---- CBlockPool

namespace {

constexpr ULONG kBlockAlignment = 16;

ULONG PoolBlockSize(ULONG blockSize) {
    // Rounds up: 20 gives 35 & ~15 = 32. A size of 0 becomes 16, so that the free-list link has
    // room.
    const ULONG rounded = (blockSize + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
    return rounded == 0 ? kBlockAlignment : rounded;
}

}  // namespace

CBlockPool::CBlockPool(ULONG count, ULONG blockSize, PCSTR)
    : m_count(count), m_blockSize(PoolBlockSize(blockSize)) {
    const ULONGLONG bytes = static_cast<ULONGLONG>(count) * m_blockSize;
    m_memory =
        bytes <= 0xFFFFFFFFull ? static_cast<PUCHAR>(MemAlloc(static_cast<ULONG>(bytes))) : nullptr;
    if (m_memory == nullptr) {
        // With no blocks counted and an empty list, Alloc answers null.
        m_count = 0;
        return;
    }
    // Linked back to front, so the list runs in address order.
    for (ULONG i = m_count; i > 0; --i) {
        auto* block = reinterpret_cast<FreeBlock*>(m_memory + (i - 1) * m_blockSize);
        block->next = m_free;
        m_free = block;
        // Poisoned last, because the link just written lies inside the block.
        PoisonMemory(block, m_blockSize);
    }
}

CBlockPool::~CBlockPool() {
    // Blocks on the free list are still poisoned here.
    UnpoisonMemory(m_memory, m_count * m_blockSize);
    MemFree(m_memory);
}

PVOID CBlockPool::Alloc() {
    m_lock.Acquire();
    FreeBlock* block = m_free;
    if (block != nullptr) {
        // The link sits in poisoned memory, unlike a CStore header, and needs the special read.
        m_free = ReadPoisoned(block).next;
    }
    m_lock.Release();
    if (block != nullptr) {
        UnpoisonMemory(block, m_blockSize);
    }
    return block;
}

VOID CBlockPool::Free(PVOID payload) {
    if (payload == nullptr) {
        return;
    }
    auto* block = static_cast<FreeBlock*>(payload);
    m_lock.Acquire();
    block->next = m_free;
    m_free = block;
    // Done under the lock: after the release another Alloc may already own the block.
    PoisonMemory(block, m_blockSize);
    m_lock.Release();
}
