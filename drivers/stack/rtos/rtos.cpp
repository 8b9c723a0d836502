// The stack's real-time OS layer.
#include "drivers/stack/rtos/rtos.h"

#include <atomic>

#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("rtos");

VOID CopyName(PCHAR name, PCSTR text) {
    Os_StrNCopy(name, text != nullptr ? text : "", kOsNameLength);
}

ULONGLONG RoundUp4(ULONGLONG value) {
    return (value + 3) & ~ULONGLONG{3};
}

bool IsWaitOrder(ULONG option) {
    return option == kOsWaitFifo || option == kOsWaitPriority;
}

// Sets the tag under the stack lock, so that an object becomes valid together with its fields.
template <typename Object>
int Publish(Object* object, ULONG tag) {
    CStackLockScope lock;
    object->magic = tag;
    return kOsOk;
}

// Clears the tag of a live object: kOsOk, or notMine for null or another tag.
template <typename Object>
int Withdraw(Object* object, ULONG tag, int notMine) {
    CStackLockScope lock;
    if (object == nullptr || object->magic != tag) {
        return notMine;
    }
    object->magic = 0;
    return kOsOk;
}

// ---- partition pools
//
// Each block is preceded by an 8-byte header: the link word (while the block is free: the handle
// of the next free block's header, or the pool's own handle for the last one; 0 while the block
// is handed out) and the owner word (the pool's handle). A free block's header has a handle only
// while it is free, so a block that is freed twice, or whose pool is gone, is refused.

constexpr ULONG kBlockHeaderSize = 8;

ULONG LinkOf(const UCHAR* header) {
    return zeq::ReadLe32(header);
}

ULONG OwnerOf(const UCHAR* header) {
    return zeq::ReadLe32(header + 4);
}

VOID SetLink(PUCHAR header, ULONG link) {
    zeq::WriteLe32(header, link);
}

bool IsPool(const OsPartitionPool* pool) {
    return pool != nullptr && pool->magic == kOsTagPartition;
}

// Puts a header at the front of the free list: FALSE when the handle table is full.
bool PushFree(OsPartitionPool* pool, PUCHAR header) {
    const ULONG handle = zeq::RegisterAddress(header);
    if (handle == 0) {
        return false;
    }
    SetLink(header, pool->freeCount != 0 ? pool->freeHead : pool->handle);
    pool->freeHead = handle;
    ++pool->freeCount;
    return true;
}

PUCHAR PopFree(OsPartitionPool* pool) {
    const ULONG handle = pool->freeHead;
    auto* header = static_cast<PUCHAR>(zeq::ResolveHandle(handle));
    zeq::ReleaseHandle(handle);
    const ULONG next = LinkOf(header);
    pool->freeHead = next != pool->handle ? next : 0;
    --pool->freeCount;
    SetLink(header, 0);
    return header;
}

VOID ReleaseFreeList(OsPartitionPool* pool) {
    while (pool->freeCount != 0) {
        PopFree(pool);
    }
    zeq::ReleaseHandle(pool->handle);
    pool->handle = 0;
}

// Carves the memory in strides; the last block carved ends up first in the free list.
bool CarveBlocks(OsPartitionPool* pool, ULONG stride) {
    for (ULONG offset = 0; pool->memorySize - offset >= stride; offset += stride) {
        PUCHAR header = pool->memory + offset;
        zeq::WriteLe32(header + 4, pool->handle);
        if (!PushFree(pool, header)) {
            return false;
        }
    }
    return true;
}

// ---- rings (queues and pipes)
//
// Worked in bytes. A message of n units takes its footprint: the length word of a variable-size
// message, the n units, and in a variable-size pipe the padding to a multiple of 4.

template <typename Element>
struct RingKind;

template <>
struct RingKind<ULONG> {
    static constexpr ULONG kTag = kOsTagQueue;
    static constexpr int kNotMine = kOsNotQueue, kEmpty = kOsQueueEmpty, kFull = kOsQueueFull;
    static constexpr bool kPadded = false;
};

template <>
struct RingKind<UCHAR> {
    static constexpr ULONG kTag = kOsTagPipe;
    static constexpr int kNotMine = kOsNotPipe, kEmpty = kOsPipeEmpty, kFull = kOsPipeFull;
    static constexpr bool kPadded = true;
};

constexpr ULONG kLengthWord = 4;

template <typename Element>
ULONGLONG Footprint(bool variable, ULONGLONG units) {
    const ULONGLONG bytes = units * sizeof(Element);
    if (!variable) {
        return bytes;
    }
    return kLengthWord + (RingKind<Element>::kPadded ? RoundUp4(bytes) : bytes);
}

// Footprint in the object's units.
template <typename Element>
ULONGLONG FootprintUnits(const OsRing<Element>* ring, ULONG units) {
    return Footprint<Element>(ring->fixedSize == 0, units) / sizeof(Element);
}

template <typename Element>
PUCHAR Bytes(Element* at) {
    return reinterpret_cast<PUCHAR>(at);
}

template <typename Element>
PUCHAR Advance(const OsRing<Element>* ring, PUCHAR at, ULONG bytes) {
    const ULONG toEnd = static_cast<ULONG>(Bytes(ring->ringEnd) - at);
    return bytes < toEnd ? at + bytes : Bytes(ring->ringStart) + (bytes - toEnd);
}

template <typename Element>
PUCHAR Retreat(const OsRing<Element>* ring, PUCHAR at, ULONG bytes) {
    const ULONG fromStart = static_cast<ULONG>(at - Bytes(ring->ringStart));
    return bytes <= fromStart ? at - bytes : Bytes(ring->ringEnd) - (bytes - fromStart);
}

// Copies into the ring at `at`, continuing at the ring start; answers the place behind it.
template <typename Element>
PUCHAR PutBytes(const OsRing<Element>* ring, PUCHAR at, const VOID* source, ULONG bytes) {
    const ULONG toEnd = static_cast<ULONG>(Bytes(ring->ringEnd) - at);
    const ULONG first = bytes < toEnd ? bytes : toEnd;
    CopyBytes(at, source, first);
    CopyBytes(Bytes(ring->ringStart), static_cast<const UCHAR*>(source) + first, bytes - first);
    return Advance(ring, at, bytes);
}

template <typename Element>
PUCHAR GetBytes(const OsRing<Element>* ring, PUCHAR at, PVOID destination, ULONG bytes) {
    const ULONG toEnd = static_cast<ULONG>(Bytes(ring->ringEnd) - at);
    const ULONG first = bytes < toEnd ? bytes : toEnd;
    CopyBytes(destination, at, first);
    CopyBytes(static_cast<PUCHAR>(destination) + first, Bytes(ring->ringStart), bytes - first);
    return Advance(ring, at, bytes);
}

// The count is also read without the stack lock (an empty ring, ReceiveFromRing); changed under it.
template <typename Element>
void SetCount(OsRing<Element>* ring, ULONG count) {
    std::atomic_ref(ring->count).store(count, std::memory_order_release);
}

// Writes one message record at `start`; answers the place behind it (and its padding).
template <typename Element>
PUCHAR PutRecord(OsRing<Element>* ring, PUCHAR start, const VOID* message, ULONG units) {
    PUCHAR at = start;
    if (ring->fixedSize == 0) {
        UCHAR length[kLengthWord];
        zeq::WriteLe32(length, units);
        at = PutBytes(ring, at, length, kLengthWord);
    }
    PutBytes(ring, at, message, units * sizeof(Element));
    const ULONG footprint = static_cast<ULONG>(FootprintUnits(ring, units));
    SetCount(ring, ring->count + 1);
    ring->freeSpace -= footprint;
    return Advance(ring, start, footprint * sizeof(Element));
}

// The units of the oldest message.
template <typename Element>
ULONG OldestUnits(const OsRing<Element>* ring) {
    if (ring->fixedSize != 0) {
        return ring->messageSize;
    }
    UCHAR length[kLengthWord];
    GetBytes(ring, Bytes(ring->read), length, kLengthWord);
    return zeq::ReadLe32(length);
}

template <typename Element>
int CheckTransfer(const OsRing<Element>* ring, const VOID* pointer, ULONG units, ULONG wait) {
    if (ring == nullptr || ring->magic != RingKind<Element>::kTag) {
        return RingKind<Element>::kNotMine;
    }
    if (pointer == nullptr) {
        return kOsBadPointer;
    }
    if (units == 0 ||
        (ring->fixedSize != 0 ? units != ring->messageSize : units > ring->messageSize)) {
        return kOsBadSize;
    }
    return wait != 0 ? kOsBadWait : kOsOk;
}

template <typename Element>
ULONG UsableUnits(bool variable, ULONG capacity, ULONG messageSize) {
    if (!variable) {
        return messageSize * (capacity / messageSize);
    }
    return RingKind<Element>::kPadded ? capacity & ~ULONG{3} : capacity;
}

template <typename Element>
int CreateRing(OsRing<Element>* ring, PCSTR name, Element* storage, ULONG capacity,
               ULONG messageType, ULONG messageSize, ULONG waitOrder) {
    using Kind = RingKind<Element>;
    if (ring == nullptr || ring->magic == Kind::kTag) {
        return Kind::kNotMine;
    }
    if (storage == nullptr) {
        return kOsNoMemory;
    }
    const bool variable = messageType == kOsVariableSize;
    if (capacity == 0 || messageSize == 0 ||
        capacity < Footprint<Element>(variable, messageSize) / sizeof(Element)) {
        return kOsBadSize;
    }
    if (messageType != kOsFixedSize && !variable) {
        return kOsBadMessageType;
    }
    if (!IsWaitOrder(waitOrder)) {
        return kOsBadWait;
    }
    const ULONG usable = UsableUnits<Element>(variable, capacity, messageSize);
    CopyName(ring->name, name);
    ring->fixedSize = variable ? 0 : 1;
    ring->capacity = capacity;
    SetCount(ring, 0);
    ring->messageSize = messageSize;
    ring->freeSpace = usable;
    ring->ringStart = ring->read = ring->write = storage;
    ring->ringEnd = storage + usable;
    return Publish(ring, Kind::kTag);
}

template <typename Element>
int DeleteRing(OsRing<Element>* ring) {
    return Withdraw(ring, RingKind<Element>::kTag, RingKind<Element>::kNotMine);
}

template <typename Element>
int SendToRing(OsRing<Element>* ring, const VOID* message, ULONG units, ULONG wait, bool front) {
    CStackLockScope lock;
    if (const int check = CheckTransfer(ring, message, units, wait); check != kOsOk) {
        return check;
    }
    const ULONGLONG needed = FootprintUnits(ring, units);
    if (ring->freeSpace < needed) {
        ZEQ_TRACE(kTag, "%.8s full: %u of %u units free", ring->name, ring->freeSpace,
                  static_cast<ULONG>(needed));
        return RingKind<Element>::kFull;
    }
    if (front) {
        PUCHAR at = Retreat(ring, Bytes(ring->read), static_cast<ULONG>(needed) * sizeof(Element));
        ring->read = reinterpret_cast<Element*>(at);
        PutRecord(ring, at, message, units);
    } else {
        ring->write =
            reinterpret_cast<Element*>(PutRecord(ring, Bytes(ring->write), message, units));
    }
    return kOsOk;
}

template <typename Element>
int ReceiveFromRing(OsRing<Element>* ring, PVOID buffer, ULONG units, PULONG actual, ULONG wait) {
    // The scheduler polls many empty queues per packet: an empty ring is told without the stack
    // lock. A message sent meanwhile is taken on the next pass (its sender wakes the stack thread).
    if (CheckTransfer(ring, buffer, units, wait) == kOsOk && actual != nullptr &&
        std::atomic_ref(ring->count).load(std::memory_order_acquire) == 0) {
        return RingKind<Element>::kEmpty;
    }
    CStackLockScope lock;
    if (const int check = CheckTransfer(ring, buffer, units, wait); check != kOsOk) {
        return check;
    }
    if (actual == nullptr) {
        return kOsBadPointer;
    }
    if (ring->count == 0) {
        return RingKind<Element>::kEmpty;
    }
    const ULONG held = OldestUnits(ring);
    if (held > units) {
        // The caller's buffer cannot take it: the message stays for a caller that can.
        ZEQ_TRACE(kTag, "%.8s: message of %u units refused for a buffer of %u", ring->name, held,
                  units);
        return kOsBadSize;
    }
    const ULONG footprint = static_cast<ULONG>(FootprintUnits(ring, held)) * sizeof(Element);
    PUCHAR at = Bytes(ring->read);
    if (ring->fixedSize == 0) {
        at = Advance(ring, at, kLengthWord);
    }
    GetBytes(ring, at, buffer, held * sizeof(Element));
    ring->read = reinterpret_cast<Element*>(Advance(ring, Bytes(ring->read), footprint));
    SetCount(ring, ring->count - 1);
    ring->freeSpace += footprint / sizeof(Element);
    *actual = held;
    return kOsOk;
}

// ---- event groups

bool IsEventGroup(const OsEventGroup* group) {
    return group != nullptr && group->magic == kOsTagEventGroup;
}

}  // namespace

// ---- strings

PCHAR Os_StrNCopy(PCHAR destination, PCSTR source, ULONG length) {
    ULONG i = 0;
    for (; i < length && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    for (; i < length; ++i) {
        destination[i] = '\0';
    }
    return destination;
}

int Os_AtoI(PCSTR text) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    ULONG value = 0;  // wraps as the 32-bit original did on overlong digit strings
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<ULONG>(*text - '0');
    }
    return static_cast<int>(negative ? 0u - value : value);
}

int Os_StrNCmp(PCSTR a, PCSTR b, ULONG length) {
    for (ULONG i = 0; i < length; ++i) {
        const auto x = static_cast<UCHAR>(a[i]);
        const auto y = static_cast<UCHAR>(b[i]);
        if (x != y) {
            return x - y;
        }
        if (x == 0) {
            break;
        }
    }
    return 0;
}

// ---- partition pools

int Os_CreatePartitionPool(OsPartitionPool* pool, PCSTR name, PVOID memory, ULONG memorySize,
                           ULONG blockSize, ULONG waitOrder) {
    if (pool == nullptr || pool->magic == kOsTagPartition) {
        return kOsNotPartition;
    }
    if (memory == nullptr) {
        return kOsNoMemory;
    }
    const ULONGLONG stride = RoundUp4(blockSize) + kBlockHeaderSize;
    if (RoundUp4(blockSize) == 0 || memorySize < stride) {
        return kOsBadSize;
    }
    if (!IsWaitOrder(waitOrder)) {
        return kOsBadWait;
    }
    CopyName(pool->name, name);
    pool->memory = static_cast<PUCHAR>(memory);
    pool->memorySize = memorySize;
    pool->blockSize = blockSize;
    pool->waitOrder = static_cast<UCHAR>(waitOrder);
    pool->freeCount = 0;
    pool->freeHead = 0;
    pool->handle = zeq::RegisterAddress(pool);
    if (pool->handle == 0 || !CarveBlocks(pool, static_cast<ULONG>(stride))) {
        ReleaseFreeList(pool);
        return kOsNoMemory;
    }
    return Publish(pool, kOsTagPartition);
}

int Os_DeletePartitionPool(OsPartitionPool* pool) {
    CStackLockScope lock;
    const int result = Withdraw(pool, kOsTagPartition, kOsNotPartition);
    if (result == kOsOk) {
        ReleaseFreeList(pool);
    }
    return result;
}

int Os_AllocatePartition(OsPartitionPool* pool, PVOID* block, ULONG wait) {
    CStackLockScope lock;
    if (!IsPool(pool)) {
        return kOsNotPartition;
    }
    if (block == nullptr) {
        return kOsBadPointer;
    }
    if (wait != 0) {
        return kOsBadWait;
    }
    if (pool->freeCount == 0) {
        ZEQ_TRACE(kTag, "%.8s: no free block", pool->name);
        return kOsNoBlock;
    }
    *block = PopFree(pool) + kBlockHeaderSize;
    return kOsOk;
}

int Os_DeallocatePartition(PVOID block) {
    if (block == nullptr) {
        return kOsBadPointer;
    }
    PUCHAR header = static_cast<PUCHAR>(block) - kBlockHeaderSize;
    CStackLockScope lock;
    auto* pool = static_cast<OsPartitionPool*>(zeq::ResolveHandle(OwnerOf(header)));
    if (!IsPool(pool) || LinkOf(header) != 0) {
        ZEQ_TRACE(kTag, "block %p refused: not handed out by a live pool", block);
        return kOsBadPointer;
    }
    return PushFree(pool, header) ? kOsOk : kOsNoMemory;
}

// ---- queues

int Os_CreateQueue(OsQueue* queue, PCSTR name, ULONG* ring, ULONG capacity, ULONG messageType,
                   ULONG messageSize, ULONG waitOrder) {
    return CreateRing(queue, name, ring, capacity, messageType, messageSize, waitOrder);
}

int Os_DeleteQueue(OsQueue* queue) {
    return DeleteRing(queue);
}

int Os_SendToQueue(OsQueue* queue, const VOID* message, ULONG size, ULONG wait) {
    return SendToRing(queue, message, size, wait, false);
}

int Os_SendToFrontOfQueue(OsQueue* queue, const VOID* message, ULONG size, ULONG wait) {
    return SendToRing(queue, message, size, wait, true);
}

int Os_ReceiveFromQueue(OsQueue* queue, PVOID buffer, ULONG size, PULONG actual, ULONG wait) {
    return ReceiveFromRing(queue, buffer, size, actual, wait);
}

int Os_ResetQueue(OsQueue* queue) {
    CStackLockScope lock;
    if (queue == nullptr || queue->magic != kOsTagQueue) {
        return kOsNotQueue;
    }
    SetCount(queue, 0);
    queue->freeSpace = static_cast<ULONG>(queue->ringEnd - queue->ringStart);
    queue->read = queue->write = queue->ringStart;
    return kOsOk;
}

// ---- pipes

int Os_CreatePipe(OsPipe* pipe, PCSTR name, PUCHAR ring, ULONG capacity, ULONG messageType,
                  ULONG messageSize, ULONG waitOrder) {
    return CreateRing(pipe, name, ring, capacity, messageType, messageSize, waitOrder);
}

int Os_DeletePipe(OsPipe* pipe) {
    return DeleteRing(pipe);
}

int Os_SendToPipe(OsPipe* pipe, const VOID* data, ULONG length, ULONG wait) {
    return SendToRing(pipe, data, length, wait, false);
}

int Os_ReceiveFromPipe(OsPipe* pipe, PVOID buffer, ULONG length, PULONG actual, ULONG wait) {
    return ReceiveFromRing(pipe, buffer, length, actual, wait);
}

// ---- event groups

int Os_CreateEventGroup(OsEventGroup* group, PCSTR name) {
    if (group == nullptr || group->magic == kOsTagEventGroup) {
        return kOsNotEventGroup;
    }
    CopyName(group->name, name);
    group->flags = 0;
    return Publish(group, kOsTagEventGroup);
}

int Os_DeleteEventGroup(OsEventGroup* group) {
    return Withdraw(group, kOsTagEventGroup, kOsNotEventGroup);
}

int Os_SetEvents(OsEventGroup* group, ULONG bits, ULONG operation) {
    CStackLockScope lock;
    if (!IsEventGroup(group)) {
        return kOsNotEventGroup;
    }
    switch (operation & 0xFF) {
        case kOsEventsOr:
            group->flags |= bits;
            return kOsOk;
        case kOsEventsAnd:
            group->flags &= bits;
            return kOsOk;
        default:
            return kOsBadEventOperation;
    }
}

int Os_RetrieveEvents(OsEventGroup* group, ULONG bits, ULONG operation, PULONG flags, ULONG wait) {
    CStackLockScope lock;
    if (!IsEventGroup(group)) {
        return kOsNotEventGroup;
    }
    if (operation > kOsEventsAllConsume) {
        return kOsBadEventOperation;
    }
    if (wait != 0) {
        return kOsBadWait;
    }
    if (flags == nullptr) {
        return kOsBadPointer;
    }
    const bool all = (operation & kOsEventsAll) != 0;
    const ULONG present = group->flags & bits;
    if (all ? present != bits : present == 0) {
        *flags = 0;
        return kOsNoEvents;
    }
    *flags = group->flags;
    if ((operation & kOsEventsAnyConsume) != 0) {
        group->flags &= ~bits;
    }
    return kOsOk;
}
