/*
 * Keeps owned object pointers in a vector whose size is the capacity, with m_count marking how
 * many leading entries are in use. CDualArray adds a second route to the same objects: its table
 * maps an id to an element index, and m_ids maps an index back to its id. Whatever moves elements
 * therefore has to change the table, m_ids and the objects together, and the base method comes
 * last because it lowers m_count, which the id steps still need.
 */
#include "lib/classlib/DynArray.h"

#include <algorithm>
#include <new>

namespace {

constexpr int kIdTableSize = 32;

// What the id table of a CDualArray maps an id to: the element's index in the array.
struct CIdIndex : CBaseObject {
    explicit CIdIndex(int at) : index(at) {}
    int index;
};

}  // namespace

// --- CDynArray ----------------------------------------------------------------------------

CDynArray::CDynArray(int capacity)
    : m_objects(static_cast<size_t>(std::max(capacity, 0))), m_log(OpenObjectLog(nullptr, nullptr)) {}

CDynArray::~CDynArray() = default;

int CDynArray::CurrSize() const {
    // Level 10 is below the log's threshold of 20, so this line is dropped without being
    // formatted.
    m_log->PrintLevelLine(kTraceLevel, "CDynArray::CurrSize(Gr\xF6sse:%i)", m_count);
    return m_count;
}

BOOL CDynArray::Resize() {
    const size_t capacity = m_objects.size();
    try {
        // The minimum step of one lets a capacity of 0 or 1 grow at all: 0, 1, 2, 3, 4, 6, 9.
        m_objects.resize(capacity + std::max<size_t>(capacity / 2, 1));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

int CDynArray::Append(CBaseObject* object) {
    if (static_cast<size_t>(m_count) == m_objects.size() && !Resize()) {
        // The object has not been taken over here, so it still belongs to the caller.
        return -1;
    }
    m_objects[static_cast<size_t>(m_count)].reset(object);
    return m_count++;
}

CBaseObject* CDynArray::GetAt(int index) const {
    return index >= 0 && index < m_count ? m_objects[static_cast<size_t>(index)].get() : nullptr;
}

BOOL CDynArray::CutFront(int n) {
    if (n < 1) {
        return FALSE;
    }
    n = std::min(n, m_count);
    const auto first = m_objects.begin();
    std::for_each(first, first + n, [](auto& object) { object.reset(); });
    // Moving a unique_ptr nulls its source, so the entries past the new count end up null: with 5
    // objects and n = 2, entries 2 to 4 go to 0 to 2, and 3 and 4 are left null.
    std::move(first + n, first + m_count, first);
    m_count -= n;
    return TRUE;
}

BOOL CDynArray::Delete(int index) {
    if (index < 0 || index >= m_count) {
        return FALSE;
    }
    const auto at = m_objects.begin() + index;
    at->reset();
    std::move(at + 1, m_objects.begin() + m_count, at);
    --m_count;
    return TRUE;
}

// --- CDualArray ---------------------------------------------------------------------------

CDualArray::CDualArray(int capacity) : CDynArray(capacity), m_table(kIdTableSize), m_ids(m_objects.size(), -1) {}

BOOL CDualArray::Resize() {
    if (!CDynArray::Resize()) {
        return FALSE;
    }
    // Append writes m_ids at the same index as m_objects, so both must have the same size.
    m_ids.resize(m_objects.size(), -1);
    return TRUE;
}

int CDualArray::GetIndex(LONG id) const {
    const auto* entry = static_cast<const CIdIndex*>(m_table.Find(id));
    return entry != nullptr ? entry->index : -1;
}

CBaseObject* CDualArray::GetById(LONG id) const {
    return GetAt(GetIndex(id));
}

int CDualArray::Append(LONG id, CBaseObject* object) {
    m_log->PrintLevelLine(kTraceLevel, "CDualArray::Append(%d)", id);
    const int known = GetIndex(id);
    if (known >= 0) {
        auto& held = m_objects[static_cast<size_t>(known)];
        // Appending the held pointer again must change nothing, since reset() with the same
        // pointer would delete the object and keep its address.
        if (held.get() != object) {
            held.reset(object);
        }
        return known;
    }
    if (static_cast<size_t>(m_count) == m_objects.size() && !Resize()) {
        return -1;
    }
    const int index = m_count;
    if (!m_table.Insert(id, new CIdIndex(index))) {
        return -1;
    }
    m_objects[static_cast<size_t>(index)].reset(object);
    m_ids[static_cast<size_t>(index)] = id;
    ++m_count;
    return index;
}

void CDualArray::Reindex(int first, int shift) {
    for (int i = first; i < m_count; ++i) {
        // The table is searched through m_ids, so this must run while m_ids and m_count still
        // describe the old layout.
        auto* entry = static_cast<CIdIndex*>(m_table.Find(m_ids[static_cast<size_t>(i)]));
        if (entry != nullptr) {
            entry->index += shift;
        }
    }
}

BOOL CDualArray::CutFront(int n) {
    m_log->PrintLevelLine(kTraceLevel, "CDualArray CutFront(%d)", n);
    n = std::min(n, m_count);
    if (n < 1) {
        return CDynArray::CutFront(n);
    }
    const auto first = m_ids.begin();
    std::for_each(first, first + n, [this](LONG id) { m_table.Remove(id); });
    // With 5 entries and n = 2, the indexes 2, 3 and 4 stored in the table become 0, 1 and 2,
    // matching the moves that follow.
    Reindex(n, -n);
    std::move(first + n, first + m_count, first);
    // Plain ids keep their old value when moved, unlike the object pointers, so the freed tail is
    // set to -1 by hand.
    std::fill(first + (m_count - n), first + m_count, -1);
    return CDynArray::CutFront(n);
}

BOOL CDualArray::Delete(int index) {
    if (index < 0 || index >= m_count) {
        return FALSE;
    }
    const auto at = m_ids.begin() + index;
    m_table.Remove(*at);
    // Deleting index 1 of 4 turns the stored indexes 2 and 3 into 1 and 2; the removed id is
    // already out of the table.
    Reindex(index + 1, -1);
    std::move(at + 1, m_ids.begin() + m_count, at);
    m_ids[static_cast<size_t>(m_count - 1)] = -1;
    return CDynArray::Delete(index);
}
