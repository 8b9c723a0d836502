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
// All three are thread-safe and callable from any thread at any IRQL, take no lock and never
// allocate: resolve is four atomic loads, register one compare-exchange on the stack of released
// slots, release one on the slot and one on that stack.
//
// Layout of a handle: bits 0..19 index a slot (slot 0 is never used, so handle 0 is never
// valid), bits 20..31 are the slot's generation, which advances each time the slot is released.
// Capacity: kHandleCapacity = 2^20 - 1 live handles. The slot array (16 bytes a slot, 16 MiB)
// is reserved as address space once and the pages are touched only as slots come into use.
//
// Reuse and stale handles: a registration takes the slot released last (its next generation), so
// the slots in use stay few and in cache; with none released it takes a slot never used. A slot
// released from its last generation has handed out all 4096 of its handle values: it is set aside
// and taken again only when no slot is left that was never used. So a handle value comes back
// only after its slot has been through every generation and the table has run out of unused
// slots (each slot set aside took 4096 registrations: some 4 billion for a table whose live
// handles stay few); until then a stale handle resolves to null, never to another pointer.
//
// Refuses: registration when every slot is live or on its way back from a release (answers 0);
// release of a handle that is not live.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zeq {

inline constexpr unsigned kHandleIndexBits = 20;
inline constexpr unsigned kHandleGenerationBits = 32 - kHandleIndexBits;
inline constexpr uint32_t kHandleCapacity = (1u << kHandleIndexBits) - 1;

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
        // The slot below it on a free stack. Read by a registration that may lose the slot to
        // another, so atomic; the loser's compare-exchange fails and it reads again.
        std::atomic<uint32_t> nextFree{0};
    };
    static_assert(sizeof(Slot) == 16);

    // A lock-free stack of free slots. The top word holds the top slot's index in its low half
    // and a count of changes in its high half, so a pop that read a top which has left the stack
    // and come back since fails and reads again.
    class FreeStack {
    public:
        void Push(Slot* slots, uint32_t index);
        uint32_t Pop(Slot* slots);  // 0 when empty

    private:
        std::atomic<uint64_t> m_top{0};
    };

    uint32_t TakeUnused();  // a slot never used, or 0 when none is left

    const uint32_t m_capacity;
    // [0, m_capacity], slot 0 unused. Zero pages: a slot never used is free in generation 0.
    Slot* m_slots;
    std::atomic<uint32_t> m_used{0};  // slots 1..m_used have been handed out
    FreeStack m_wrapped;              // released from their last generation: set aside
    alignas(64) FreeStack m_released;  // released in an earlier generation: reused first
};

}  // namespace zeq
