// The CIP core's message queues.
#include "drivers/cip/CipCore.h"

#include <iterator>

#include "os/StackLock.h"
#include "os/poison.h"
#include "platform/base/byteorder.h"

namespace {

// The kept sizes: a message without data (every CAPI message but DATA_B3 fits), and a link
// block. The stack thread alone makes and frees entries, so the kept lists take no lock.
constexpr ULONG kKeptSizes[] = {256, kCipLinkBlock};
constexpr ULONG kKeptPerSize = 8;

struct KeptBlocks {
    CipQueued* blocks[kKeptPerSize];
    ULONG count;
};
KeptBlocks g_kept[std::size(kKeptSizes)];

ULONG BlockBytes(ULONG capacity) {
    return offsetof(CipQueued, bytes) + capacity;
}

// The kept size for an entry of the size: its index, or std::size(kKeptSizes) when it is larger.
ULONG KeptIndex(ULONG size) {
    ULONG index = 0;
    while (index < std::size(kKeptSizes) && size > kKeptSizes[index]) {
        ++index;
    }
    return index;
}

CipQueued* NewBlock(ULONG size) {
    const ULONG index = KeptIndex(size);
    const bool keptSize = index < std::size(kKeptSizes);
    if (keptSize && g_kept[index].count != 0) {
        CipQueued* entry = g_kept[index].blocks[--g_kept[index].count];
        UnpoisonMemory(entry, BlockBytes(kKeptSizes[index]));
        return entry;
    }
    const ULONG capacity = keptSize ? kKeptSizes[index] : size;
    auto* entry = static_cast<CipQueued*>(MemAlloc(BlockBytes(capacity)));
    if (entry != nullptr) {
        entry->capacity = capacity;
    }
    return entry;
}

}  // namespace

CipQueued* CipQueue::Make(const VOID* bytes, ULONG size, ULONG client, const VOID* tail,
                          ULONG tailSize) {
    auto* entry = NewBlock(size + tailSize);
    if (entry == nullptr) {
        return nullptr;
    }
    entry->next = nullptr;
    entry->client = client;
    entry->size = size + tailSize;
    CopyBytes(entry->bytes, bytes, size);
    if (tailSize != 0) {
        CopyBytes(entry->bytes + size, tail, tailSize);
    }
    return entry;
}

VOID CipQueue::Free(CipQueued* entry) {
    if (entry == nullptr) {
        return;
    }
    const ULONG index = KeptIndex(entry->capacity);
    if (index < std::size(kKeptSizes) && entry->capacity == kKeptSizes[index] &&
        g_kept[index].count < kKeptPerSize) {
        g_kept[index].blocks[g_kept[index].count++] = entry;
        PoisonMemory(entry, BlockBytes(entry->capacity));
        return;
    }
    MemFree(entry);
}

VOID CipQueue::FreeKept() {
    for (ULONG index = 0; index < std::size(kKeptSizes); ++index) {
        KeptBlocks& kept = g_kept[index];
        while (kept.count != 0) {
            CipQueued* entry = kept.blocks[--kept.count];
            UnpoisonMemory(entry, BlockBytes(kKeptSizes[index]));
            MemFree(entry);
        }
    }
}

VOID CipQueue::PushBack(CipQueued* entry) {
    CStackLockScope lock;
    entry->next = nullptr;
    if (m_tail != nullptr) {
        m_tail->next = entry;
    } else {
        m_head = entry;
    }
    m_tail = entry;
}

VOID CipQueue::PushFront(CipQueued* entry) {
    CStackLockScope lock;
    entry->next = m_head;
    m_head = entry;
    if (m_tail == nullptr) {
        m_tail = entry;
    }
}

CipQueued* CipQueue::PopFront() {
    // The core polls its queues several times a pass: an empty one costs no lock. An entry
    // pushed meanwhile is taken on the next poll (its producer wakes the stack thread).
    if (IsEmpty()) {
        return nullptr;
    }
    CStackLockScope lock;
    CipQueued* entry = m_head;
    if (entry != nullptr) {
        m_head = entry->next;
        if (m_head == nullptr) {
            m_tail = nullptr;
        }
        entry->next = nullptr;
    }
    return entry;
}

template <class Drop>
static VOID FreeWhere(CipQueued*& head, CipQueued*& tail, Drop drop) {
    CStackLockScope lock;
    CipQueued** at = &head;
    tail = nullptr;
    while (*at != nullptr) {
        CipQueued* entry = *at;
        if (drop(entry)) {
            *at = entry->next;
            CipQueue::Free(entry);
        } else {
            tail = entry;
            at = &entry->next;
        }
    }
}

VOID CipQueue::FreeClient(ULONG client) {
    FreeWhere(m_head, m_tail,
              [client](CipQueued* e) { return client == kCipNone || e->client == client; });
}

VOID CipQueue::FreeApplication(USHORT applId) {
    FreeWhere(m_head, m_tail, [applId](CipQueued* e) { return zeq::ReadLe16(e->bytes + 2) == applId; });
}

VOID CipQueue::MoveAllTo(CipQueue& other) {
    while (CipQueued* entry = PopFront()) {
        other.PushBack(entry);
    }
}
