#pragma once
// CIdTable: an open-addressing hash table from 32-bit ids to owned objects. Multiplicative
// hashing (the top bits of id x 0x9E3779B9) with triangular probing (h, h+1, h+3, h+6, ...) over
// a power-of-two capacity, kept below two thirds full by doubling. The table only grows.
#include <memory>
#include <vector>

#include "lib/classlib/DebugFile.h"

class CIdTable : public CBaseObject {
public:
    // The capacity is the power of two nearest the request: from 32 it doubles while below a
    // request above 32, or halves while twice a request below 16 is below it (at least 4).
    explicit CIdTable(int requestedSize);
    CIdTable(const CIdTable&) = delete;
    CIdTable& operator=(const CIdTable&) = delete;
    // Deletes every value still held, used or not.
    ~CIdTable() override;

    // Maps `id` to `value` (the table owns it); a value the id had is deleted. 0 when no slot
    // can be found.
    virtual BOOL Insert(LONG id, CBaseObject* value);
    virtual CBaseObject* Find(LONG id) const;
    // The slot becomes deleted; its value stays until the slot is reused or the table goes.
    virtual BOOL Remove(LONG id);
    // Empties every slot without deleting values.
    virtual void Clear();
    virtual BOOL IsEmpty() const;

    BOOL DoubleSize();
    int GetCapacity() const { return static_cast<int>(m_keys.size()); }
    int GetUsedCount() const { return m_used; }

private:
    enum class SlotState : DWORD { Empty = 0, Deleted = 1, Used = 2 };
    static constexpr int kTraceLevel = 10;
    static constexpr int kMaximumBits = 31;

    void Allocate(int bits);
    size_t Hash(LONG id) const;
    // Visits the probe sequence of `id` until `visit` answers true (that slot) or it wraps (-1).
    template <typename Visit>
    long Probe(LONG id, Visit visit) const;
    bool IsUsedBy(size_t slot, LONG id) const;
    // The slot that holds `id`, or -1.
    long SlotOf(LONG id) const;
    // The first slot from the hash of `id` that is not used by another id; -1 when the probe
    // wraps.
    long FreeSlotFor(LONG id) const;
    // Any other used slot of `id` is marked deleted, so that the id is held once.
    void DropDuplicate(LONG id, size_t kept);
    void SetValue(size_t slot, CBaseObject* value);

    std::unique_ptr<CDebugFile> m_log;
    std::vector<std::unique_ptr<CBaseObject>> m_values;
    std::vector<LONG> m_keys;
    std::vector<SlotState> m_states;
    int m_used = 0;
    int m_loadLimit = 0;
    int m_bits = 0;
};
