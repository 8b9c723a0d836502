#pragma once
// One registered CAPI application: its incoming message queue and DATA_B3 data area in the
// registration buffer, its NCCI records with the data copies parked for the stack, the marks of
// what its reader must be told, and its notification sink.
//
// Queue record: one marker byte 1 followed by the message (its length is the message's own length
// word). Zero bytes before a marker are filler up to the end of the storage, where a record did not
// fit. The data area follows the queue: block b of the NCCI with slot index i lies at
// data base + (i x maxBDataBlocks + b) x maxBDataLen.
//
// Everything but the constructor, the marks and the sink's notify is called with the application's
// semaphore held.
#include "os/CMsgRing.h"
#include "os/CapiBuffer.h"
#include "os/CapiDialect.h"

class CCapiController;

// Data copies one NCCI parks while the stack holds them.
constexpr ULONG kParkedPairs = 8;

struct CNcci {
    ULONG parkedCount;
    CNcci* next;
    ULONG value;
    ULONG slot;    // lowest index (from 0) no other record of the application uses
    ULONG window;  // DATA_B3_REQ that may be outstanding
    ULONG outstanding;
    struct Parked {
        CCapiBuffer* buffer;
        USHORT handle;
    } parked[kParkedPairs];
};

// The registration values.
struct CapiRegistration {
    ULONG messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen;
};

class CApplication {
public:
    // Placed in an "appl" block; takes the buffer (which must hold the queue and the data area)
    // and the stack record (a "capidatastore" block). Created held.
    CApplication(USHORT applId, const CCapiFormat* format, CCapiBuffer* buffer,
                 const CapiRegistration& registration, CBlockPool* ncciPool, CBlockPool* recordPool,
                 PVOID stackRecord, ULONG stackRecordHandle);
    // Returns the stack record and the NCCI records with their parked data, deletes the buffer
    // and the sink.
    ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    USHORT ApplId() const { return m_applId; }
    const CCapiFormat* Format() const { return m_format; }
    const CapiRegistration& Registration() const { return m_registration; }
    CCapiBuffer* Buffer() const { return m_buffer; }
    PVOID StackRecord() const { return m_stackRecord; }
    ULONG StackRecordHandle() const { return m_stackRecordHandle; }
    // Recorded at registration (CapiRegisterRequest::privileged).
    BOOLEAN Privileged() const { return m_privileged; }
    VOID SetPrivileged(BOOLEAN privileged) { m_privileged = privileged; }

    VOID Acquire() { m_semaphore.Wait(); }
    VOID Release() { m_semaphore.Release(); }

    // ---- the queue
    // Room for one message of length bytes, or null. When it does not fit the queue overflows:
    // everything in it is dropped and the overflow mark is set.
    PUCHAR ReserveMessage(ULONG length);
    // Whether ReserveMessage(length) would find room (no overflow).
    BOOLEAN HasRoomFor(ULONG length) const;
    // Copies a message in when it fits, without overflowing; counts it.
    BOOLEAN QueueIfRoom(const VOID* message);
    VOID CountMessage() { ++m_count; }
    // The next message (it stays in the queue until ReleaseTaken), or null.
    PUCHAR TakeMessage();
    VOID ReleaseTaken();
    // The next message without taking it (nothing may be handed out), or null.
    PUCHAR PeekMessage() const;
    BOOLEAN HasMessage() const { return m_overflow || m_count > (m_takenLength != 0 ? 1u : 0u); }
    BOOLEAN TakeOverflow();
    // Calls visit(message) for each queued message after the one handed out, oldest first.
    template <typename Visit>
    VOID ForEachWaiting(Visit visit) const;

    PUCHAR DataBlockAddress(ULONG slot, ULONG block) const;

    // ---- NCCI records
    CNcci* FindNcci(ULONG value) const;
    // A new record with the lowest free slot; FALSE when there is no record or no slot.
    BOOLEAN AddNcci(ULONG value, ULONG window);
    // Removes the record and deletes its parked data; FALSE when there is none.
    BOOLEAN RemoveNcci(ULONG value);
    static BOOLEAN Park(CNcci* ncci, CCapiBuffer* buffer, USHORT handle);
    // Deletes the parked data buffer of that handle; FALSE when none is parked under it.
    static BOOLEAN DeleteParked(CNcci* ncci, USHORT handle);

    // ---- notification marks and sink (marks are interlocked: the stack thread reads them)
    VOID SetQueueWaitPending() { InterlockedExchange(&m_queueWait, 1); }
    BOOLEAN TakeQueueWaitPending() { return InterlockedExchange(&m_queueWait, 0) != 0; }
    BOOLEAN IsQueueWaitPending() const { return m_queueWait != 0; }
    VOID SetReleasePending() { InterlockedExchange(&m_releasePending, 1); }
    BOOLEAN TakeReleasePending() { return InterlockedExchange(&m_releasePending, 0) != 0; }
    VOID IncrementPending() { InterlockedIncrement(&m_pending); }
    // Lowers a nonzero pending count by one; FALSE when it was 0.
    BOOLEAN DecrementPending();

    // The sink becomes the application's (deleted with it); TakeSink hands it back.
    VOID SetSink(CNotifySink* sink) { m_sink = sink; }
    CNotifySink* TakeSink();
    // Clears the three marks, then binds.
    VOID BindSink(ULONG dialect, PVOID owner, PVOID context);
    BOOLEAN HasSink() const { return m_sink != nullptr; }
    BOOLEAN IsSinkBound() const { return m_sink != nullptr && m_sink->IsBound(); }
    VOID Notify() { m_sink->Notify(); }

private:
    VOID Overflow();
    ULONG SkipToMarker(ULONG offset) const;
    VOID UnlinkNcci(CNcci* ncci);

    const USHORT m_applId;
    const CCapiFormat* const m_format;
    CCapiBuffer* const m_buffer;
    const CapiRegistration m_registration;
    CMsgRing m_queue;
    PUCHAR const m_dataBase;
    ULONG m_takenLength = 0;  // 0: nothing handed out
    ULONG m_count = 0;
    BOOLEAN m_overflow = FALSE;

    CNcci* m_nccis = nullptr;  // newest first
    CBlockPool* const m_ncciPool;
    CBlockPool* const m_recordPool;
    PVOID const m_stackRecord;
    const ULONG m_stackRecordHandle;
    BOOLEAN m_privileged = TRUE;

    CSemaphore m_semaphore{0, 1};
    LONG volatile m_queueWait = 0;
    LONG volatile m_releasePending = 0;
    LONG volatile m_pending = 0;
    CNotifySink* m_sink = nullptr;
};

template <typename Visit>
VOID CApplication::ForEachWaiting(Visit visit) const {
    ULONG offset = m_queue.ReadOffset();
    ULONG waiting = m_count;
    if (m_takenLength != 0) {
        offset = (offset + m_takenLength) % m_queue.Size();
        --waiting;
    }
    for (; waiting > 0; --waiting) {
        offset = SkipToMarker(offset);
        const PUCHAR message = m_queue.Storage() + offset;
        visit(message);
        offset = (offset + MsgLength(message)) % m_queue.Size();
    }
}
