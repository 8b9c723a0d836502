#include "obex/ipc/IpcQueue.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "obex/ipc/IpcMessage.h"
#include "obex/ipc/IpcQueueLock.h"
#include "obex/ipc/IpcQueueSecurity.h"
#include "platform/base/byteorder.h"
#include "platform/base/yield_processor.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(IpcQueueHeader);
constexpr DWORD kBadHeader =
    2;  // what construction throws for an existing header that does not check
constexpr DWORD kAttachLockWaitMs = 2000;
// A side's lock is held for one message's copy; far longer means its holder is stopped.
constexpr DWORD kSideLockWaitMs = 2000;
// How long a reader that found nothing watches for the next entry before it sleeps: a few
// messages' time from a writer that is still writing.
constexpr int kDataSpins = 1024;

// Rounded up to 4, then kept below 0xFFFFFFE0 so that the header and the data fit in 32 bits.
uint32_t RoundedDataSize(DWORD requested) {
    uint64_t size = (uint64_t{requested} + 3) & ~uint64_t{3};
    while (size >= 0xFFFFFFE0) {
        size -= 4;
    }
    return static_cast<uint32_t>(size);
}

uint64_t MappingSize(uint32_t dataSize) {
    return IpcQueueControlOffset(kHeaderSize + dataSize) + sizeof(IpcQueueControl);
}

uint32_t PadOf(uint32_t length) {
    return (4 - length % 4) % 4;
}

uint32_t EntryWord(uint32_t length) {
    return length | PadOf(length) << 30;
}

uint32_t LengthOf(uint32_t word) {
    return word & kIpcQueueMaxLength;
}

uint32_t PadOfWord(uint32_t word) {
    return word >> 30;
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

template <typename Word>
std::atomic_ref<Word> Shared(Word& word) {
    return std::atomic_ref<Word>(word);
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
            return ::CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                        static_cast<DWORD>(MappingSize(dataSize) >> 32),
                                        static_cast<DWORD>(MappingSize(dataSize)),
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
// writes), the creator's for an existing one, provided that it and the control words lie within
// the view.
void CIpcQueue::AttachView(bool created, DWORD dataSize) {
    m_view =
        static_cast<BYTE*>(::MapViewOfFile(m_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (!m_view) {
        throw static_cast<DWORD>(::GetLastError());
    }
    if (created) {
        m_geometry = Geometry{kHeaderSize, kHeaderSize + dataSize, dataSize};
        m_control =
            reinterpret_cast<IpcQueueControl*>(m_view + IpcQueueControlOffset(m_geometry.dataEnd));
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
                      MappingSize(h.dataSize) <= region.RegionSize;
    if (h.magic != kIpcQueueMagic || h.reserved != 0 || !fits) {
        throw kBadHeader;
    }
    m_geometry = Geometry{h.dataStart, h.dataEnd, h.dataSize};
    m_control =
        reinterpret_cast<IpcQueueControl*>(m_view + IpcQueueControlOffset(m_geometry.dataEnd));
}

void CIpcQueue::Close() {
    if (m_view) {
        ::UnmapViewOfFile(m_view);
        m_view = nullptr;
        m_control = nullptr;
    }
    CloseIfOpen(m_mapping);
    CloseIfOpen(m_spaceEvent);
    CloseIfOpen(m_dataEvent);
    CloseIfOpen(m_lock);
}

// The queue's mutex, held while a process makes or opens the queue. An abandoned one is taken like
// any other: the header is checked by whatever comes next.
bool CIpcQueue::Lock(DWORD timeoutMs) {
    const DWORD result = ::WaitForSingleObject(m_lock, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void CIpcQueue::Unlock() {
    ::ReleaseMutex(m_lock);
}

// Takes a side's lock. One whose holder's process ended may leave half a message's change behind
// (an offset moved and the count not, or the other way round): with the other side's lock taken
// too the ring stands still, and its entries are counted again. When the other side's lock cannot
// be had, the ended holder keeps the lock, so that the next taker mends it.
bool CIpcQueue::LockSide(IpcLockWord& own, IpcLockWord& other) {
    IpcLockWord ended = 0;
    const IpcLockTaken taken = AcquireIpcLock(own, m_lockHolder, kSideLockWaitMs, &ended);
    if (taken != IpcLockTaken::FromAnEndedProcess) {
        return taken == IpcLockTaken::Yes;
    }
    if (AcquireIpcLock(other, m_lockHolder, kSideLockWaitMs) == IpcLockTaken::No) {
        Shared(own).store(ended, std::memory_order_release);
        return false;
    }
    Recount();
    ReleaseIpcLock(other);
    return true;
}

// The reader, holding its lock, takes the writers' too; mends the ring when their holder ended.
bool CIpcQueue::LockWritersToo() {
    const IpcLockTaken taken = AcquireIpcLock(m_control->writeLock, m_lockHolder, kSideLockWaitMs);
    if (taken == IpcLockTaken::FromAnEndedProcess) {
        Recount();
    }
    return taken != IpcLockTaken::No;
}

std::atomic_ref<uint32_t> CIpcQueue::Word(size_t offset) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(m_view + offset));
}

// The words that never change after the queue was made still say what they said then.
bool CIpcQueue::LayoutHolds() const {
    const Geometry& g = m_geometry;
    constexpr auto relaxed = std::memory_order_relaxed;
    return Word(offsetof(IpcQueueHeader, magic)).load(relaxed) == kIpcQueueMagic &&
           Word(offsetof(IpcQueueHeader, reserved)).load(relaxed) == 0 &&
           Word(offsetof(IpcQueueHeader, dataStart)).load(relaxed) == g.dataStart &&
           Word(offsetof(IpcQueueHeader, dataEnd)).load(relaxed) == g.dataEnd &&
           Word(offsetof(IpcQueueHeader, dataSize)).load(relaxed) == g.dataSize;
}

bool CIpcQueue::Inside(uint32_t offset) const {
    return offset % 4 == 0 && offset >= m_geometry.dataStart && offset <= m_geometry.dataEnd;
}

uint32_t CIpcQueue::Wrapped(uint32_t offset) const {
    return offset == m_geometry.dataEnd ? m_geometry.dataStart : offset;
}

// Where the entry of `length` bytes whose word is at `offset` ends. An entry that does not fit
// before data end has more bytes than fit there (offsets and entry sizes are multiples of 4), so
// its rest and padding continue at data start.
uint32_t CIpcQueue::After(uint32_t offset, uint32_t length) const {
    const uint32_t beforeEnd = m_geometry.dataEnd - offset - 4;
    return length <= beforeEnd ? offset + 4 + length + PadOf(length)
                               : m_geometry.dataStart + (length - beforeEnd) + PadOf(length);
}

// The bytes from the read offset to the write offset; equal offsets are an empty ring or, when it
// holds entries, a full one.
uint32_t CIpcQueue::Used(uint32_t write, uint32_t read, bool entries) const {
    if (write == read) {
        return entries ? m_geometry.dataSize : 0;
    }
    return write > read ? write - read : m_geometry.dataSize - (read - write);
}

// Whether the ring as read agrees with the layout and with itself: offsets on 4-byte boundaries
// inside the data area, a count that the used bytes can hold, and an oldest entry that leaves room
// for the entries after it (4 bytes each at least) or, as the last one, ends where the writer
// stands. A writer between moving its offset and counting its entry makes the ring look otherwise
// for a moment: the reader asks again holding the writers' lock before it believes it.
bool CIpcQueue::Consistent(const Ring& ring) const {
    if (!LayoutHolds() || !Inside(ring.write) || !Inside(ring.read)) {
        return false;
    }
    const uint32_t used = Used(ring.write, ring.read, ring.count != 0);
    if (ring.count > used / 4 || (ring.count == 0) != (used == 0)) {
        return false;
    }
    if (ring.count == 0) {
        return true;
    }
    const uint32_t fromRead = Used(ring.write, Wrapped(ring.read), true);
    const uint32_t length = LengthOf(ring.entry);
    const uint64_t entry = uint64_t{4} + length + PadOfWord(ring.entry);
    const uint64_t following = uint64_t{4} * (ring.count - 1);
    return PadOfWord(ring.entry) == PadOf(length) && entry + following <= fromRead &&
           (ring.count > 1 || entry == fromRead);
}

// The count first: a writer moves its offset before it counts its entry, so the offset read
// after a count includes at least the entries counted, written whole.
CIpcQueue::Ring CIpcQueue::LookForReading() const {
    Ring ring{};
    ring.count = Word(offsetof(IpcQueueHeader, count)).load(std::memory_order_seq_cst);
    ring.write = Word(offsetof(IpcQueueHeader, writeOffset)).load(std::memory_order_acquire);
    ring.read = Word(offsetof(IpcQueueHeader, readOffset)).load(std::memory_order_relaxed);
    if (ring.count != 0 && Inside(ring.read)) {
        ring.entry = Word(Wrapped(ring.read)).load(std::memory_order_relaxed);
    }
    return ring;
}

// Counts the entries from where the reader stands to the write offset; a ring whose entries do not
// lead there is reset. The reader's batch ends: what it took is gone from the ring, the rest is
// counted again. Both locks held.
void CIpcQueue::Recount() {
    Ring ring = LookForReading();
    const Batch batch = CurrentBatch();
    if (batch.left != 0) {
        ring.read = batch.read;
    }
    if (!LayoutHolds() || !Inside(ring.write) || !Inside(ring.read)) {
        ResetHeader();
        return;
    }
    // Equal offsets are an empty ring or a full one: the count, however far off, tells which.
    uint64_t used = Used(ring.write, ring.read, batch.left != 0 || ring.count != 0);
    uint32_t entries = 0;
    for (uint32_t r = ring.read; used > 0; ++entries) {
        r = Wrapped(r);
        const uint32_t word = Word(r).load(std::memory_order_relaxed);
        const uint64_t entry = uint64_t{4} + LengthOf(word) + PadOfWord(word);
        if (PadOfWord(word) != PadOf(LengthOf(word)) || entry > used) {
            ResetHeader();
            return;
        }
        used -= entry;
        r = After(r, LengthOf(word));
    }
    StoreBatch(Batch{});
    Word(offsetof(IpcQueueHeader, readOffset)).store(ring.read, std::memory_order_seq_cst);
    Word(offsetof(IpcQueueHeader, count)).store(entries, std::memory_order_seq_cst);
}

// The writer's and the reader's offsets at data start, nothing waiting. Memory of a mapping
// without a file is the same memory in every view: nothing needs flushing for others to see it.
void CIpcQueue::ResetHeader() {
    const Geometry& g = m_geometry;
    const IpcQueueHeader h{kIpcQueueMagic, 0, g.dataStart, g.dataEnd,
                           g.dataSize,     0, g.dataStart, g.dataStart};
    const auto* words = reinterpret_cast<const uint32_t*>(&h);
    for (size_t i = 0; i < sizeof h / 4; ++i) {
        Word(4 * i).store(words[i], std::memory_order_seq_cst);
    }
    StoreBatch(Batch{});
}

// Sets the event for a peer that said it sleeps on it. Its saying so and this look are both in
// the one order of all such steps, as are its last look at the ring and this side's change before
// this look: either it saw the change or this sees it waiting.
void CIpcQueue::Wake(uint32_t& waiters, HANDLE event) const {
    if (Shared(waiters).load(std::memory_order_seq_cst) != 0) {
        ::SetEvent(event);
    }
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
    if (!m_view || length > kIpcQueueMaxLength ||
        !LockSide(m_control->writeLock, m_control->readLock)) {
        return false;
    }
    const bool put = PutLocked(data, length);
    ReleaseIpcLock(m_control->writeLock);
    return put;
}

// The count first, then the read offset: the reader moves its offset before it uncounts its
// entry, so the free space reckoned is never more than there is. A count read in the middle of
// that, with equal offsets, reads as a full ring for a moment; the writer then looks again.
bool CIpcQueue::PutLocked(const BYTE* data, DWORD length) {
    const Geometry& g = m_geometry;
    const uint32_t count = Word(offsetof(IpcQueueHeader, count)).load(std::memory_order_seq_cst);
    const uint32_t read =
        Word(offsetof(IpcQueueHeader, readOffset)).load(std::memory_order_acquire);
    const uint32_t write =
        Word(offsetof(IpcQueueHeader, writeOffset)).load(std::memory_order_relaxed);
    if (!LayoutHolds() || !Inside(read) || !Inside(write)) {
        return false;
    }
    const uint64_t needed = uint64_t{4} + length + PadOf(length);
    if (needed > g.dataSize - Used(write, read, count != 0)) {
        return false;
    }
    const uint32_t w = Wrapped(write);
    Word(w).store(EntryWord(length), std::memory_order_relaxed);
    CopyIn(w + 4, data, length);
    Word(offsetof(IpcQueueHeader, writeOffset)).store(After(w, length), std::memory_order_release);
    Word(offsetof(IpcQueueHeader, count)).fetch_add(1, std::memory_order_seq_cst);
    Wake(m_control->dataWaiters, m_dataEvent);
    return true;
}

bool CIpcQueue::Get(CIpcMessage& message) {
    return m_view && Take(message) == Got::Valid;
}

CIpcQueue::Got CIpcQueue::Take(CIpcMessage& message) {
    if (!LockSide(m_control->readLock, m_control->writeLock)) {
        return Got::Nothing;
    }
    const Got got = TakeLocked(message);
    ReleaseIpcLock(m_control->readLock);
    return got;
}

// Goes on with the reader's batch, or starts one when it has nothing left. An entry that does not
// fit what the batch's look counted (the ring was written over since) ends the batch, and the next
// look judges the header.
CIpcQueue::Got CIpcQueue::TakeLocked(CIpcMessage& message) {
    Batch batch = CurrentBatch();
    if (batch.left == 0 && !StartBatch(batch)) {
        return Got::Nothing;
    }
    const uint32_t r = Wrapped(batch.read);
    const uint32_t word = Word(r).load(std::memory_order_relaxed);
    if (!NextEntryFits(batch, word)) {
        batch.left = 0;
        Publish(batch);
        return Got::Nothing;
    }
    const uint32_t length = LengthOf(word);
    BYTE* buffer = message.Allocate(length);
    if (!buffer) {
        Publish(batch);
        return Got::Nothing;  // left in place for a later read
    }
    CopyOut(r + 4, buffer, length);
    batch.read = After(r, length);
    batch.room -= 4 + length + PadOfWord(word);
    --batch.left;
    ++batch.taken;
    // Every consumed entry frees its space, whether it validates or not: a writer waiting for
    // space gets it at once.
    if (batch.left == 0 || Shared(m_control->spaceWaiters).load(std::memory_order_seq_cst) != 0) {
        Publish(batch);
    } else {
        StoreBatch(batch);
    }
    return message.Validate() ? Got::Valid : Got::Invalid;
}

// Looks at the header for entries: a ring that does not check is looked at again with the writers'
// lock held, and reset when it still does not. False when there is nothing to take.
bool CIpcQueue::StartBatch(Batch& batch) {
    Ring ring = LookForReading();
    if (!Consistent(ring)) {
        if (!LockWritersToo()) {
            return false;
        }
        ring = LookForReading();
        const bool consistent = Consistent(ring);
        if (!consistent) {
            ResetHeader();
        }
        ReleaseIpcLock(m_control->writeLock);
        if (!consistent) {
            Wake(m_control->spaceWaiters, m_spaceEvent);
            return false;
        }
    }
    if (ring.count == 0) {
        return false;
    }
    const uint32_t left = std::min<uint32_t>(ring.count, kIpcQueueReadBatch);
    const uint32_t after = 4 * (ring.count - left);  // fits: Consistent checked 4 bytes each
    batch = Batch{ring.read, Used(ring.write, Wrapped(ring.read), true) - after,
                  static_cast<uint16_t>(left), 0, left == ring.count};
    return true;
}

// The batch as the control block holds it; words no reader could have left there (another process
// wrote them) are no batch.
CIpcQueue::Batch CIpcQueue::CurrentBatch() const {
    const uint64_t word = Shared(m_control->batch).load(std::memory_order_relaxed);
    const Batch batch{static_cast<uint32_t>(word),
                      Shared(m_control->batchRoom).load(std::memory_order_relaxed),
                      static_cast<uint16_t>(word >> 32),
                      static_cast<uint16_t>(word >> 48 & 0x7FFF), (word >> 63) != 0};
    const bool holds = batch.left <= kIpcQueueReadBatch && batch.taken <= kIpcQueueReadBatch &&
                       Inside(batch.read) && batch.room <= m_geometry.dataSize;
    return holds ? batch : Batch{};
}

// Whether the entry whose word is `word` lies within the batch's room, with room left for the
// batch's other entries, 4 bytes each at least; the last of a whole batch fills its room.
bool CIpcQueue::NextEntryFits(const Batch& batch, uint32_t word) const {
    const uint32_t length = LengthOf(word);
    const uint64_t entry = uint64_t{4} + length + PadOfWord(word);
    const bool endsRight = !batch.whole || batch.left != 1 || entry == batch.room;
    return PadOfWord(word) == PadOf(length) && entry + 4 * (batch.left - 1) <= batch.room &&
           endsRight;
}

void CIpcQueue::StoreBatch(const Batch& batch) {
    Shared(m_control->batchRoom).store(batch.room, std::memory_order_relaxed);
    Shared(m_control->batch)
        .store(uint64_t{batch.read} | uint64_t{batch.left} << 32 | uint64_t{batch.taken} << 48 |
                   uint64_t{batch.whole} << 63,
               std::memory_order_relaxed);
}

// Gives the header the batch's read offset and uncounts what it took, the offset first (as
// PutLocked expects), and wakes a writer waiting for the space.
void CIpcQueue::Publish(Batch& batch) {
    if (batch.taken != 0) {
        Word(offsetof(IpcQueueHeader, readOffset)).store(batch.read, std::memory_order_release);
        Word(offsetof(IpcQueueHeader, count)).fetch_sub(batch.taken, std::memory_order_seq_cst);
        batch.taken = 0;
    }
    StoreBatch(batch);
    Wake(m_control->spaceWaiters, m_spaceEvent);
}

// A writer says it sleeps before it looks for space a last time; a reader that frees space after
// that look sees it waiting and sets the space event (Wake).
bool CIpcQueue::Write(const CIpcMessage& message, DWORD timeoutMs) {
    if (!m_view) {
        return false;
    }
    const BYTE* data = message.GetBuffer();
    const DWORD length = message.GetSize();
    DWORD remaining = timeoutMs;
    bool written = Put(data, length);
    while (!written && remaining > 0) {
        const DWORD noted = ::GetTickCount();
        Shared(m_control->spaceWaiters).fetch_add(1, std::memory_order_seq_cst);
        written = Put(data, length);
        const DWORD woke = written ? WAIT_OBJECT_0 : ::WaitForSingleObject(m_spaceEvent, remaining);
        Shared(m_control->spaceWaiters).fetch_sub(1, std::memory_order_seq_cst);
        if (written || woke != WAIT_OBJECT_0) {
            break;
        }
        written = Put(data, length);
        const DWORD elapsed =
            ::GetTickCount() - noted;  // modulo 2^32: right across the tick counter's wrap
        remaining = elapsed >= remaining ? 0 : remaining - elapsed;
    }
    return written;
}

// The reader says it sleeps before it looks a last time, as writers do for space. An event set
// for a message the last look took already wakes a later wait with nothing there: it waits again
// with the time left.
bool CIpcQueue::Read(CIpcMessage& message, DWORD timeoutMs, HANDLE wake) {
    if (!m_view) {
        return false;
    }
    DWORD remaining = timeoutMs;
    for (;;) {
        Got got = Take(message);
        if (got == Got::Invalid) {
            continue;
        }
        if (got == Got::Valid || remaining == 0) {
            return got == Got::Valid;
        }
        if (SpinForData()) {
            continue;
        }
        const DWORD noted = ::GetTickCount();
        Shared(m_control->dataWaiters).fetch_add(1, std::memory_order_seq_cst);
        got = Take(message);
        const HANDLE events[] = {m_dataEvent, wake};
        const DWORD woke = got != Got::Nothing
                               ? WAIT_OBJECT_0
                               : ::WaitForMultipleObjects(wake ? 2 : 1, events, FALSE, remaining);
        Shared(m_control->dataWaiters).fetch_sub(1, std::memory_order_seq_cst);
        if (got == Got::Valid || woke != WAIT_OBJECT_0) {
            return got == Got::Valid;
        }
        const DWORD elapsed = ::GetTickCount() - noted;
        remaining = elapsed >= remaining ? 0 : remaining - elapsed;
    }
}

// Watches the header a little while for a writer's next entry: one that comes meanwhile costs
// neither side a sleep and a wake-up. True when the write offset moved and entries are counted.
bool CIpcQueue::SpinForData() const {
    const auto write = Word(offsetof(IpcQueueHeader, writeOffset));
    const auto count = Word(offsetof(IpcQueueHeader, count));
    const uint32_t before = write.load(std::memory_order_relaxed);
    for (int i = 0; i < kDataSpins; ++i) {
        if (write.load(std::memory_order_relaxed) != before &&
            count.load(std::memory_order_relaxed) != 0) {
            return true;
        }
        YieldProcessor();
    }
    return false;
}

// The header's count less what the reader took and has not yet uncounted there.
DWORD CIpcQueue::GetCount() {
    if (!m_view || !LayoutHolds()) {
        return 0;
    }
    const uint32_t count = Word(offsetof(IpcQueueHeader, count)).load(std::memory_order_acquire);
    const uint32_t taken = CurrentBatch().taken;
    return count > taken ? count - taken : 0;
}
