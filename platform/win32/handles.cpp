#include "platform/win32/handles.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/base/fork_guard.h"
#include "platform/win32/handle_table.h"

namespace zeq::win32 {
namespace {

// Values start above the pseudo handles' range and step by 4, as Windows handles do; the
// counter only wraps after a billion handles, so a stale value does not meet a new object.
constexpr uintptr_t kFirstHandle = 0x100;
constexpr uintptr_t kLastHandle = 0xFFFF'FF00;
constexpr uintptr_t kHandleStep = 4;

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    uintptr_t next = kFirstHandle;
    // Counts removals: a value looked up in one generation named the same object all through
    // it (a value only changes its object by being removed first).
    std::atomic<uint64_t> generation{1};
};

Table& GetTable() {
    static Table* table = [] {
        auto* t = new Table;  // outlives static destructors that still close handles
        GuardAcrossFork(ForkRank::Table, t->lock);
        return t;
    }();
    return *table;
}

thread_local DWORD t_lastError = 0;

// A thread's recent lookups, by value: a thread mostly works on a few handles again and again
// (a queue's lock and events), and taking them from here spares the table's lock. An entry holds
// its object weakly: it keeps no object after its last handle is closed. Any entry may hold any
// value: a thread's few handles, made at different times, never push each other out, as they did
// when a value had one place (a mailbox writer's stop event and its mailbox's close event, say,
// each lookup of one evicting the other).
struct CachedHandle {
    uintptr_t value = 0;
    uint64_t generation = 0;
    std::weak_ptr<HandleObject> object;
};
constexpr size_t kCachedHandles = 8;

// Set when the thread's cache is destroyed: thread-locals made before the thread's first Win32
// call are destroyed after it, and their destructors may still use handles. The flag has no
// destructor of its own, so it can still be read then.
thread_local bool t_cacheGone = false;

struct HandleCache {
    std::array<CachedHandle, kCachedHandles> entries;
    size_t nextVictim = 0;  // entries are reused in turn
    ~HandleCache() { t_cacheGone = true; }
};
thread_local HandleCache t_cache;

// The thread's cache entry holding the value, else the one to take it; null once the thread's
// cache is gone.
CachedHandle* CacheSlot(uintptr_t value) {
    if (t_cacheGone) {
        return nullptr;
    }
    for (CachedHandle& entry : t_cache.entries) {
        if (entry.value == value) {
            return &entry;
        }
    }
    return &t_cache.entries[t_cache.nextVictim++ % kCachedHandles];
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    Table& t = GetTable();
    std::lock_guard lk(t.lock);
    uintptr_t value;
    do {
        value = t.next;
        t.next = t.next >= kLastHandle ? kFirstHandle : t.next + kHandleStep;
    } while (t.objects.count(value) != 0);
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    Table& t = GetTable();
    const auto value = reinterpret_cast<uintptr_t>(handle);
    CachedHandle* cached = CacheSlot(value);
    if (cached && cached->value == value && cached->generation == t.generation.load(std::memory_order_acquire)) {
        if (auto object = cached->object.lock()) {
            return object;
        }
    }
    std::lock_guard lk(t.lock);
    auto it = t.objects.find(value);
    if (it == t.objects.end()) {
        return nullptr;
    }
    if (cached) {
        *cached = CachedHandle{value, t.generation.load(std::memory_order_relaxed), it->second};
    }
    return it->second;
}

std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
    Table& t = GetTable();
    std::lock_guard lk(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
        return nullptr;
    }
    std::shared_ptr<HandleObject> object = std::move(it->second);
    t.objects.erase(it);
    t.generation.fetch_add(1, std::memory_order_release);
    return object;
}

void SetError(DWORD error) { t_lastError = error; }

}  // namespace zeq::win32

using namespace zeq::win32;

DWORD WINAPI GetLastError() { return t_lastError; }

VOID WINAPI SetLastError(DWORD error) { t_lastError = error; }

BOOL WINAPI CloseHandle(HANDLE handle) {
    std::shared_ptr<HandleObject> object = RemoveHandle(handle);
    if (!object) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.reset();  // the object's own close runs here when this was its last handle
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, PHANDLE target,
                            DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD options) {
    const HANDLE self = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
    if (sourceProcess != self || targetProcess != self) {
        SetError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const HANDLE currentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
    std::shared_ptr<HandleObject> object;
    if (source == self) {
        object = CurrentProcessObject();
    } else if (source == currentThread) {
        object = CurrentThreadObject();
    } else {
        object = (options & DUPLICATE_CLOSE_SOURCE) ? RemoveHandle(source) : LookupHandle(source);
    }
    if (!object) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (target) {
        *target = InsertHandle(std::move(object));
    }
    return TRUE;
}
