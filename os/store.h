#pragma once
// Named block stores over the pool. The label names a store in the code only; it is not kept.
// Every block must be back in its store or pool before the store or pool is destroyed.
// Operations are safe at IRQL up to DISPATCH_LEVEL; each object has its own spin lock.
#include "os/sync.h"

// A store of reusable blocks of varying size. Each block carries its size word (the size of the
// block as the store counts it: the element and the 4-byte word) in a 16-byte header in front of
// the address handed out, which keeps the pool's 16-byte alignment. Freed blocks wait on the
// store's free list; only the first of them is considered for reuse.
class CStore : public CPoolObject {
public:
    CStore(ULONG elementSize, PCSTR label);
    ~CStore();
    CStore(const CStore&) = delete;
    CStore& operator=(const CStore&) = delete;

    // A block of at least size bytes (contents left as they were when it is reused); null when
    // the pool has none.
    PVOID Alloc(ULONG size);
    VOID Free(PVOID block);

private:
    struct Block {
        Block* next;  // free blocks: the next free block
        ULONG spare;
        ULONG size;  // the size word, right in front of the payload
    };
    static_assert(sizeof(Block) == 16);

    Block* m_free = nullptr;
    const ULONG m_blockSize;
    CSpinLock m_lock;
};

// A fixed pool of count blocks of one size, cut from one pool allocation and linked in address
// order. Blocks are 16-byte aligned: the block size is rounded up to a multiple of 16.
class CBlockPool : public CPoolObject {
public:
    CBlockPool(ULONG count, ULONG blockSize, PCSTR label);
    ~CBlockPool();
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    // A free block, or null when all are taken (or the allocation failed at construction).
    PVOID Alloc();
    // Null is ignored.
    VOID Free(PVOID block);
    // Blocks the pool holds; 0 when its allocation failed.
    ULONG Count() const { return m_count; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    ULONG m_count;
    const ULONG m_blockSize;
    PUCHAR m_memory = nullptr;
    FreeBlock* m_free = nullptr;
    CSpinLock m_lock;
};
