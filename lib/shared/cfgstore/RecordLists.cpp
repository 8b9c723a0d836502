#include "lib/shared/cfgstore/RecordLists.h"

#include <algorithm>
#include <cstring>

#include "lib/classlib/CritSec.h"

namespace cfgstore {

CRecordEntry::CRecordEntry(const void* data, size_t size, size_t recordSize) : bytes(recordSize, 0) {
    std::memcpy(bytes.data(), data, std::min(size, recordSize));
}

std::string FieldText(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

CRecordList::CRecordList(size_t recordSize, size_t keyOffset, size_t keyWidth)
    : m_recordSize(recordSize), m_keyOffset(keyOffset), m_keyWidth(keyWidth) {}

BOOL CRecordList::Append(const void* data, size_t size) {
    return AddElement(new CRecordEntry(data, size, m_recordSize));
}

BOOL CRecordList::CopyEntry(CListNode* node, void* out) {
    std::memset(out, 0, m_recordSize);
    if (node == nullptr) {
        return FALSE;
    }
    const auto* entry = static_cast<const CRecordEntry*>(node->data);
    std::memcpy(out, entry->bytes.data(), m_recordSize);
    return TRUE;
}

BOOL CRecordList::CopyFirst(void* out) { return CopyEntry(GetFirst(), out); }

BOOL CRecordList::CopyNext(void* out) { return CopyEntry(GetNext(), out); }

std::string CRecordList::KeyOf(const void* record) const {
    return FieldText(static_cast<const char*>(record) + m_keyOffset, m_keyWidth);
}

CRecordEntry* CRecordList::FindByKey(const std::string& key) {
    for (CListNode* node = GetFirst(); node != nullptr; node = GetNext()) {
        auto* entry = static_cast<CRecordEntry*>(node->data);
        if (lstrcmpiA(KeyOf(entry->bytes.data()).c_str(), key.c_str()) == 0) {
            return entry;
        }
    }
    return nullptr;
}

void CRecordList::ReplaceOrAppend(const void* record) {
    if (CRecordEntry* entry = FindByKey(KeyOf(record))) {
        std::memcpy(entry->bytes.data(), record, m_recordSize);
        entry->deleted = 0;
    } else {
        Append(record, m_recordSize);
    }
}

CRecordEntry* CRecordList::FirstEntry() {
    CListNode* head = GetFirst();
    return head != nullptr ? static_cast<CRecordEntry*>(head->data) : nullptr;
}

void CRecordList::DropDeleted() {
    classlib::CritSecLock lock(m_lock);
    for (int i = 0; i < GetCount();) {
        if (static_cast<CRecordEntry*>(GetData(i))->deleted != 0) {
            DeleteElement(i);
        } else {
            ++i;
        }
    }
}

}  // namespace cfgstore
