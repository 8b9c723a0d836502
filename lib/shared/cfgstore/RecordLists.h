#pragma once
// The store's lists: the class library's linked list, one per record kind, each entry a copy of
// one record and a deleted flag kept beside it (never in it). A list's cursor is the list's
// own: its first operation puts it at the head, its next advances it, and the searches move it.
#include <cstddef>
#include <string>
#include <vector>

#include "lib/classlib/List.h"

namespace cfgstore {

class CRecordEntry : public CBaseObject {
public:
    CRecordEntry(const void* data, size_t size, size_t recordSize);

    std::vector<BYTE> bytes;  // the record's size: shorter data zero-extended, longer cut
    DWORD deleted = 0;
};

class CRecordList : public CList {
public:
    // Records of `recordSize` bytes whose key text (for the management list's searches) lies at
    // `keyOffset`, `keyWidth` bytes wide.
    explicit CRecordList(size_t recordSize, size_t keyOffset = 0, size_t keyWidth = 0);

    size_t RecordSize() const { return m_recordSize; }
    BOOL Append(const void* data, size_t size);
    // Zero-fills the record's size of `out` and copies the entry at the head (First) or after the
    // cursor (Next); FALSE at the end.
    BOOL CopyFirst(void* out);
    BOOL CopyNext(void* out);
    // The first entry from the head whose key text equals `key` without regard to case.
    CRecordEntry* FindByKey(const std::string& key);
    // Overwrites the entry of the record's key (clearing its deleted flag) or appends a copy.
    void ReplaceOrAppend(const void* record);
    CRecordEntry* FirstEntry();
    // Removes every entry marked deleted, wherever it stands.
    void DropDeleted();
    std::string KeyOf(const void* record) const;

private:
    BOOL CopyEntry(CListNode* node, void* out);

    const size_t m_recordSize;
    const size_t m_keyOffset;
    const size_t m_keyWidth;
};

// The text of a fixed field: its bytes up to the first zero, at most `width` of them.
std::string FieldText(const char* field, size_t width);

}  // namespace cfgstore
