#include "client/core/ShmPipe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "client/core/AccessDescriptor.h"
#include "platform/base/yield_processor.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(ShmPipeHeader);
constexpr DWORD kWaitOpenStepMs = 10;
constexpr DWORD kWaitOpenDefaultMs = 1000;

const char kMapSuffix[] = "_MAP";
const char kReadyToWriteSuffix[] = "_SEMA_READY_TO_WRITE";
const char kReadyToReadSuffix[] = "_SEMA_READY_TO_READ";
const char kOpenSuffix[] = "_SEMA_OPEN";
const char kCloseSuffix[] = "_SEMA_CLOSE";

// The header's words are shared with the peer: each read and write is one atomic access, the
// offsets published with release and taken with acquire so that the bytes behind them are seen.
uint32_t Load(uint32_t& word) { return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire); }
void Store(uint32_t& word, uint32_t value) { std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release); }

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

ShmPipeRing RingOf(const ShmPipeHandle* pipe) { return {pipe->header, pipe->data, pipe->capacity}; }

void ResetHeader(ShmPipeHeader* header, uint32_t capacity) {
    Store(header->capacity, capacity);
    Store(header->writeOffset, 0);
    Store(header->readOffset, 0);
    Store(header->magic, kShmPipeMagic);  // last: the header is whole once the magic is there
}

void CloseIf(HANDLE& h) {
    if (h) {
        CloseHandle(h);
        h = nullptr;
    }
}

// Frees what a handle holds, in the order the mailbox is taken down.
void Release(ShmPipeHandle* pipe) {
    CloseIf(pipe->open);
    if (pipe->view) {
        UnmapViewOfFile(pipe->view);
    }
    CloseIf(pipe->mapping);
    CloseIf(pipe->readyToRead);
    CloseIf(pipe->readyToWrite);
    CloseIf(pipe->close);
    CloseIf(pipe->closeEvent);
    DeleteCriticalSection(&pipe->readLock);
    DeleteCriticalSection(&pipe->writeLock);
    delete pipe;
}

// A zero-filled handle for the named mailbox; null (and the error) for no name or no memory.
ShmPipeHandle* NewHandle(LPCSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* pipe = new (std::nothrow) ShmPipeHandle{};
    if (pipe == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    InitializeCriticalSection(&pipe->readLock);
    InitializeCriticalSection(&pipe->writeLock);
    return pipe;
}

ShmPipeHandle* Failed(ShmPipeHandle* pipe, DWORD error) {
    Release(pipe);
    SetLastError(error);
    return nullptr;
}

// The creator of an object as SID text; empty when it cannot be read.
std::string OwnerText(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    LPSTR text = nullptr;
    std::string result;
    if (ConvertSidToStringSidA(owner, &text)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

std::string SelfText() {
    std::vector<BYTE> tokenUser;
    const PSID sid = ProcessUserSid(tokenUser);
    LPSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text)) {
        return {};
    }
    std::string result = text;
    LocalFree(text);
    return result;
}

// Every object of the handle was made by `owner`.
bool AllOwnedBy(const ShmPipeHandle* pipe, const std::string& owner) {
    for (HANDLE object : {pipe->mapping, pipe->readyToRead, pipe->readyToWrite, pipe->open, pipe->close}) {
        if (owner.empty() || OwnerText(object) != owner) {
            return false;
        }
    }
    return true;
}

// Maps the whole mapping; false when the view cannot hold `capacity` bytes behind the header.
bool MapRing(ShmPipeHandle* pipe, DWORD viewAccess, uint32_t capacity) {
    pipe->view = MapViewOfFile(pipe->mapping, viewAccess, 0, 0, 0);
    if (pipe->view == nullptr) {
        return false;
    }
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(pipe->view, &region, sizeof region) || capacity < 2 ||
        uint64_t{capacity} + kHeaderSize > region.RegionSize) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    pipe->header = static_cast<ShmPipeHeader*>(pipe->view);
    pipe->data = static_cast<uint8_t*>(pipe->view) + kHeaderSize;
    pipe->capacity = capacity;
    return true;
}

// Waits for one of the handles; the index of the one that came, or -1 after a failed wait.
int WaitAny(const HANDLE* handles, DWORD count) {
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    return result < WAIT_OBJECT_0 + count ? static_cast<int>(result - WAIT_OBJECT_0) : -1;
}

// The objects a blocked call waits for: the own close event, the wake-up it needs and, on the
// side that opened the mailbox, its creator's CLOSE.
DWORD WaitSet(const ShmPipeHandle* pipe, HANDLE wakeUp, HANDLE (&set)[3]) {
    set[0] = pipe->closeEvent;
    set[1] = wakeUp;
    set[2] = pipe->close;
    return pipe->creator ? 2 : 3;
}

// What the ring has room for: one byte always stays free.
uint32_t FreeBytes(uint32_t readOffset, uint32_t writeOffset, uint32_t capacity) {
    return writeOffset < readOffset ? readOffset - writeOffset - 1 : capacity - writeOffset + readOffset - 1;
}

// Spins up to `microseconds` until `ready` holds; whether it did.
template <class Ready>
bool SpinUntil(Ready ready, DWORD microseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        if (ready()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        for (int i = 0; i < 16; ++i) {
            YieldProcessor();
        }
    }
}

}  // namespace

bool ShmPipeHeaderIsSound(const ShmPipeRing& ring, uint32_t& readOffset, uint32_t& writeOffset) {
    readOffset = Load(ring.header->readOffset);
    writeOffset = Load(ring.header->writeOffset);
    const uint32_t magic = Load(ring.header->magic);
    return (magic == kShmPipeMagic || magic == kShmPipeClosedMagic) && Load(ring.header->capacity) == ring.capacity &&
           readOffset < ring.capacity && writeOffset < ring.capacity;
}

ShmPipeRingResult ShmPipeRingPut(const ShmPipeRing& ring, const void* block, uint32_t size) {
    uint32_t r = 0;
    uint32_t w = 0;
    if (!ShmPipeHeaderIsSound(ring, r, w)) {
        return ShmPipeRingResult::Broken;
    }
    const uint32_t c = ring.capacity;
    if (size > FreeBytes(r, w, c)) {
        return ShmPipeRingResult::NoRoom;
    }
    const auto* src = static_cast<const uint8_t*>(block);
    const uint32_t first = std::min(size, c - w);
    std::memcpy(ring.data + w, src, first);
    std::memcpy(ring.data, src + first, size - first);
    const uint32_t end = w + size;
    Store(ring.header->writeOffset, end >= c ? end - c : end);
    return ShmPipeRingResult::Done;
}

uint32_t ShmPipeRingGet(const ShmPipeRing& ring, void* buffer, uint32_t size, bool& broken) {
    uint32_t r = 0;
    uint32_t w = 0;
    broken = !ShmPipeHeaderIsSound(ring, r, w);
    if (broken || r == w) {
        return 0;
    }
    const uint32_t c = ring.capacity;
    auto* dst = static_cast<uint8_t*>(buffer);
    uint32_t taken = 0;
    if (r < w) {
        taken = std::min(size, w - r);
        std::memcpy(dst, ring.data + r, taken);
    } else {
        taken = std::min(size, c - r);
        std::memcpy(dst, ring.data + r, taken);
        const uint32_t rest = std::min(size - taken, w);
        std::memcpy(dst + taken, ring.data, rest);
        taken += rest;
    }
    const uint32_t end = r + taken;
    Store(ring.header->readOffset, end >= c ? end - c : end);
    return taken;
}

std::string ShmPipeObjectName(const std::string& mailbox, const char* suffix) {
    static const std::string kGlobal = "Global\\";
    const size_t keep = mailbox.starts_with(kGlobal) ? kGlobal.size() : 0;
    std::string name = mailbox;
    std::replace_if(
        name.begin() + static_cast<std::ptrdiff_t>(keep), name.end(), [](char ch) { return ch == '.' || ch == '\\'; },
        '_');
    return (name + suffix).substr(0, MAX_PATH - 1);
}

ShmPipeHandle* ShmPipeCreate(LPCSTR name, DWORD openMode, DWORD, DWORD, DWORD outSize, DWORD inSize, DWORD,
                             LPSECURITY_ATTRIBUTES security) {
    const uint64_t capacity = uint64_t{std::max(outSize, inSize)} + 1;
    if (openMode == PIPE_ACCESS_DUPLEX || capacity > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ShmPipeHandle* pipe = NewHandle(name);
    if (pipe == nullptr) {
        return nullptr;
    }
    const std::string mailbox = name;
    bool reused = false;
    auto made = [&](HANDLE h) {
        reused |= h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
        return h;
    };
    pipe->mapping = made(CreateFileMappingA(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(capacity + kHeaderSize),
                                            ShmPipeObjectName(mailbox, kMapSuffix).c_str()));
    pipe->readyToWrite = made(CreateSemaphoreA(security, 0, 1, ShmPipeObjectName(mailbox, kReadyToWriteSuffix).c_str()));
    pipe->readyToRead = made(CreateSemaphoreA(security, 0, 1, ShmPipeObjectName(mailbox, kReadyToReadSuffix).c_str()));
    pipe->open = made(CreateSemaphoreA(security, 0, 1, ShmPipeObjectName(mailbox, kOpenSuffix).c_str()));
    pipe->close = made(CreateSemaphoreA(security, 0, 1, ShmPipeObjectName(mailbox, kCloseSuffix).c_str()));
    if (!pipe->mapping || !pipe->readyToWrite || !pipe->readyToRead || !pipe->open || !pipe->close) {
        return Failed(pipe, GetLastError());
    }
    // Objects left by someone else would let him read or forge every record.
    if (reused && !AllOwnedBy(pipe, SelfText())) {
        return Failed(pipe, ERROR_ACCESS_DENIED);
    }
    pipe->closeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!pipe->closeEvent || !MapRing(pipe, FILE_MAP_ALL_ACCESS, static_cast<uint32_t>(capacity))) {
        return Failed(pipe, GetLastError());
    }
    // Its last creator closed the mailbox and the peer, which still holds it, has yet to see that
    // end: taken over now, the peer would see it after this creator's first records and end the
    // new exchange with the old one. Made again once the peer has let go.
    if (reused && Load(pipe->header->magic) == kShmPipeClosedMagic) {
        return Failed(pipe, ERROR_BUSY);
    }
    ResetHeader(pipe->header, pipe->capacity);
    ReleaseSemaphore(pipe->open, 1, nullptr);
    pipe->access = FILE_MAP_ALL_ACCESS;
    pipe->creator = 1;
    pipe->magic = kShmPipeHandleMagic;
    return pipe;
}

ShmPipeHandle* ShmPipeOpen(LPCSTR name, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    ShmPipeHandle* pipe = NewHandle(name);
    if (pipe == nullptr) {
        return nullptr;
    }
    const std::string mailbox = name;
    pipe->mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, ShmPipeObjectName(mailbox, kMapSuffix).c_str());
    pipe->readyToWrite = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ShmPipeObjectName(mailbox, kReadyToWriteSuffix).c_str());
    pipe->readyToRead = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ShmPipeObjectName(mailbox, kReadyToReadSuffix).c_str());
    pipe->open = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ShmPipeObjectName(mailbox, kOpenSuffix).c_str());
    pipe->close = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ShmPipeObjectName(mailbox, kCloseSuffix).c_str());
    if (!pipe->mapping || !pipe->readyToWrite || !pipe->readyToRead || !pipe->open || !pipe->close) {
        return Failed(pipe, GetLastError());
    }
    // A set of objects of several makers is no one's mailbox.
    if (!AllOwnedBy(pipe, OwnerText(pipe->mapping))) {
        return Failed(pipe, ERROR_ACCESS_DENIED);
    }
    pipe->closeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!pipe->closeEvent) {
        return Failed(pipe, GetLastError());
    }
    // The capacity comes from the creator's header, checked against what the view holds.
    pipe->view = MapViewOfFile(pipe->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    auto* header = static_cast<ShmPipeHeader*>(pipe->view);
    const bool live = header && Load(header->magic) == kShmPipeMagic;
    const uint32_t capacity = live ? Load(header->capacity) : 0;
    if (pipe->view) {
        UnmapViewOfFile(pipe->view);
        pipe->view = nullptr;
    }
    if (!MapRing(pipe, FILE_MAP_ALL_ACCESS, capacity)) {
        return Failed(pipe, GetLastError());
    }
    pipe->access = (desiredAccess & GENERIC_WRITE) ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ;
    pipe->magic = kShmPipeHandleMagic;
    return pipe;
}

BOOL ShmPipeWaitOpen(LPCSTR name, DWORD timeoutMs) {
    const std::string object = ShmPipeObjectName(name ? name : "", kOpenSuffix);
    DWORD left = timeoutMs == 0 ? kWaitOpenDefaultMs : timeoutMs;
    for (;;) {
        if (HANDLE open = OpenSemaphoreA(SYNCHRONIZE, FALSE, object.c_str())) {
            CloseHandle(open);
            return TRUE;
        }
        Sleep(kWaitOpenStepMs);
        if (left < 2 * kWaitOpenStepMs) {
            return FALSE;
        }
        left -= kWaitOpenStepMs;
    }
}

BOOL ShmPipeWrite(ShmPipeHandle* pipe, const void* data, DWORD size, LPDWORD written, LPVOID) {
    if (pipe == nullptr || pipe->magic != kShmPipeHandleMagic) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (pipe->access != FILE_MAP_ALL_ACCESS) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (size > pipe->capacity - 1) {
        return Fail(ERROR_OUTOFMEMORY);
    }
    if (WaitForSingleObject(pipe->closeEvent, 0) == WAIT_OBJECT_0) {
        return Fail(ERROR_PIPE_NOT_CONNECTED);
    }
    if (written) {
        *written = 0;
    }
    if (size == 0) {
        return TRUE;
    }
    EnterCriticalSection(&pipe->writeLock);
    HANDLE set[3];
    const DWORD count = WaitSet(pipe, pipe->readyToWrite, set);
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        const ShmPipeRingResult put = ShmPipeRingPut(RingOf(pipe), data, size);
        if (put == ShmPipeRingResult::Done) {
            break;
        }
        if (put == ShmPipeRingResult::Broken) {
            // The reader spoilt the header: the creator starts the ring anew; this write is lost
            // to the caller, who tries it again.
            if (pipe->creator) {
                ResetHeader(pipe->header, pipe->capacity);
            }
            error = ERROR_PIPE_NOT_CONNECTED;
            break;
        }
        const int came = WaitAny(set, count);
        if (came == 1) {
            continue;
        }
        if (came == 2) {
            SetEvent(pipe->closeEvent);
        }
        error = came < 0 ? ERROR_INVALID_HANDLE : ERROR_PIPE_NOT_CONNECTED;
        break;
    }
    if (error == ERROR_SUCCESS) {
        ReleaseSemaphore(pipe->readyToRead, 1, nullptr);
        if (written) {
            *written = size;
        }
    }
    LeaveCriticalSection(&pipe->writeLock);
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL ShmPipeRead(ShmPipeHandle* pipe, void* buffer, DWORD size, LPDWORD read, LPVOID) {
    if (pipe == nullptr || pipe->magic != kShmPipeHandleMagic) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (read) {
        *read = 0;
    }
    if (WaitForSingleObject(pipe->closeEvent, 0) == WAIT_OBJECT_0) {
        return Fail(ERROR_PIPE_NOT_CONNECTED);
    }
    EnterCriticalSection(&pipe->readLock);
    HANDLE set[3];
    const DWORD count = WaitSet(pipe, pipe->readyToRead, set);
    DWORD error = ERROR_SUCCESS;
    // The ring is looked at before each wait: what a streaming writer put there since the last
    // read is taken without a wait, and a signal it left behind only costs a later read one
    // more look at an empty ring.
    for (;;) {
        bool broken = false;
        const uint32_t taken = ShmPipeRingGet(RingOf(pipe), buffer, size, broken);
        if (broken) {
            error = ERROR_PIPE_NOT_CONNECTED;
            break;
        }
        if (taken != 0) {
            ReleaseSemaphore(pipe->readyToWrite, 1, nullptr);
            if (read) {
                *read = taken;
            }
            break;
        }
        const int came = WaitAny(set, count);
        if (came != 1) {
            if (came == 2) {
                SetEvent(pipe->closeEvent);
            }
            error = came < 0 ? ERROR_INVALID_HANDLE : ERROR_PIPE_NOT_CONNECTED;
            break;
        }
    }
    LeaveCriticalSection(&pipe->readLock);
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL ShmPipeSpinForData(const ShmPipeHandle* pipe, DWORD microseconds) {
    if (pipe == nullptr || pipe->magic != kShmPipeHandleMagic) {
        return FALSE;
    }
    return SpinUntil([pipe] { return Load(pipe->header->writeOffset) != Load(pipe->header->readOffset); },
                     microseconds);
}

BOOL ShmPipeSpinForRoom(const ShmPipeHandle* pipe, DWORD size, DWORD microseconds) {
    if (pipe == nullptr || pipe->magic != kShmPipeHandleMagic) {
        return FALSE;
    }
    const ShmPipeRing ring = RingOf(pipe);
    return SpinUntil(
        [&ring, size] {
            uint32_t r = 0;
            uint32_t w = 0;
            // A spoilt header ends the spin: the write that follows reports it.
            return !ShmPipeHeaderIsSound(ring, r, w) || FreeBytes(r, w, ring.capacity) >= size;
        },
        microseconds);
}

void ShmPipeInterrupt(ShmPipeHandle* pipe) {
    if (pipe != nullptr && pipe->magic == kShmPipeHandleMagic) {
        SetEvent(pipe->closeEvent);
    }
}

BOOL ShmPipeClose(ShmPipeHandle* pipe) {
    if (pipe == nullptr || pipe->magic != kShmPipeHandleMagic) {
        return FALSE;
    }
    pipe->magic = 0;
    SetEvent(pipe->closeEvent);  // a read or write blocked in this process returns first
    EnterCriticalSection(&pipe->readLock);
    EnterCriticalSection(&pipe->writeLock);
    if (pipe->creator) {
        // A late opener must not take the mailbox for a live one while its objects go away;
        // the reader still takes what the ring holds.
        Store(pipe->header->magic, kShmPipeClosedMagic);
        ReleaseSemaphore(pipe->close, 1, nullptr);
    }
    LeaveCriticalSection(&pipe->writeLock);
    LeaveCriticalSection(&pipe->readLock);
    Release(pipe);
    return TRUE;
}

std::string ShmPipeOwner(const ShmPipeHandle* pipe) {
    return pipe != nullptr && pipe->magic == kShmPipeHandleMagic ? OwnerText(pipe->mapping) : std::string{};
}
