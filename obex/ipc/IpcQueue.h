#pragma once
// CIpcQueue: a named message queue in shared memory. Its receiver owns it (an inbox); any number
// of processes write into it. Four named objects make the queue N: the mutex N, held while a
// process makes or opens the queue, the data event N#in, the space event N#out and the mapping
// N#map, which holds the header, the ring and, after the ring, the control words.
//
// Writers and the reader pass each other without a common lock: the writers own the write
// offset, the reader the read offset, and the message count is the one word both change, by
// atomic steps. A lock word of each side in the control block orders the writers among
// themselves (and readers, should there be two); a side whose holder's process ended is mended
// by counting the ring's entries with both locks held. The events are set only for a waiter
// that said it sleeps, in the control block, before it looked at the ring a last time.
//
// The reader takes what one look at the header counted (up to kIpcQueueReadBatch entries) as a
// batch: it keeps where it stands in the control block and gives the header its read offset and
// the count's decrease once per batch, or at once when a writer waits for space. Any reader that
// holds the readers' lock goes on with a batch another left, so entries counted but not taken stay
// in the queue; a writer meanwhile sees less free room than there is.
//
// The header is written by other processes and is read as outside input: every Put and Get
// checks it against the geometry this object settled on when it attached (never more than its
// view holds). A writer fails on a header that does not check; the reader resets it to empty.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "obex/ipc/IpcQueueLock.h"
#include "platform/win32/windows.h"

class CIpcMessage;

// At offset 0 of the mapping; all offsets count from the mapping's start.
struct IpcQueueHeader {
    uint32_t magic;  // "IQUE"
    uint32_t reserved;
    uint32_t dataStart;
    uint32_t dataEnd;
    uint32_t dataSize;
    uint32_t count;
    uint32_t writeOffset;
    uint32_t readOffset;
};
static_assert(sizeof(IpcQueueHeader) == 32);
static_assert(std::endian::native == std::endian::little, "the header's words are little-endian");

// From the first 64-byte boundary at or after data end. Each side's lock shares its cache line
// with the number of the other side's sleepers, which changes only around a sleep.
struct IpcQueueControl {
    IpcLockWord writeLock;  // the writer inside a put (IpcQueueLock.h), 0 when none is
    uint32_t dataWaiters;   // readers asleep on the data event, or about to be
    uint32_t unused1[13];
    IpcLockWord readLock;   // the reader inside a get, 0 when none is
    uint32_t spaceWaiters;  // writers asleep on the space event, or about to be
    uint32_t batchRoom;     // bytes the batch's entries not yet taken may fill (below)
    uint64_t batch;         // the reader's batch: the offset of the next entry to take (bits 0-31),
                            // its entries not yet taken (32-47), entries taken but still counted
                            // in the header (48-62), whether it holds every entry its look
                            // counted (63)
    uint32_t unused2[10];
};
static_assert(sizeof(IpcQueueControl) == 128 && offsetof(IpcQueueControl, readLock) == 64);
static_assert(offsetof(IpcQueueControl, dataWaiters) == 8 &&
              offsetof(IpcQueueControl, spaceWaiters) == 72 &&
              offsetof(IpcQueueControl, batchRoom) == 76 && offsetof(IpcQueueControl, batch) == 80);

constexpr uint64_t IpcQueueControlOffset(uint64_t dataEnd) {
    return (dataEnd + 63) & ~uint64_t{63};
}

inline constexpr uint32_t kIpcQueueMagic = 0x45555149;
inline constexpr uint32_t kIpcQueueMaxLength = 0x3FFFFFFF;  // the length field of an entry word
// The most entries a reader takes before it gives the header its read offset: few enough that
// writers never miss much room, enough that the header's cache line seldom travels to the reader.
inline constexpr uint16_t kIpcQueueReadBatch = 32;

inline constexpr char kObexServiceQueueName[] = "Global\\ZeqObexService_IPC";
inline constexpr DWORD kObexServiceQueueSize = 0x40000;
inline constexpr DWORD kObexClientQueueSize = 0x10000;
inline constexpr char kObexClientQueueFormat[] =
    "Global\\ZeqObexFrontend_IPC_%lX_%lX";  // process id, tick count

// Who may open the queue's objects besides SYSTEM and the Administrators.
enum class IpcQueueAccess {
    Service,  // the service queue: interactive users and services too
    Inbox,    // a client's inbox: the user who created it, nobody else
};

// Whether a queue is made when its objects do not exist yet.
enum class IpcQueueOpen {
    OpenOrCreate,  // its receiver's, or a writer's that may come first
    Existing,      // a writer's that must find the receiver's queue (the service and an inbox)
};

class CIpcQueue {
public:
    // Creates the four objects, or opens them when another process made them first (then the
    // creator's layout holds whatever size is asked); with Existing only opens them. Throws the
    // Win32 error of the first call that fails, or 2 for an existing header that does not check.
    CIpcQueue(LPCSTR name, DWORD size, IpcQueueAccess access,
              IpcQueueOpen open = IpcQueueOpen::OpenOrCreate);
    ~CIpcQueue();
    CIpcQueue(const CIpcQueue&) = delete;
    CIpcQueue& operator=(const CIpcQueue&) = delete;

    void Close();

    // Appends the message, waiting for space up to timeoutMs; false when nothing was written.
    bool Write(const CIpcMessage& message, DWORD timeoutMs);
    // Takes the oldest valid message, waiting for one up to timeoutMs; false at once when the
    // wake event, if any, is set meanwhile.
    bool Read(CIpcMessage& message, DWORD timeoutMs, HANDLE wake = nullptr);
    // Messages waiting; 0 without a view or when the header does not check.
    DWORD GetCount();
    // The mapping, whose owner (GetSecurityInfo) is the principal that made the queue.
    HANDLE GetMapping() const { return m_mapping; }

protected:
    // Single attempts, each taking its side's lock for the while.
    bool Put(const BYTE* data, DWORD length);
    bool Get(CIpcMessage& message);

private:
    struct Geometry {
        uint32_t dataStart;
        uint32_t dataEnd;
        uint32_t dataSize;
    };
    // The changing words as one side read them, and the oldest entry's word (when count > 0).
    struct Ring {
        uint32_t count;
        uint32_t write;
        uint32_t read;
        uint32_t entry;
    };
    // The reader's batch (IpcQueueControl's batch words). Its room is what the look saw written
    // from its read offset on, less 4 bytes for each counted entry after the batch's own; a batch
    // that holds every counted entry ends exactly where the writer stood.
    struct Batch {
        uint32_t read = 0;
        uint32_t room = 0;
        uint16_t left = 0;
        uint16_t taken = 0;
        bool whole = false;
    };
    enum class Got { Nothing, Valid, Invalid };

    void Attach(LPCSTR name, DWORD size, IpcQueueAccess access);
    void AttachExisting(LPCSTR name);
    // Maps the mapping that `map` makes or opens, under the queue's lock.
    template <class MakeMapping>
    void AttachMapping(MakeMapping map, DWORD dataSize);
    void AttachView(bool created, DWORD size);
    bool Lock(DWORD timeoutMs);
    void Unlock();
    bool LockSide(IpcLockWord& own, IpcLockWord& other);
    bool LockWritersToo();
    std::atomic_ref<uint32_t> Word(size_t offset) const;
    bool LayoutHolds() const;
    bool Inside(uint32_t offset) const;
    uint32_t Wrapped(uint32_t offset) const;
    uint32_t After(uint32_t offset, uint32_t length) const;
    uint32_t Used(uint32_t write, uint32_t read, bool entries) const;
    bool Consistent(const Ring& ring) const;
    Ring LookForReading() const;
    bool PutLocked(const BYTE* data, DWORD length);
    Got Take(CIpcMessage& message);
    Got TakeLocked(CIpcMessage& message);
    bool SpinForData() const;
    bool StartBatch(Batch& batch);
    Batch CurrentBatch() const;
    bool NextEntryFits(const Batch& batch, uint32_t word) const;
    void StoreBatch(const Batch& batch);
    void Publish(Batch& batch);
    void Recount();
    void ResetHeader();
    void Wake(uint32_t& waiters, HANDLE event) const;
    void CopyIn(uint32_t offset, const BYTE* data, uint32_t length);
    void CopyOut(uint32_t offset, BYTE* data, uint32_t length) const;

    HANDLE m_lock = nullptr;
    HANDLE m_dataEvent = nullptr;
    HANDLE m_spaceEvent = nullptr;
    HANDLE m_mapping = nullptr;
    BYTE* m_view = nullptr;
    IpcQueueControl* m_control = nullptr;
    const IpcLockWord m_lockHolder =
        ThisProcessAsIpcLockHolder();  // what this process's locks hold
    Geometry m_geometry{};
};
