#include "obex/ipc/IpcQueue.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "obex/ipc/IpcMessage.h"
#include "obex/ipc/IpcQueueSecurity.h"
#include "platform/base/byteorder.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(IpcQueueHeader);
constexpr DWORD kBadHeader =
    2;  // what construction throws for an existing header that does not check
constexpr DWORD kAttachLockWaitMs = 2000;
constexpr DWORD kCountLockWaitMs = 500;

// Rounded up to 4, then kept below 0xFFFFFFE0 so that the header and the data fit in 32 bits.
uint32_t RoundedDataSize(DWORD requested) {
    uint64_t size = (uint64_t{requested} + 3) & ~uint64_t{3};
    while (size >= 0xFFFFFFE0) {
        size -= 4;
    }
    return static_cast<uint32_t>(size);
}

uint32_t PadOf(uint32_t length) {
    return (4 - length % 4) % 4;
}

uint32_t EntryWord(uint32_t length) {
    return length | PadOf(length) << 30;
}

void CloseIfOpen(HANDLE& h) {
    if (h) {
        ::CloseHandle(h);
        h = nullptr;
    }
}

HANDLE CheckedHandle(HANDLE h) {
    if (!h) {
        throw static_cast<DWORD>(::GetLastError());
    }
    return h;
}

}  // namespace

CIpcQueue::CIpcQueue(LPCSTR name, DWORD size, IpcQueueAccess access, IpcQueueOpen open) {
    try {
        if (open == IpcQueueOpen::Existing) {
            AttachExisting(name);
        } else {
            Attach(name, size, access);
        }
    } catch (DWORD) {
        Close();
        throw;
    }
}

CIpcQueue::~CIpcQueue() {
    Close();
}

void CIpcQueue::Attach(LPCSTR name, DWORD size, IpcQueueAccess access) {
    CIpcQueueSecurity security(access);
    const std::string n = name;
    m_lock = CheckedHandle(::CreateMutexA(security.Attributes(), FALSE, n.c_str()));
    m_dataEvent =
        CheckedHandle(::CreateEventA(security.Attributes(), FALSE, FALSE, (n + "#in").c_str()));
    m_spaceEvent =
        CheckedHandle(::CreateEventA(security.Attributes(), FALSE, FALSE, (n + "#out").c_str()));
    const uint32_t dataSize = RoundedDataSize(size);
    AttachMapping(
        [&] {
            return ::CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(),
                                        PAGE_READWRITE, 0, kHeaderSize + dataSize,
                                        (n + "#map").c_str());
        },
        dataSize);
}

void CIpcQueue::AttachExisting(LPCSTR name) {
    const std::string n = name;
    m_lock = CheckedHandle(::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, n.c_str()));
    m_dataEvent = CheckedHandle(::OpenEventA(EVENT_ALL_ACCESS, FALSE, (n + "#in").c_str()));
    m_spaceEvent = CheckedHandle(::OpenEventA(EVENT_ALL_ACCESS, FALSE, (n + "#out").c_str()));
    AttachMapping(
        [&] {
            const HANDLE mapping =
                ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, (n + "#map").c_str());
            ::SetLastError(mapping ? ERROR_ALREADY_EXISTS : ::GetLastError());
            return mapping;
        },
        0);
}

template <class MakeMapping>
void CIpcQueue::AttachMapping(MakeMapping map, DWORD dataSize) {
    if (!Lock(kAttachLockWaitMs)) {
        throw static_cast<DWORD>(WAIT_TIMEOUT);  // a holder that never lets go
    }
    try {
        m_mapping = CheckedHandle(map());
        AttachView(::GetLastError() != ERROR_ALREADY_EXISTS, dataSize);
    } catch (DWORD) {
        Unlock();
        throw;
    }
    Unlock();
}

// Maps the whole mapping and settles the geometry: its own for a new queue (whose header it
// writes), the creator's for an existing one, provided that it lies within the view.
void CIpcQueue::AttachView(bool created, DWORD dataSize) {
    m_view =
        static_cast<BYTE*>(::MapViewOfFile(m_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (!m_view) {
        throw static_cast<DWORD>(::GetLastError());
    }
    if (created) {
        m_geometry = Geometry{kHeaderSize, kHeaderSize + dataSize, dataSize};
        ResetHeader();
        return;
    }
    MEMORY_BASIC_INFORMATION region{};
    if (!::VirtualQuery(m_view, &region, sizeof region)) {
        throw static_cast<DWORD>(::GetLastError());
    }
    IpcQueueHeader h;
    std::memcpy(&h, m_view, sizeof h);
    const bool fits = h.dataStart == kHeaderSize && h.dataSize % 4 == 0 && h.dataSize > 0 &&
                      uint64_t{h.dataStart} + h.dataSize == h.dataEnd &&
                      h.dataEnd <= region.RegionSize;
    if (h.magic != kIpcQueueMagic || h.reserved != 0 || !fits) {
        throw kBadHeader;
    }
    m_geometry = Geometry{h.dataStart, h.dataEnd, h.dataSize};
}

void CIpcQueue::Close() {
    if (m_view) {
        ::UnmapViewOfFile(m_view);
        m_view = nullptr;
    }
    CloseIfOpen(m_mapping);
    CloseIfOpen(m_spaceEvent);
    CloseIfOpen(m_dataEvent);
    CloseIfOpen(m_lock);
}

// An abandoned lock is taken like any other: the header is checked by whatever comes next.
bool CIpcQueue::Lock(DWORD timeoutMs) {
    const DWORD result = ::WaitForSingleObject(m_lock, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void CIpcQueue::Unlock() {
    ::ReleaseMutex(m_lock);
}

// The header as it stands, when it agrees with the geometry and with itself: offsets on 4-byte
// boundaries inside the data area, and a count that the used bytes can hold.
bool CIpcQueue::ReadHeader(IpcQueueHeader& h) const {
    std::memcpy(&h, m_view, sizeof h);
    const Geometry& g = m_geometry;
    auto inside = [&g](uint32_t offset) {
        return offset % 4 == 0 && offset >= g.dataStart && offset <= g.dataEnd;
    };
    if (h.magic != kIpcQueueMagic || h.reserved != 0 || h.dataStart != g.dataStart ||
        h.dataEnd != g.dataEnd || h.dataSize != g.dataSize || !inside(h.writeOffset) ||
        !inside(h.readOffset)) {
        return false;
    }
    uint32_t used;
    if (h.writeOffset == h.readOffset) {
        used = h.count == 0 ? 0 : g.dataSize;
    } else if (h.writeOffset > h.readOffset) {
        used = h.writeOffset - h.readOffset;
    } else {
        used = g.dataSize - (h.readOffset - h.writeOffset);
    }
    return h.count <= used / 4 && (h.count == 0) == (used == 0);
}

void CIpcQueue::WriteHeader(const IpcQueueHeader& h) {
    std::memcpy(m_view, &h, sizeof h);
}

void CIpcQueue::ResetHeader() {
    const Geometry& g = m_geometry;
    WriteHeader(IpcQueueHeader{kIpcQueueMagic, 0, g.dataStart, g.dataEnd, g.dataSize, 0,
                               g.dataStart, g.dataStart});
    ::FlushViewOfFile(m_view, kHeaderSize);
}

// Copies into the ring from offset, continuing at data start for what does not fit before data
// end; CopyOut the other way.
void CIpcQueue::CopyIn(uint32_t offset, const BYTE* data, uint32_t length) {
    const uint32_t first = std::min(length, m_geometry.dataEnd - offset);
    std::memcpy(m_view + offset, data, first);
    std::memcpy(m_view + m_geometry.dataStart, data + first, length - first);
}

void CIpcQueue::CopyOut(uint32_t offset, BYTE* data, uint32_t length) const {
    const uint32_t first = std::min(length, m_geometry.dataEnd - offset);
    std::memcpy(data, m_view + offset, first);
    std::memcpy(data + first, m_view + m_geometry.dataStart, length - first);
}

bool CIpcQueue::Put(const BYTE* data, DWORD length) {
    IpcQueueHeader h;
    if (!m_view || length > kIpcQueueMaxLength || !ReadHeader(h)) {
        return false;
    }
    const Geometry& g = m_geometry;
    const uint64_t needed = uint64_t{4} + length + PadOf(length);
    uint32_t free;
    if (h.writeOffset == h.readOffset) {
        free = h.count == 0 ? g.dataSize : 0;
    } else if (h.writeOffset > h.readOffset) {
        free = g.dataSize - (h.writeOffset - h.readOffset);
    } else {
        free = h.readOffset - h.writeOffset;
    }
    if (needed > free) {
        return false;
    }
    const uint32_t w = h.writeOffset == g.dataEnd ? g.dataStart : h.writeOffset;
    zeq::WriteLe32(m_view + w, EntryWord(length));
    CopyIn(w + 4, data, length);
    // An entry that does not fit before data end has more bytes than fit there (offsets and
    // entry sizes are multiples of 4), so its rest and padding continue at data start.
    const uint32_t beforeEnd = g.dataEnd - w - 4;
    h.writeOffset = w + needed <= g.dataEnd ? static_cast<uint32_t>(w + needed)
                                            : g.dataStart + (length - beforeEnd) + PadOf(length);
    ++h.count;
    WriteHeader(h);
    ::FlushViewOfFile(m_view, kHeaderSize + g.dataSize);
    ::SetEvent(m_dataEvent);
    return true;
}

bool CIpcQueue::Get(CIpcMessage& message) {
    IpcQueueHeader h;
    if (!m_view) {
        return false;
    }
    if (!ReadHeader(h)) {
        ResetHeader();
        ::SetEvent(m_spaceEvent);
        return false;
    }
    if (h.count == 0) {
        return false;
    }
    const Geometry& g = m_geometry;
    const uint32_t r = h.readOffset == g.dataEnd ? g.dataStart : h.readOffset;
    const uint32_t word = zeq::ReadLe32(m_view + r);
    const uint32_t length = word & kIpcQueueMaxLength;
    const uint32_t pad = word >> 30;
    const uint32_t used = h.writeOffset > r ? h.writeOffset - r : g.dataSize - (r - h.writeOffset);
    // The entry must leave room for the entries after it (4 bytes each at least), and the last
    // one must end where the writer stands.
    const uint64_t entry = uint64_t{4} + length + pad;
    const uint64_t after = uint64_t{4} * (h.count - 1);
    if (pad != PadOf(length) || entry + after > used || (h.count == 1 && entry != used)) {
        ResetHeader();  // an entry that runs past what was written
        ::SetEvent(m_spaceEvent);
        return false;
    }
    BYTE* buffer = message.Allocate(length);
    if (!buffer) {
        return false;  // left in place for a later read
    }
    CopyOut(r + 4, buffer, length);
    const uint32_t beforeEnd = g.dataEnd - r - 4;
    h.readOffset =
        length <= beforeEnd ? r + 4 + length + pad : g.dataStart + (length - beforeEnd) + pad;
    --h.count;
    WriteHeader(h);
    ::FlushViewOfFile(m_view, kHeaderSize);
    // The entry is consumed whether it validates or not: either way its space is free again.
    ::SetEvent(m_spaceEvent);
    return message.Validate();
}

bool CIpcQueue::Write(const CIpcMessage& message, DWORD timeoutMs) {
    if (!m_view || !Lock(timeoutMs)) {
        return false;
    }
    DWORD remaining = timeoutMs;
    bool written = Put(message.GetBuffer(), message.GetSize());
    while (!written && remaining > 0) {
        const DWORD noted = ::GetTickCount();
        Unlock();
        if (::WaitForSingleObject(m_spaceEvent, remaining) != WAIT_OBJECT_0 || !Lock(remaining)) {
            return false;
        }
        written = Put(message.GetBuffer(), message.GetSize());
        const DWORD elapsed =
            ::GetTickCount() - noted;  // modulo 2^32: right across the tick counter's wrap
        remaining = elapsed >= remaining ? 0 : remaining - elapsed;
    }
    Unlock();
    return written;
}

bool CIpcQueue::Read(CIpcMessage& message, DWORD timeoutMs, HANDLE wake) {
    if (!m_view || !Lock(timeoutMs)) {
        return false;
    }
    bool got = Get(message);
    Unlock();
    if (got) {
        return true;
    }
    const HANDLE events[] = {m_dataEvent, wake};
    if (::WaitForMultipleObjects(wake ? 2 : 1, events, FALSE, timeoutMs) != WAIT_OBJECT_0 ||
        !Lock(timeoutMs)) {
        return false;
    }
    got = Get(message);
    Unlock();
    return got;
}

DWORD CIpcQueue::GetCount() {
    if (!m_view || !Lock(kCountLockWaitMs)) {
        return 0;
    }
    IpcQueueHeader h;
    const DWORD count = ReadHeader(h) ? h.count : 0;
    Unlock();
    return count;
}
