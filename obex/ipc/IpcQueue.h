#pragma once
// CIpcQueue: a named message queue in shared memory. Its receiver owns it (an inbox); any number
// of processes write into it. Four named objects make the queue N: the lock N (a mutex, so that a
// writer killed holding it leaves it abandoned rather than taken for good), the data event N#in,
// the space event N#out and the mapping N#map, which holds the header and the ring.
//
// The header is written by other processes and is read as outside input: every Put and Get
// checks it against the geometry this object settled on when it attached (never more than its
// view holds). A writer fails on a header that does not check; the reader resets it to empty.
#include <cstdint>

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

inline constexpr uint32_t kIpcQueueMagic = 0x45555149;
inline constexpr uint32_t kIpcQueueMaxLength = 0x3FFFFFFF;  // the length field of an entry word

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
    // Takes the oldest valid message, waiting once for one up to timeoutMs; false at once when
    // the wake event, if any, is set meanwhile.
    bool Read(CIpcMessage& message, DWORD timeoutMs, HANDLE wake = nullptr);
    // Messages waiting; 0 without a view or when the lock cannot be had.
    DWORD GetCount();
    // The mapping, whose owner (GetSecurityInfo) is the principal that made the queue.
    HANDLE GetMapping() const { return m_mapping; }

protected:
    // Single attempts with the lock held.
    bool Put(const BYTE* data, DWORD length);
    bool Get(CIpcMessage& message);

private:
    struct Geometry {
        uint32_t dataStart;
        uint32_t dataEnd;
        uint32_t dataSize;
    };

    void Attach(LPCSTR name, DWORD size, IpcQueueAccess access);
    void AttachExisting(LPCSTR name);
    // Maps the mapping that `map` makes or opens, under the queue's lock.
    template <class MakeMapping>
    void AttachMapping(MakeMapping map, DWORD dataSize);
    void AttachView(bool created, DWORD size);
    bool Lock(DWORD timeoutMs);
    void Unlock();
    bool ReadHeader(IpcQueueHeader& h) const;
    void WriteHeader(const IpcQueueHeader& h);
    void ResetHeader();
    void CopyIn(uint32_t offset, const BYTE* data, uint32_t length);
    void CopyOut(uint32_t offset, BYTE* data, uint32_t length) const;

    HANDLE m_lock = nullptr;
    HANDLE m_dataEvent = nullptr;
    HANDLE m_spaceEvent = nullptr;
    HANDLE m_mapping = nullptr;
    BYTE* m_view = nullptr;
    Geometry m_geometry{};
};
