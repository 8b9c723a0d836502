#pragma once
// One-way mailboxes in shared memory, shaped like the named-pipe calls: a named file mapping
// holding a ring buffer behind a 16-byte header, and four named semaphores for the wake-ups.
// The side that creates a mailbox writes it; the side that opens it reads it. Only the writer
// moves the write offset and only the reader the read offset, each after its copy. The peer
// can write the header, so every access checks it first and a header that does not agree with
// the mapping is a lost peer (ERROR_PIPE_NOT_CONNECTED).
#include <cstdint>
#include <string>

#include "platform/win32/windows.h"

inline constexpr uint32_t kShmPipeMagic = 0x21121981;
// The magic of a mailbox whose creator has closed it: read to its end, never opened again.
inline constexpr uint32_t kShmPipeClosedMagic = ~kShmPipeMagic;
inline constexpr uint32_t kShmPipeHandleMagic = 0x12051972;

struct ShmPipeHeader {
    uint32_t magic;
    uint32_t capacity;
    uint32_t readOffset;
    uint32_t writeOffset;
};
static_assert(sizeof(ShmPipeHeader) == 16);

// A ring in memory: its header, its data and the capacity this side trusts (the creator's own,
// or the one the opener checked against the mapping when it opened).
struct ShmPipeRing {
    ShmPipeHeader* header;
    uint8_t* data;
    uint32_t capacity;
};

// Whether the header agrees with the ring: the magic, the trusted capacity and both offsets
// inside it. Reads each word once into `offsets` (read, write) so the caller works on what it
// checked.
bool ShmPipeHeaderIsSound(const ShmPipeRing& ring, uint32_t& readOffset, uint32_t& writeOffset);

enum class ShmPipeRingResult { Done, NoRoom, Broken };

// Writes the whole block or nothing; the write offset is published after the copy.
ShmPipeRingResult ShmPipeRingPut(const ShmPipeRing& ring, const void* block, uint32_t size);
// Takes up to `size` bytes; the count, or 0 when empty. `broken` tells a bad header.
uint32_t ShmPipeRingGet(const ShmPipeRing& ring, void* buffer, uint32_t size, bool& broken);

struct ShmPipeHandle {
    DWORD magic;
    CRITICAL_SECTION readLock;
    CRITICAL_SECTION writeLock;
    HANDLE readyToRead;
    HANDLE readyToWrite;
    HANDLE open;
    HANDLE close;
    HANDLE closeEvent;  // local, manual reset: set when this side closes or loses its peer
    HANDLE mapping;
    DWORD capacity;
    void* view;
    uint8_t* data;
    ShmPipeHeader* header;
    DWORD access;  // FILE_MAP_ALL_ACCESS for the writer, FILE_MAP_READ for the reader
    DWORD creator;
    DWORD reserved;
};

inline constexpr DWORD PIPE_ACCESS_INBOUND = 1;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 2;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 3;

// The kernel object name of one of a mailbox's objects: a leading "Global\" kept, every '.' and
// '\' after it made '_', then the suffix ("_MAP", "_SEMA_READY_TO_WRITE", ...).
std::string ShmPipeObjectName(const std::string& mailbox, const char* suffix);

// Creates (or, when this principal's own objects of the name still exist, reuses) a mailbox
// for writing. Objects of the name that another principal made are refused with
// ERROR_ACCESS_DENIED (SYSTEM takes the name from them instead). Null and the last error on
// failure.
ShmPipeHandle* ShmPipeCreate(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD instances, DWORD outSize,
                             DWORD inSize, DWORD timeout, LPSECURITY_ATTRIBUTES security);
// Opens a peer's mailbox: for writing when `desiredAccess` has GENERIC_WRITE, else for reading.
// All five objects must have one creator.
ShmPipeHandle* ShmPipeOpen(LPCSTR name, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                           DWORD creation, DWORD flags, HANDLE templateFile);
// 1 when the mailbox's "_SEMA_OPEN" can be opened within the time-out (0: 1000 ms), tried every
// 10 ms; a time-out below 10 ms gives one try.
BOOL ShmPipeWaitOpen(LPCSTR name, DWORD timeoutMs);
BOOL ShmPipeWrite(ShmPipeHandle* pipe, const void* data, DWORD size, LPDWORD written, LPVOID ignored);
BOOL ShmPipeRead(ShmPipeHandle* pipe, void* buffer, DWORD size, LPDWORD read, LPVOID ignored);
// Spins up to `microseconds` for the ring to hold something to read; TRUE when it does. A reader
// whose writer streams records gets the next one within microseconds: caught here, it spares
// itself the sleep and the writer the wake, each far dearer on an idle processor than the spin.
BOOL ShmPipeSpinForData(const ShmPipeHandle* pipe, DWORD microseconds);
// Spins up to `microseconds` for the ring to have room for `size` bytes (or for its header to
// turn out spoilt, which the next write reports); TRUE when it does. A writer that filled the
// ring gets room within microseconds of a reader that streams: caught here, it spares itself
// the sleep and the reader the wake.
BOOL ShmPipeSpinForRoom(const ShmPipeHandle* pipe, DWORD size, DWORD microseconds);
// Makes this process's blocked and later reads and writes of the mailbox fail with
// ERROR_PIPE_NOT_CONNECTED, without freeing it.
void ShmPipeInterrupt(ShmPipeHandle* pipe);
BOOL ShmPipeClose(ShmPipeHandle* pipe);

// The principal that created the mailbox's objects, as SID text ("S-1-5-18"); empty on failure.
std::string ShmPipeOwner(const ShmPipeHandle* pipe);
