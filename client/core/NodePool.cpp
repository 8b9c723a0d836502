#include "client/core/NodePool.h"

#include <algorithm>
#include <cstdint>

#include "lib/classlib/CritSec.h"

using classlib::CritSecLock;

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

constexpr size_t RoundUp(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

}  // namespace

// A chunk's head: its place in the pool's lists and its nodes' bookkeeping. Its slots follow;
// those never handed out are carved one by one, so a chunk's pages are touched as it fills.
struct CNodePool::Chunk {
    Chunk* prev;
    Chunk* next;
    Slot* free;     // slots given back, for reuse
    size_t carved;  // slots handed out at least once
    size_t used;
};

// A node's head: the chunk it belongs to, and while free the next free slot. The node follows.
struct CNodePool::Slot {
    Chunk* chunk;
    Slot* next;
};

CNodePool::CNodePool(size_t nodeBytes, size_t chunkBytes, size_t reserveChunks)
    : m_nodeBytes(RoundUp(std::max<size_t>(nodeBytes, 1))),
      m_slotBytes(RoundUp(sizeof(Slot)) + m_nodeBytes),
      m_chunkBytes(std::max(chunkBytes, RoundUp(sizeof(Chunk)) + m_slotBytes)),
      m_nodesPerChunk((m_chunkBytes - RoundUp(sizeof(Chunk))) / m_slotBytes),
      m_reserveChunks(reserveChunks) {
    InitializeCriticalSection(&m_lock);
}

CNodePool::~CNodePool() {
    ReleaseChunks(m_open);
    ReleaseChunks(m_full);
    DeleteCriticalSection(&m_lock);
}

void* CNodePool::Allocate() {
    CritSecLock lk(m_lock);
    if (m_open == nullptr) {
        Chunk* chunk = NewChunk();
        if (chunk == nullptr) {
            return nullptr;
        }
        Link(m_open, chunk);
    }
    Chunk* chunk = m_open;
    if (chunk->used++ == 0) {
        --m_emptyChunks;
    }
    Slot* slot = chunk->free;
    if (slot != nullptr) {
        chunk->free = slot->next;
    } else {
        slot = reinterpret_cast<Slot*>(reinterpret_cast<uint8_t*>(chunk) + RoundUp(sizeof(Chunk)) +
                                       chunk->carved++ * m_slotBytes);
        slot->chunk = chunk;
    }
    if (IsFull(chunk)) {
        Unlink(m_open, chunk);
        Link(m_full, chunk);
    }
    return reinterpret_cast<uint8_t*>(slot) + RoundUp(sizeof(Slot));
}

void CNodePool::Free(void* node) {
    if (node == nullptr) {
        return;
    }
    auto* slot = reinterpret_cast<Slot*>(static_cast<uint8_t*>(node) - RoundUp(sizeof(Slot)));
    Chunk* chunk = slot->chunk;
    CritSecLock lk(m_lock);
    if (IsFull(chunk)) {
        Unlink(m_full, chunk);
        Link(m_open, chunk);
    }
    slot->next = chunk->free;
    chunk->free = slot;
    if (--chunk->used > 0) {
        return;
    }
    if (m_chunkCount > m_reserveChunks && m_emptyChunks > 0) {
        Unlink(m_open, chunk);
        VirtualFree(chunk, 0, MEM_RELEASE);
        --m_chunkCount;
        return;
    }
    ++m_emptyChunks;
}

size_t CNodePool::ChunkCount() const {
    CritSecLock lk(m_lock);
    return m_chunkCount;
}

CNodePool::Chunk* CNodePool::NewChunk() {
    auto* chunk = static_cast<Chunk*>(VirtualAlloc(nullptr, m_chunkBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (chunk == nullptr) {
        return nullptr;
    }
    *chunk = Chunk{nullptr, nullptr, nullptr, 0, 0};
    ++m_chunkCount;
    ++m_emptyChunks;
    return chunk;
}

void CNodePool::ReleaseChunks(Chunk*& list) {
    while (Chunk* chunk = list) {
        Unlink(list, chunk);
        VirtualFree(chunk, 0, MEM_RELEASE);
    }
}

bool CNodePool::IsFull(const Chunk* chunk) const { return chunk->free == nullptr && chunk->carved == m_nodesPerChunk; }

void CNodePool::Link(Chunk*& list, Chunk* chunk) {
    chunk->prev = nullptr;
    chunk->next = list;
    if (list != nullptr) {
        list->prev = chunk;
    }
    list = chunk;
}

void CNodePool::Unlink(Chunk*& list, Chunk* chunk) {
    if (chunk->prev != nullptr) {
        chunk->prev->next = chunk->next;
    } else {
        list = chunk->next;
    }
    if (chunk->next != nullptr) {
        chunk->next->prev = chunk->prev;
    }
}
