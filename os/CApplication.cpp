// The application object.
#include "os/CApplication.h"

#include "platform/base/handle_table.h"

namespace {

constexpr UCHAR kRecordMarker = 1;

ULONG QueueSize(const CCapiFormat* format, const CapiRegistration& registration) {
    return registration.messageBufferSize * format->Param(CapiParam::MessageBufferUnit);
}

}  // namespace

CApplication::CApplication(USHORT applId, const CCapiFormat* format, CCapiBuffer* buffer,
                           const CapiRegistration& registration, CBlockPool* ncciPool,
                           CBlockPool* recordPool, PVOID stackRecord, ULONG stackRecordHandle)
    : m_applId(applId),
      m_format(format),
      m_buffer(buffer),
      m_registration(registration),
      m_queue(buffer->Buffer(), QueueSize(format, registration)),
      m_dataBase(buffer->Buffer() + QueueSize(format, registration)),
      m_ncciPool(ncciPool),
      m_recordPool(recordPool),
      m_stackRecord(stackRecord),
      m_stackRecordHandle(stackRecordHandle) {}

CApplication::~CApplication() {
    while (m_nccis != nullptr) {
        RemoveNcci(m_nccis->value);
    }
    zeq::ReleaseHandle(m_stackRecordHandle);
    m_recordPool->Free(m_stackRecord);
    delete m_buffer;
    delete m_sink;
}

// ---- the queue

BOOLEAN CApplication::HasRoomFor(ULONG length) const {
    const ULONGLONG need = static_cast<ULONGLONG>(length) + 1;
    const ULONG free = m_queue.FreeSpace();
    const ULONG toEnd = m_queue.BytesToEnd();
    return !m_overflow && free >= need && (toEnd >= need || free - toEnd >= need);
}

PUCHAR CApplication::ReserveMessage(ULONG length) {
    if (m_overflow) {
        return nullptr;
    }
    if (!HasRoomFor(length)) {
        Overflow();
        return nullptr;
    }
    const ULONG toEnd = m_queue.BytesToEnd();
    if (toEnd < length + 1) {
        // Filler to the end, the marker in the last byte: the record starts the storage again.
        FillBytes(m_queue.Storage() + m_queue.WriteOffset(), 0, toEnd - 1);
        m_queue.Storage()[m_queue.Size() - 1] = kRecordMarker;
        m_queue.AdvanceWrite(toEnd);
    } else {
        m_queue.Storage()[m_queue.WriteOffset()] = kRecordMarker;
        m_queue.AdvanceWrite(1);
    }
    const PUCHAR place = m_queue.Storage() + m_queue.WriteOffset();
    m_queue.AdvanceWrite(length);
    return place;
}

BOOLEAN CApplication::QueueIfRoom(const VOID* message) {
    const ULONG length = MsgLength(message);
    if (!HasRoomFor(length)) {
        return FALSE;
    }
    CopyBytes(ReserveMessage(length), message, length);
    CountMessage();
    return TRUE;
}

VOID CApplication::Overflow() {
    m_queue.Clear();
    m_takenLength = 0;
    m_count = 0;
    m_overflow = TRUE;
}

ULONG CApplication::SkipToMarker(ULONG offset) const {
    while (m_queue.Storage()[offset] != kRecordMarker) {
        offset = (offset + 1) % m_queue.Size();
    }
    return (offset + 1) % m_queue.Size();
}

PUCHAR CApplication::TakeMessage() {
    if (m_count == 0) {
        return nullptr;
    }
    m_queue.AdvanceRead(
        (SkipToMarker(m_queue.ReadOffset()) + m_queue.Size() - m_queue.ReadOffset()) %
        m_queue.Size());
    const PUCHAR message = m_queue.Storage() + m_queue.ReadOffset();
    m_takenLength = MsgLength(message);
    return message;
}

PUCHAR CApplication::PeekMessage() const {
    return m_count == 0 ? nullptr : m_queue.Storage() + SkipToMarker(m_queue.ReadOffset());
}

VOID CApplication::ReleaseTaken() {
    if (m_takenLength != 0) {
        --m_count;
        m_queue.AdvanceRead(m_takenLength);
        m_takenLength = 0;
    }
}

BOOLEAN CApplication::TakeOverflow() {
    const BOOLEAN overflow = m_overflow;
    m_overflow = FALSE;
    return overflow;
}

PUCHAR CApplication::DataBlockAddress(ULONG slot, ULONG block) const {
    if (slot >= m_registration.maxLogicalConnection || block >= m_registration.maxBDataBlocks) {
        return nullptr;
    }
    return m_dataBase + (static_cast<ULONGLONG>(slot) * m_registration.maxBDataBlocks + block) *
                            m_registration.maxBDataLen;
}

// ---- NCCI records

CNcci* CApplication::FindNcci(ULONG value) const {
    for (CNcci* ncci = m_nccis; ncci != nullptr; ncci = ncci->next) {
        if (ncci->value == value) {
            return ncci;
        }
    }
    return nullptr;
}

BOOLEAN CApplication::AddNcci(ULONG value, ULONG window) {
    ULONG slot = 0;
    for (CNcci* other = m_nccis; other != nullptr;) {  // lowest slot no record uses
        if (other->slot == slot) {
            ++slot;
            other = m_nccis;
        } else {
            other = other->next;
        }
    }
    if (slot >= m_registration.maxLogicalConnection) {
        return FALSE;
    }
    auto* ncci = static_cast<CNcci*>(m_ncciPool->Alloc());
    if (ncci == nullptr) {
        return FALSE;
    }
    *ncci = CNcci{0, m_nccis, value, slot, window, 0, {}};
    m_nccis = ncci;
    return TRUE;
}

VOID CApplication::UnlinkNcci(CNcci* ncci) {
    for (CNcci** link = &m_nccis; *link != nullptr; link = &(*link)->next) {
        if (*link == ncci) {
            *link = ncci->next;
            return;
        }
    }
}

BOOLEAN CApplication::RemoveNcci(ULONG value) {
    CNcci* ncci = FindNcci(value);
    if (ncci == nullptr) {
        return FALSE;
    }
    UnlinkNcci(ncci);
    for (ULONG i = 0; i < ncci->parkedCount; ++i) {
        delete ncci->parked[i].buffer;
    }
    m_ncciPool->Free(ncci);
    return TRUE;
}

BOOLEAN CApplication::Park(CNcci* ncci, CCapiBuffer* buffer, USHORT handle) {
    if (ncci->parkedCount >= kParkedPairs) {
        return FALSE;
    }
    ncci->parked[ncci->parkedCount++] = {buffer, handle};
    return TRUE;
}

BOOLEAN CApplication::DeleteParked(CNcci* ncci, USHORT handle) {
    for (ULONG i = 0; i < ncci->parkedCount; ++i) {
        if (ncci->parked[i].handle == handle) {
            delete ncci->parked[i].buffer;
            ncci->parked[i] = ncci->parked[--ncci->parkedCount];
            return TRUE;
        }
    }
    return FALSE;
}

// ---- marks and sink

BOOLEAN CApplication::DecrementPending() {
    LONG count = m_pending;
    while (count > 0) {
        const LONG seen = InterlockedCompareExchange(&m_pending, count - 1, count);
        if (seen == count) {
            return TRUE;
        }
        count = seen;
    }
    return FALSE;
}

CNotifySink* CApplication::TakeSink() {
    CNotifySink* sink = m_sink;
    m_sink = nullptr;
    return sink;
}

VOID CApplication::BindSink(ULONG dialect, PVOID owner, PVOID context) {
    InterlockedExchange(&m_queueWait, 0);
    InterlockedExchange(&m_releasePending, 0);
    InterlockedExchange(&m_pending, 0);
    m_sink->Bind(dialect, m_applId, owner, context);
}
