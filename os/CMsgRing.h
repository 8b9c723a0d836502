#pragma once
// A byte ring: the queue of an application and the controller's ring towards the stack.
//
// Free space = size - ((write + size - read) mod size) - 1: one byte always stays free, so
// write = read means empty. Writes and reads that cross the end are done in two pieces.
#include "os/syslayer.h"

class CMsgRing {
public:
    // Over storage the ring does not own.
    CMsgRing(PUCHAR storage, ULONG size) : m_size(size), m_storage(storage) {}
    CMsgRing(const CMsgRing&) = delete;
    CMsgRing& operator=(const CMsgRing&) = delete;

    ULONG Size() const { return m_size; }
    ULONG FreeSpace() const { return m_size - Used() - 1; }
    BOOLEAN IsEmpty() const { return m_write == m_read; }
    VOID Clear() { m_write = m_read = 0; }

    // Appends count bytes; the caller has checked the free space.
    VOID Write(const VOID* bytes, ULONG count);
    // Takes count bytes into out (null: skips them); the caller knows they are there.
    VOID Read(PVOID out, ULONG count);

    // In-place access for records that must not be split (the application queue).
    PUCHAR Storage() const { return m_storage; }
    ULONG WriteOffset() const { return m_write; }
    ULONG ReadOffset() const { return m_read; }
    ULONG BytesToEnd() const { return m_size - m_write; }
    VOID AdvanceWrite(ULONG count) { m_write = (m_write + count) % m_size; }
    VOID AdvanceRead(ULONG count) { m_read = (m_read + count) % m_size; }

private:
    ULONG Used() const { return (m_write + m_size - m_read) % m_size; }

    const ULONG m_size;
    ULONG m_write = 0;
    ULONG m_read = 0;
    PUCHAR const m_storage;
};
