// A ring of 32-bit words.
#include "os/CDwordRing.h"

// A FIFO that tells full from empty by its count of free slots, not by its offsets, so no slot is
// wasted; the offsets wrap by mask, 7 + 1 becoming 0 at capacity 8.
BOOLEAN CDwordRing::Init(ULONG capacity) {
    m_entries = static_cast<PULONG>(MemAlloc(capacity * sizeof(ULONG)));
    if (m_entries == nullptr) {
        return FALSE;
    }
    m_capacity = capacity;
    m_free = capacity;
    m_mask = capacity - 1;
    return TRUE;
}

BOOLEAN CDwordRing::Put(ULONG value) {
    if (m_free == 0) {
        return FALSE;
    }
    m_entries[m_write] = value;
    --m_free;
    m_write = (m_write + 1) & m_mask;
    return TRUE;
}

BOOLEAN CDwordRing::Get(ULONG* value) {
    if (m_free == m_capacity) {
        return FALSE;
    }
    *value = m_entries[m_read];
    ++m_free;
    m_read = (m_read + 1) & m_mask;
    return TRUE;
}
