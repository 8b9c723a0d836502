#include "platform/base/handle_table.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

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

}  // namespace

HandleTable::HandleTable(uint32_t capacity)
    : m_capacity(capacity < kHandleCapacity ? capacity : kHandleCapacity) {
    // Address space only: the kernel hands out zeroed pages as slots are first touched.
    const size_t bytes = (size_t{m_capacity} + 1) * sizeof(Slot);
    void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) {
        std::abort();  // 16 MiB of address space at start-up; nothing sensible is left to do
    }
    m_slots = static_cast<Slot*>(mem);
}

HandleTable::~HandleTable() {
    ::munmap(m_slots, (size_t{m_capacity} + 1) * sizeof(Slot));
}

void HandleTable::FreeStack::Push(Slot* slots, uint32_t index) {
    uint64_t top = m_top.load(std::memory_order_relaxed);
    do {
        slots[index].nextFree.store(static_cast<uint32_t>(top), std::memory_order_relaxed);
        // Release: whoever pops the slot sees the release that put it here, and its link.
    } while (!m_top.compare_exchange_weak(top, ((top >> 32) + 1) << 32 | index,
                                          std::memory_order_release, std::memory_order_relaxed));
}

uint32_t HandleTable::FreeStack::Pop(Slot* slots) {
    uint64_t top = m_top.load(std::memory_order_acquire);
    for (;;) {
        const auto index = static_cast<uint32_t>(top);
        if (index == 0) {
            return 0;
        }
        const uint32_t below = slots[index].nextFree.load(std::memory_order_relaxed);
        if (m_top.compare_exchange_weak(top, ((top >> 32) + 1) << 32 | below,
                                        std::memory_order_acquire, std::memory_order_acquire)) {
            return index;
        }
    }
}

uint32_t HandleTable::TakeUnused() {
    uint32_t used = m_used.load(std::memory_order_relaxed);
    while (used < m_capacity) {
        if (m_used.compare_exchange_weak(used, used + 1, std::memory_order_relaxed)) {
            return used + 1;
        }
    }
    return 0;
}

uint32_t HandleTable::Register(void* address) {
    if (address == nullptr) {
        return 0;
    }
    uint32_t index = m_released.Pop(m_slots);
    if (index == 0) {
        index = TakeUnused();
    }
    if (index == 0) {
        index = m_wrapped.Pop(m_slots);
    }
    if (index == 0) {
        return 0;
    }
    Slot& slot = m_slots[index];
    const uint32_t handle = slot.state.load(std::memory_order_relaxed) | index;
    // The address is stored (release) before the slot turns live, and after the release that
    // ended the slot's previous registration (the pop synchronized with its push): see Resolve.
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
    // One release wins a live handle; a second, stale or forged one finds another state.
    const uint32_t next = NextGenerationBits(GenerationBitsOf(handle));
    uint32_t live = handle;
    if (!m_slots[index].state.compare_exchange_strong(live, next, std::memory_order_acq_rel,
                                                      std::memory_order_relaxed)) {
        return false;
    }
    (next == 0 ? m_wrapped : m_released).Push(m_slots, index);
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
