// The driver's memory pool.
//
// A block is a 16-byte header followed by the payload; the header ends with the size word. Freed
// blocks of up to kMaxCachedTotal bytes (payload + the 4-byte size word, as the lists count) are
// kept on exact-size lists: one list per size, the lists chained in ascending size order, each
// list represented by its first freed block (the head), which carries the list's links in its own
// header and first payload bytes. Further blocks of the size hang on the head's chain, which ends
// at the head itself. One lock of the pool's own guards the whole chain (PoolLock below).
//
// The trim timer's DPC runs every 5 seconds while any list exists. It keeps the lists that were
// taken from since the previous trim and collects the others; the collected blocks go back to the
// system pool in the trim work item at PASSIVE_LEVEL, never in the DPC. Collected blocks wait on
// the pending-trim chain until a run takes them, so a hand-over that finds a run pending joins it.
#include "os/mem.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "os/eventlog.h"
#include "os/poison.h"
#include "os/timer.h"
#include "os/workitem.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kMemTrace("mem");

constexpr ULONG kMinPayload = 8;
constexpr ULONG kSizeWordBytes = 4;      // what the size word adds to a block's total
constexpr ULONG kMaxCachedTotal = 8192;  // payload + size word
constexpr ULONG kTrimIntervalMs = 5000;

struct BlockHeader {
    struct PoolBlock* nextList;  // list heads: the next list, in ascending size order
    USHORT total;                // cached blocks: payload + size word
    USHORT takes;                // list heads: blocks taken since the last trim
    ULONG size;                  // the size word: payload size after rounding
};
static_assert(sizeof(BlockHeader) == 16);

// A cached block: its header and, in the first payload bytes, the chain of its list.
struct PoolBlock {
    BlockHeader header;
    PoolBlock* chain;  // next block of the same size; the last one points back at the head
};
static_assert(sizeof(PoolBlock) == sizeof(BlockHeader) + kMinPayload);

// The pool's lock. It does not raise the IRQL: a spin lock would take processor 0 for every
// allocation and free from PASSIVE_LEVEL, which costs more than the pool's own work. It may be
// taken at any IRQL up to DISPATCH_LEVEL because its holder never raises, waits or runs DPCs:
// under it the pool only relinks its lists and calls the timer, event and work-item services,
// which take the dispatcher's lock alone (taken under processor 0, never the other way round).
// A taker that finds it held yields the processor: the holder may be a thread the system
// preempted at PASSIVE_LEVEL.
class PoolLock {
public:
    VOID Acquire() {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    VOID Release() { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};

struct Pool {
    PoolLock lock;
    PoolBlock* lists = nullptr;
    LONG armed = 0;  // the trim timer is set (under the lock)
    CTimer* trimTimer = nullptr;
    CCriticalWorkItem* trimWork = nullptr;
    PoolBlock* pendingTrim = nullptr;  // collected by the trim, linked through nextList
    LONG trimRuns = 0;                 // trim runs queued or running
    KEVENT trimIdle;                   // signalled while trimRuns is 0
    LONG volatile failureReported = 0;
};

Pool g_pool;

PoolBlock* BlockOf(PVOID payload) {
    return reinterpret_cast<PoolBlock*>(static_cast<PUCHAR>(payload) - sizeof(BlockHeader));
}

PVOID PayloadOf(PoolBlock* block) {
    return reinterpret_cast<PUCHAR>(block) + sizeof(BlockHeader);
}

size_t SystemBytes(ULONGLONG size) {
    return sizeof(BlockHeader) + size;
}

// Payload size after rounding: at least 8, even.
ULONGLONG RoundedSize(ULONG size) {
    return size < kMinPayload ? kMinPayload : size + (size & 1ull);
}

// ---- The lists, under the lock. Cached blocks are poisoned: their links are read and written
// through copies.

PoolBlock Load(const PoolBlock* block) {
    return ReadPoisoned(block);
}
VOID Store(PoolBlock* block, const PoolBlock& value) {
    WritePoisoned(block, value);
}

// Points the list before (the root when there is none) at next.
VOID SetNextList(PoolBlock* before, PoolBlock* next) {
    if (before == nullptr) {
        g_pool.lists = next;
        return;
    }
    PoolBlock record = Load(before);
    record.header.nextList = next;
    Store(before, record);
}

// The first list whose blocks are not smaller than total (null when none), and the list before it.
struct ListPosition {
    PoolBlock* before;
    PoolBlock* list;
};

ListPosition FindList(ULONG total) {
    ListPosition at{nullptr, g_pool.lists};
    while (at.list != nullptr) {
        const PoolBlock record = Load(at.list);
        if (record.header.total >= total) {
            break;
        }
        at.before = at.list;
        at.list = record.header.nextList;
    }
    return at;
}

// A cached block of exactly total bytes, taken off its list; null when none.
PoolBlock* TakeCachedLocked(ULONG total) {
    const ListPosition at = FindList(total);
    if (at.list == nullptr) {
        return nullptr;
    }
    PoolBlock head = Load(at.list);
    if (head.header.total != total) {
        return nullptr;
    }
    if (head.chain == at.list) {
        SetNextList(at.before, head.header.nextList);
        return at.list;
    }
    PoolBlock* taken = head.chain;
    head.chain = Load(taken).chain;
    if (head.header.takes != 0xFFFF) {
        ++head.header.takes;
    }
    Store(at.list, head);
    return taken;
}

// Puts a freed block (not poisoned) on the list of its size, making it the head of a new list
// when there is none, and poisons it.
VOID CacheLocked(PoolBlock* block, ULONG total) {
    const ListPosition at = FindList(total);
    block->header.total = static_cast<USHORT>(total);
    block->header.takes = 0;
    block->header.nextList = nullptr;
    if (at.list != nullptr && Load(at.list).header.total == total) {
        PoolBlock head = Load(at.list);
        block->chain = head.chain;
        head.chain = block;
        Store(at.list, head);
    } else {
        block->header.nextList = at.list;
        block->chain = block;
        SetNextList(at.before, block);
    }
    PoisonMemory(block, SystemBytes(block->header.size));
}

// Moves every block of the list onto the chain (linked through nextList); answers the new chain.
PoolBlock* CollectList(PoolBlock* head, PoolBlock* chain, ULONG* count) {
    PoolBlock* block = head;
    do {
        PoolBlock record = Load(block);
        PoolBlock* following = record.chain;
        record.header.nextList = chain;
        Store(block, record);
        chain = block;
        ++*count;
        block = following;
    } while (block != head);
    return chain;
}

// The trim's walk: lists taken from since the last trim stay (their counters reset), the others
// move onto the pending-trim chain. Answers how many blocks moved.
ULONG CollectUntakenLocked() {
    ULONG count = 0;
    PoolBlock* before = nullptr;
    PoolBlock* list = g_pool.lists;
    while (list != nullptr) {
        PoolBlock head = Load(list);
        PoolBlock* next = head.header.nextList;
        if (head.header.takes != 0) {
            head.header.takes = 0;
            Store(list, head);
            before = list;
        } else {
            SetNextList(before, next);
            g_pool.pendingTrim = CollectList(list, g_pool.pendingTrim, &count);
        }
        list = next;
    }
    return count;
}

// Gives a chain linked through nextList back to the system pool.
VOID FreeChain(PoolBlock* chain) {
    while (chain != nullptr) {
        PoolBlock* next = Load(chain).header.nextList;
        ExFreePool(chain);
        chain = next;
    }
}

// ---- The trim.

VOID TrimDpc(PKDPC, PVOID, PVOID, PVOID) {
    g_pool.lock.Acquire();
    const ULONG collected = CollectUntakenLocked();
    if (g_pool.lists == nullptr) {
        g_pool.armed = 0;
    } else {
        g_pool.trimTimer->Set(kTrimIntervalMs);
    }
    if (collected != 0 && g_pool.trimWork->Trigger(nullptr, 0, 0) == 0 && g_pool.trimRuns++ == 0) {
        KeClearEvent(&g_pool.trimIdle);
    }
    g_pool.lock.Release();
    if (collected != 0) {
        ZEQ_TRACE(kMemTrace, "trim: %u cached blocks go back to the system pool", collected);
    }
}

LONG TrimRun(CWorkItem*, PVOID, ULONG, ULONG) {
    g_pool.lock.Acquire();
    PoolBlock* chain = g_pool.pendingTrim;
    g_pool.pendingTrim = nullptr;
    g_pool.lock.Release();

    FreeChain(chain);

    g_pool.lock.Acquire();
    if (--g_pool.trimRuns == 0) {
        KeSetEvent(&g_pool.trimIdle, IO_NO_INCREMENT, FALSE);
    }
    g_pool.lock.Release();
    return 0;
}

// The first failure since MemInit, at DISPATCH_LEVEL or below, is written to the event log.
VOID ReportFailure(ULONG size) {
    if (KeGetCurrentIrql() <= DISPATCH_LEVEL &&
        InterlockedExchange(&g_pool.failureReported, 1) == 0) {
        LogEventStatus(kMsgMemoryAllocationFailed, size);
    }
}

}  // namespace

BOOLEAN MemInit(ULONG) {
    if (g_pool.trimTimer != nullptr) {
        return TRUE;
    }
    InterlockedExchange(&g_pool.failureReported, 0);
    KeInitializeEvent(&g_pool.trimIdle, NotificationEvent, TRUE);
    auto* timer = new CTimer(TrimDpc, nullptr);
    auto* work = new CCriticalWorkItem(TrimRun, TRUE);
    if (timer == nullptr || work == nullptr) {
        delete timer;
        delete work;
        return FALSE;
    }
    g_pool.lock.Acquire();
    g_pool.trimTimer = timer;
    g_pool.trimWork = work;
    g_pool.lock.Release();
    return TRUE;
}

VOID MemExit() {
    g_pool.lock.Acquire();
    CTimer* timer = g_pool.trimTimer;
    CCriticalWorkItem* work = g_pool.trimWork;
    PoolBlock* lists = g_pool.lists;
    // From here on freed blocks go straight back to the system pool, and a trim DPC still queued
    // finds no list to keep or collect.
    g_pool.trimTimer = nullptr;
    g_pool.trimWork = nullptr;
    g_pool.lists = nullptr;
    g_pool.armed = 0;
    g_pool.lock.Release();
    if (timer == nullptr) {
        return;
    }
    delete timer;  // after this no trim DPC is queued or running
    KeWaitForSingleObject(&g_pool.trimIdle, Executive, KernelMode, FALSE, nullptr);
    delete work;

    PoolBlock* chain = nullptr;
    ULONG count = 0;
    for (PoolBlock* list = lists; list != nullptr;) {
        PoolBlock* next = Load(list).header.nextList;
        chain = CollectList(list, chain, &count);
        list = next;
    }
    FreeChain(chain);
    ZEQ_TRACE(kMemTrace, "exit: %u cached blocks went back to the system pool", count);
}

PVOID MemAlloc(ULONG size) {
    const ULONGLONG n = RoundedSize(size);
    const ULONGLONG total = n + kSizeWordBytes;
    PoolBlock* block = nullptr;
    if (total <= kMaxCachedTotal) {
        g_pool.lock.Acquire();
        block = TakeCachedLocked(static_cast<ULONG>(total));
        g_pool.lock.Release();
    }
    if (block != nullptr) {
        UnpoisonMemory(block, SystemBytes(n));
    } else if (n <= 0xFFFFFFFFull) {
        block =
            static_cast<PoolBlock*>(ExAllocatePoolWithTag(NonPagedPool, SystemBytes(n), kDriverPoolTag));
    }
    if (block == nullptr) {
        ReportFailure(n <= 0xFFFFFFFFull ? static_cast<ULONG>(n) : size);
        return nullptr;
    }
    block->header.size = static_cast<ULONG>(n);
    std::memset(PayloadOf(block), 0, n);
    return PayloadOf(block);
}

VOID MemFree(PVOID payload) {
    if (payload == nullptr) {
        return;
    }
    PoolBlock* block = BlockOf(payload);
    // In the sanitized build this read stops a double free: a cached block is poisoned.
    const ULONG total = (block->header.size & ~1u) + kSizeWordBytes;
    if (total <= kMaxCachedTotal) {
        g_pool.lock.Acquire();
        if (g_pool.trimTimer != nullptr) {
            CacheLocked(block, total);
            // Every writer of the flag holds the lock: a plain test spares the free an
            // interlocked operation once the timer runs.
            if (g_pool.armed == 0) {
                g_pool.armed = 1;
                g_pool.trimTimer->Set(kTrimIntervalMs);
            }
            g_pool.lock.Release();
            return;
        }
        g_pool.lock.Release();
    }
    ExFreePool(block);
}

VOID CopyBytes(PVOID destination, const VOID* source, ULONG count) {
    std::memmove(destination, source, count);
}

VOID FillBytes(PVOID destination, UCHAR fill, ULONG count) {
    std::memset(destination, fill, count);
}

void* CPoolObject::operator new(size_t size) noexcept {
    return size > 0xFFFFFFFFu ? nullptr : MemAlloc(static_cast<ULONG>(size));
}

void CPoolObject::operator delete(void* block) noexcept {
    MemFree(block);
}
