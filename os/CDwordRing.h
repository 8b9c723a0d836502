#pragma once
// A ring of 32-bit words, the queue of a controller mailbox.
#include "os/mem.h"

class CDwordRing {
public:
    CDwordRing() = default;
    ~CDwordRing() { MemFree(m_entries); }
    CDwordRing(const CDwordRing&) = delete;
    CDwordRing& operator=(const CDwordRing&) = delete;

    // Capacity a power of two; FALSE when the array cannot be had.
    BOOLEAN Init(ULONG capacity);
    // FALSE when full.
    BOOLEAN Put(ULONG value);
    // FALSE when empty.
    BOOLEAN Get(ULONG* value);

private:
    ULONG m_capacity = 0;
    ULONG m_free = 0;
    ULONG m_write = 0;
    ULONG m_read = 0;
    ULONG m_mask = 0;
    PULONG m_entries = nullptr;
};
