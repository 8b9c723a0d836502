// The byte ring.
#include "os/CMsgRing.h"

// Copies bytes into and out of the ring, then moves the offset: with size 16 and write at 12, 10
// bytes go as 4 at the end and 6 at the start.
VOID CMsgRing::Write(const VOID* bytes, ULONG count) {
    const ULONG first = count < BytesToEnd() ? count : BytesToEnd();
    CopyBytes(m_storage + m_write, bytes, first);
    CopyBytes(m_storage, static_cast<const UCHAR*>(bytes) + first, count - first);
    AdvanceWrite(count);
}

VOID CMsgRing::Read(PVOID out, ULONG count) {
    const ULONG toEnd = m_size - m_read;
    const ULONG first = count < toEnd ? count : toEnd;
    if (out != nullptr) {
        CopyBytes(out, m_storage + m_read, first);
        CopyBytes(static_cast<PUCHAR>(out) + first, m_storage, count - first);
    }
    AdvanceRead(count);
}
