#include "platform/base/handle_table.h"

#include <sys/mman.h>

#include <cstdlib>
#include <thread>

namespace zeq {
namespace {

constexpr uint32_t kIndexMask = (1u << kHandleIndexBits) - 1;

constexpr uint32_t IndexOf(uint32_t handle) {
    return handle & kIndexMask;
}
constexpr uint32_t GenerationBitsOf(uint32_t handle) {
    return handle & ~kIndexMask;
}
constexpr uint32_t NextGenerationBits(uint32_t generationBits) {
    return generationBits + (1u << kHandleIndexBits);  // wraps within the top bits
}

// Ring cells for `capacity` slots: a power of two that holds every slot at once.
uint64_t RingCells(uint32_t capacity) {
    uint64_t cells = 1;
    while (cells < capacity) {
        cells <<= 1;
    }
    return cells;
}

// Address space only: the kernel hands out zeroed pages as they are first touched.
void* Reserve(size_t bytes) {
    void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) {
        std::abort();  // 24 MiB of address space at start-up; nothing sensible is left to do
    }
    return mem;
}

}  // namespace

HandleTable::HandleTable(uint32_t capacity)
    : m_capacity(capacity < kHandleCapacity ? capacity : kHandleCapacity),
      m_ringMask(RingCells(m_capacity) - 1),
      m_slots(static_cast<Slot*>(Reserve((size_t{m_capacity} + 1) * sizeof(Slot)))),
      m_ring(static_cast<Cell*>(Reserve((m_ringMask + 1) * sizeof(Cell)))) {}

HandleTable::~HandleTable() {
    ::munmap(m_slots, (size_t{m_capacity} + 1) * sizeof(Slot));
    ::munmap(m_ring, (m_ringMask + 1) * sizeof(Cell));
}

uint32_t HandleTable::TakeUnused() {
    uint32_t used = m_used.load(std::memory_order_relaxed);
    while (used < m_capacity) {
        if (m_used.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
            return used + 1;  // a zero page: state 0, the first generation
        }
    }
    return 0;
}

uint32_t HandleTable::TakeReleased(uint64_t keep) {
    uint64_t position = m_taken.load(std::memory_order_relaxed);
    for (;;) {
        // Positions only grow: a count of waiting slots seen above `keep` at this position stays
        // above it for as long as the position is not taken.
        if (m_pushed.load(std::memory_order_acquire) - position <= keep) {
            return 0;
        }
        Cell& cell = m_ring[position & m_ringMask];
        const uint64_t lap = position - (position & m_ringMask);
        const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (sequence == lap) {
            return 0;  // its release has claimed the position but not filled it yet
        }
        if (sequence == lap + 1 &&
            m_taken.compare_exchange_weak(position, position + 1, std::memory_order_relaxed,
                                          std::memory_order_relaxed)) {
            const uint32_t index = cell.index;
            cell.sequence.store(lap + m_ringMask + 1, std::memory_order_release);  // next lap
            return index;
        }
        if (sequence != lap + 1) {
            position = m_taken.load(std::memory_order_relaxed);  // another registration took it
        }
    }
}

void HandleTable::PutReleased(uint32_t index) {
    // The ring holds every slot at once, so the claimed cell is free or about to be: its taker
    // of the lap before has claimed it and only has to mark it.
    const uint64_t position = m_pushed.fetch_add(1, std::memory_order_relaxed);
    Cell& cell = m_ring[position & m_ringMask];
    const uint64_t lap = position - (position & m_ringMask);
    while (cell.sequence.load(std::memory_order_acquire) != lap) {
        std::this_thread::yield();
    }
    cell.index = index;
    cell.sequence.store(lap + 1, std::memory_order_release);
}

uint32_t HandleTable::Register(void* address) {
    if (address == nullptr) {
        return 0;
    }
    // A released slot is reused only after kHandleReuseDistance other registrations, unless
    // the table has no unused slot left.
    uint32_t index = TakeReleased(kHandleReuseDistance);
    if (index == 0) {
        index = TakeUnused();
    }
    while (index == 0) {
        if (m_pushed.load(std::memory_order_acquire) == m_taken.load(std::memory_order_acquire)) {
            return 0;  // every slot is live
        }
        index = TakeReleased(0);
    }
    Slot& slot = m_slots[index];
    const uint32_t handle = slot.state.load(std::memory_order_relaxed) | index;
    // The address is stored (release) before the slot turns live, and after the release that
    // ended the slot's previous registration: see Resolve.
    slot.address.store(address, std::memory_order_release);
    slot.state.store(handle, std::memory_order_release);
    return handle;
}

void* HandleTable::Resolve(uint32_t handle) const {
    const uint32_t index = IndexOf(handle);
    if (index == 0 || index > m_used.load(std::memory_order_acquire)) {
        return nullptr;
    }
    const Slot& slot = m_slots[index];
    if (slot.state.load(std::memory_order_acquire) != handle) {
        return nullptr;
    }
    // Reading an address stored by a later registration synchronizes with that store, which
    // comes after the release of this handle: the second look at the state then sees the
    // handle gone. So a pointer is returned only when it was the handle's own.
    void* address = slot.address.load(std::memory_order_acquire);
    if (slot.state.load(std::memory_order_relaxed) != handle) {
        return nullptr;
    }
    return address;
}

bool HandleTable::Release(uint32_t handle) {
    const uint32_t index = IndexOf(handle);
    if (index == 0 || index > m_used.load(std::memory_order_acquire)) {
        return false;
    }
    // One release wins a live handle; the slot then goes to the back of the free ring.
    uint32_t live = handle;
    if (!m_slots[index].state.compare_exchange_strong(
            live, NextGenerationBits(GenerationBitsOf(handle)), std::memory_order_acq_rel,
            std::memory_order_relaxed)) {
        return false;
    }
    PutReleased(index);
    return true;
}

namespace {

// Never destroyed: drivers and static objects may release handles late in process exit.
HandleTable& ProcessTable() {
    alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
    static HandleTable* table = new (storage) HandleTable();
    return *table;
}

}  // namespace

uint32_t RegisterAddress(void* address) {
    return ProcessTable().Register(address);
}
void* ResolveHandle(uint32_t handle) {
    return ProcessTable().Resolve(handle);
}
bool ReleaseHandle(uint32_t handle) {
    return ProcessTable().Release(handle);
}

}  // namespace zeq
