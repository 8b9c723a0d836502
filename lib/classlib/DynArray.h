#pragma once
// CDynArray: a growable array of owned object pointers (growth by half the capacity, at least
// one entry). CDualArray: a CDynArray whose elements are also found by a 32-bit id through a
// CIdTable (the skin image cache keeps its bitmaps in one). Neither holds a lock.
#include <memory>
#include <vector>

#include "lib/classlib/IdTable.h"

class CDynArray : public CBaseObject {
public:
    explicit CDynArray(int capacity);
    CDynArray(const CDynArray&) = delete;
    CDynArray& operator=(const CDynArray&) = delete;
    // Deletes every object still held.
    ~CDynArray() override;

    // Removes the object at `index` (deleting it); later entries move down. 0 outside.
    virtual BOOL Delete(int index);

    int CurrSize() const;
    // Index of the new entry, -1 when growing failed. Null objects are accepted.
    int Append(CBaseObject* object);
    CBaseObject* GetAt(int index) const;
    // Deletes the first n objects (at most all) and moves the rest down; 0 for n < 1.
    BOOL CutFront(int n);
    BOOL Resize();
    int GetCapacity() const { return static_cast<int>(m_objects.size()); }

protected:
    static constexpr int kTraceLevel = 10;

    std::vector<std::unique_ptr<CBaseObject>> m_objects;  // capacity entries, free ones null
    int m_count = 0;
    std::unique_ptr<CDebugFile> m_log;
};

class CDualArray : public CDynArray {
public:
    explicit CDualArray(int capacity);

    // Removes the entry at `index` with its id; the ids behind it keep finding their objects.
    BOOL Delete(int index) override;

    // A known id replaces (and deletes) its object in place; otherwise the object and id are
    // appended. The index, or -1 when growing failed.
    int Append(LONG id, CBaseObject* object);
    int GetIndex(LONG id) const;
    CBaseObject* GetById(LONG id) const;
    BOOL CutFront(int n);
    BOOL Resize();

private:
    // Moves the table's indexes of the entries from `first` on by `shift`.
    void Reindex(int first, int shift);

    CIdTable m_table;
    std::vector<LONG> m_ids;  // parallel to the objects, -1 for free entries
};
