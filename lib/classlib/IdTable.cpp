/*
 * A hash table from 32-bit ids to owned objects, using open addressing over parallel arrays of
 * values, keys and slot states. The state alone decides whether a slot counts; keys and values of
 * removed entries stay behind. Lookups and inserts share one probe sequence and differ in where
 * they stop, and an insert that reaches the load limit rebuilds the table at twice the size. The
 * capacity is always a power of two, which both the hash and the probe rely on.
 */
#include "lib/classlib/IdTable.h"

#include <cstdint>

namespace {

constexpr uint32_t kGoldenRatio = 0x9E3779B9;  // 2^32 / golden ratio
constexpr int kDefaultBits = 5;                // 32 slots
constexpr int kMinimumBits = 2;                // 4 slots

}  // namespace

CIdTable::CIdTable(int requestedSize) : m_log(OpenObjectLog(nullptr, nullptr)) {
    const long long request = requestedSize;
    // Requests from 16 to 32 keep 32 slots. Larger ones round up to a power of two (33 gives 64)
    // within the maximum; smaller ones shrink while twice the request still fits below the size,
    // so 10 gives 16 slots and 0 gives 4.
    int bits = kDefaultBits;
    if (request > (1LL << kDefaultBits)) {
        while ((1LL << bits) < request && bits < kMaximumBits) {
            ++bits;
        }
    } else if (request < 16) {
        while (2 * request < (1LL << bits) && bits > kMinimumBits) {
            --bits;
        }
    }
    Allocate(bits);
}

CIdTable::~CIdTable() = default;

void CIdTable::Allocate(int bits) {
    const size_t capacity = size_t{1} << bits;
    m_bits = bits;
    m_values = std::vector<std::unique_ptr<CBaseObject>>(capacity);
    m_keys.assign(capacity, -1);
    m_states.assign(capacity, SlotState::Empty);
    m_used = 0;
    // Two thirds rounded down: 21 for 32 slots, 2 for 4.
    m_loadLimit = static_cast<int>(capacity * 2 / 3);
}

size_t CIdTable::Hash(LONG id) const {
    // Takes the top m_bits bits of the product modulo 2^32, which is always a valid slot; with 32
    // slots id 1 gives 19 and id 2 gives 7. At least 2 bits keep the shift below 32.
    return (static_cast<uint32_t>(id) * kGoldenRatio) >> (32 - m_bits);
}

void CIdTable::SetValue(size_t slot, CBaseObject* value) {
    // Resetting to the pointer already held would delete the object that is being stored.
    if (m_values[slot].get() != value) {
        m_values[slot].reset(value);
    }
}

template <typename Visit>
long CIdTable::Probe(LONG id, Visit visit) const {
    const size_t mask = m_keys.size() - 1;
    size_t slot = Hash(id);
    for (size_t step = 0; !visit(slot);) {
        // The growing step visits each slot of a power-of-two table once: from slot 0 of 4 the
        // order is 0, 1, 3, 2. Then the step wraps to 0 and the search gives up.
        step = (step + 1) & mask;
        if (step == 0) {
            return -1;
        }
        slot = (slot + step) & mask;
    }
    return static_cast<long>(slot);
}

bool CIdTable::IsUsedBy(size_t slot, LONG id) const {
    return m_states[slot] == SlotState::Used && m_keys[slot] == id;
}

long CIdTable::FreeSlotFor(LONG id) const {
    // Stops at a deleted slot too, so it can return a slot that lies before the one still holding
    // the id.
    return Probe(id, [&](size_t slot) { return m_states[slot] != SlotState::Used || m_keys[slot] == id; });
}

long CIdTable::SlotOf(LONG id) const {
    if (m_used == 0) {
        return -1;
    }
    // Deleted slots are passed: an id may lie behind one that was removed.
    const long slot =
        Probe(id, [&](size_t slot) { return m_states[slot] == SlotState::Empty || IsUsedBy(slot, id); });
    // The probe may also have ended on an empty slot, which means the id is absent.
    return slot >= 0 && IsUsedBy(static_cast<size_t>(slot), id) ? slot : -1;
}

void CIdTable::DropDuplicate(LONG id, size_t kept) {
    Probe(id, [&](size_t slot) {
        if (slot != kept && IsUsedBy(slot, id)) {
            m_states[slot] = SlotState::Deleted;
            // Balances the increment Insert made for the kept slot, so the id counts once.
            --m_used;
            if (m_values[slot] == m_values[kept]) {
                (void)m_values[slot].release();  // the kept slot owns it now
            }
        }
        return m_states[slot] == SlotState::Empty;
    });
}

BOOL CIdTable::Insert(LONG id, CBaseObject* value) {
    const long found = FreeSlotFor(id);
    // A refused value is not taken over and remains the caller's.
    if (found < 0) {
        return FALSE;
    }
    const auto slot = static_cast<size_t>(found);
    const bool wasDeleted = m_states[slot] == SlotState::Deleted;
    if (m_states[slot] != SlotState::Used) {
        ++m_used;
    }
    SetValue(slot, value);
    m_keys[slot] = id;
    m_states[slot] = SlotState::Used;
    if (wasDeleted) {
        // The id may still be held further along the probe, behind this deleted slot.
        DropDuplicate(id, slot);
    }
    // With 32 slots the 21st used entry triggers the growth. At the maximum size DoubleSize does
    // nothing and inserts go on until no free slot is found.
    if (m_used >= m_loadLimit) {
        DoubleSize();
    }
    return TRUE;
}

CBaseObject* CIdTable::Find(LONG id) const {
    const long slot = SlotOf(id);
    return slot >= 0 ? m_values[static_cast<size_t>(slot)].get() : nullptr;
}

BOOL CIdTable::Remove(LONG id) {
    const long slot = SlotOf(id);
    if (slot < 0) {
        return FALSE;
    }
    // The slot must not become Empty, or searches would stop here and miss ids stored behind it.
    // The value is not deleted yet: the slot owns it until it gets another value or the arrays are
    // replaced or destroyed.
    m_states[static_cast<size_t>(slot)] = SlotState::Deleted;
    --m_used;
    return TRUE;
}

void CIdTable::Clear() {
    m_states.assign(m_states.size(), SlotState::Empty);
    m_used = 0;
}

BOOL CIdTable::IsEmpty() const {
    return m_used == 0;
}

BOOL CIdTable::DoubleSize() {
    if (m_bits >= kMaximumBits) {
        return FALSE;
    }
    m_log->PrintLevelLine(kTraceLevel, "CIdTable::DoubleSize");
    // The arrays are moved out first because Allocate replaces them and would destroy the values.
    auto values = std::move(m_values);
    const auto keys = std::move(m_keys);
    const auto states = std::move(m_states);
    Allocate(m_bits + 1);
    for (size_t old = 0; old < keys.size(); ++old) {
        if (states[old] != SlotState::Used) {
            continue;  // its value goes with the old arrays
        }
        // The hash depends on m_bits, so each entry needs a new slot. The fresh table has no
        // deleted slots, so no duplicate can arise.
        const long slot = FreeSlotFor(keys[old]);
        if (slot < 0) {
            m_log->PrintLevelLine(kTraceLevel, "B\xF6ser Fehler beim Umschaufeln!");
            continue;
        }
        m_values[static_cast<size_t>(slot)] = std::move(values[old]);
        m_keys[static_cast<size_t>(slot)] = keys[old];
        m_states[static_cast<size_t>(slot)] = SlotState::Used;
        ++m_used;
    }
    return TRUE;
}
