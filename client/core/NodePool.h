#pragma once
// CNodePool: fixed-size nodes carved from large chunks of virtual memory, for a queue that
// takes and gives back many nodes in bursts. A freed node is taken again before a new chunk;
// a chunk whose nodes are all free goes back to the system unless the pool holds no more than
// its reserve or it is the only empty chunk left (so that a queue swinging around a chunk's
// edge does not take and give back a chunk each time). Thread-safe.
#include <cstddef>
#include <new>
#include <utility>

#include "platform/win32/windows.h"

class CNodePool {
public:
    static constexpr size_t kDefaultChunkBytes = size_t{2} << 20;

    CNodePool(size_t nodeBytes, size_t chunkBytes = kDefaultChunkBytes, size_t reserveChunks = 1);
    CNodePool(const CNodePool&) = delete;
    CNodePool& operator=(const CNodePool&) = delete;
    // Gives every chunk back: every node must have been freed.
    ~CNodePool();

    // A node of the pool's size, uninitialised; null when no chunk could be had.
    void* Allocate();
    void Free(void* node);

    // An object made in a node and destroyed back into it; null when Allocate fails.
    template <class T, class... Args>
    T* New(Args&&... args) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (sizeof(T) > m_nodeBytes) {
            return nullptr;
        }
        void* node = Allocate();
        return node ? new (node) T(std::forward<Args>(args)...) : nullptr;
    }
    template <class T>
    void Delete(T* object) {
        if (object) {
            object->~T();
            Free(object);
        }
    }

    size_t NodesPerChunk() const { return m_nodesPerChunk; }
    size_t ChunkCount() const;

private:
    struct Chunk;
    struct Slot;

    Chunk* NewChunk();
    void ReleaseChunks(Chunk*& list);
    bool IsFull(const Chunk* chunk) const;
    static void Link(Chunk*& list, Chunk* chunk);
    static void Unlink(Chunk*& list, Chunk* chunk);

    const size_t m_nodeBytes;
    const size_t m_slotBytes;
    const size_t m_chunkBytes;
    const size_t m_nodesPerChunk;
    const size_t m_reserveChunks;
    size_t m_chunkCount = 0;
    size_t m_emptyChunks = 0;
    Chunk* m_open = nullptr;  // the chunks with a node to give
    Chunk* m_full = nullptr;  // the others
    mutable CRITICAL_SECTION m_lock;
};
