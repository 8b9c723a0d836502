#pragma once
// The 32-bit handle table: addresses in 32-bit fields.
//
// Where a message or block has a 32-bit field for an address (a DATA_B3 Data field, a kernel
// message block, controller request words, queue entries), the 64-bit build registers the
// pointer, puts the handle in the field, resolves the handle on the other side and releases it
// when the owner frees the memory. One table per process (the one of zeqbase); a handle means
// nothing in another process.
//
// Offers:
//   RegisterAddress(p)  a new nonzero handle for p; 0 when the table is full (and for p == null,
//                       so a null address travels as 0)
//   ResolveHandle(h)    the pointer h was registered for, or null for 0, an unknown handle, a
//                       released one, or a stale one whose slot has been reused since
//   ReleaseHandle(h)    ends h; false (and nothing changes) for 0, unknown, released or stale h
// All three are thread-safe and callable from any thread at any IRQL: resolve takes no lock
// (four atomic loads), register and release hold one short lock and never allocate.
//
// Layout of a handle: bits 0..19 index a slot (slot 0 is never used, so handle 0 is never
// valid), bits 20..31 are the slot's generation, which advances each time the slot is released.
// Capacity: kHandleCapacity = 2^20 - 1 live handles. The slot array (16 bytes a slot, 16 MiB)
// is reserved as address space once and the pages are touched only as slots come into use.
//
// Stale handles: a released slot goes to the back of a FIFO free list and is reused only after
// at least kHandleReuseDistance other registrations (the table grows into unused slots
// meanwhile; only a table with no unused slot left reuses sooner). The handle value itself
// comes back only when the slot has gone through all 4096 generations: a stale handle kept
// across fewer than 4096 * 16384 (about 67 million) registrations resolves to null, never to
// another pointer.
//
// Refuses: registration beyond the capacity (answers 0); release of a handle that is not live.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zeq {

inline constexpr unsigned kHandleIndexBits = 20;
inline constexpr unsigned kHandleGenerationBits = 32 - kHandleIndexBits;
inline constexpr uint32_t kHandleCapacity = (1u << kHandleIndexBits) - 1;
inline constexpr uint32_t kHandleReuseDistance = 16384;

// The process-wide table.
uint32_t RegisterAddress(void* address);
void* ResolveHandle(uint32_t handle);
bool ReleaseHandle(uint32_t handle);

// One table. The process-wide one has kHandleCapacity slots; tests make small ones to reach
// exhaustion and reuse quickly. Handles of one table mean nothing to another.
class HandleTable {
public:
    explicit HandleTable(uint32_t capacity = kHandleCapacity);
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    uint32_t Register(void* address);
    void* Resolve(uint32_t handle) const;
    bool Release(uint32_t handle);

    uint32_t Capacity() const { return m_capacity; }

private:
    struct Slot {
        std::atomic<void*> address{nullptr};
        // The slot's handle while registered; while free, the generation of its next
        // registration with index bits 0, which equals no handle.
        std::atomic<uint32_t> state{0};
        uint32_t nextFree = 0;  // FIFO link; under m_lock
    };
    static_assert(sizeof(Slot) == 16);

    const uint32_t m_capacity;
    Slot* m_slots;                    // [0, m_capacity], slot 0 unused
    std::atomic<uint32_t> m_used{0};  // slots 1..m_used have been constructed
    std::mutex m_lock;
    uint32_t m_freeHead = 0;  // oldest released slot
    uint32_t m_freeTail = 0;
    uint32_t m_freeCount = 0;
};

}  // namespace zeq
