#include "lib/classlib/MultiszStr.h"

#include <cstring>
#include <string>

#include "lib/classlib/StrBaseList.h"

namespace {

bool IsNul(LPCSTR separator) {
    return separator == nullptr || *separator == '\0';
}

// Copies the text without its NUL; returns the position behind it.
char* Put(char* out, LPCSTR text) {
    const size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

}  // namespace

CMultiszStr::CMultiszStr() : m_log(OpenObjectLog(nullptr, nullptr)) {
    m_log->PrintLevelLine(kTraceLevel, "CMultiszStr Konstruktor");
}

CMultiszStr::~CMultiszStr() {
    m_log->PrintLevelLine(kTraceLevel, "~CMultiszStr");
}

CStr* CMultiszStr::StringAt(int index) {
    if (index < 0 || index >= m_strings.GetCount()) {
        return nullptr;
    }
    return static_cast<CStr*>(m_strings.GetData(index));
}

void CMultiszStr::Append(LPCSTR text) {
    m_strings.AddElement(new CStr(text, 0));
}

BOOL CMultiszStr::Set(CMultiszStr& other) {
    Clear();
    for (int i = 0; i < other.GetCount(); ++i) {
        CStr* text = other.StringAt(i);
        if (text->IsEmpty()) {
            break;
        }
        Append(text->GetBuffer());
    }
    return TRUE;
}

BOOL CMultiszStr::Set(LPCSTR buffer, LPCSTR separator, int size) {
    m_log->PrintLevelLine(kTraceLevel, "CMultiszStr::Set");
    m_cursor = -1;
    m_whole.reset();
    if (buffer == nullptr) {
        return FALSE;
    }
    if (IsNul(separator)) {
        if (size <= 0) {
            return FALSE;
        }
        CStrBaseList list(buffer, size);
        for (LPCSTR token = list.GetFirstToken("", 1); token != nullptr;
             token = list.GetNextToken(nullptr)) {
            if (*token != '\0') {
                Append(token);
            }
        }
        return TRUE;
    }
    const std::string text =
        size > 0 ? std::string(buffer, strnlen(buffer, static_cast<size_t>(size))) : buffer;
    const size_t step = std::strlen(separator);
    for (size_t from = 0; from <= text.size();) {
        size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            at = text.size();
        }
        if (at > from) {
            Append(text.substr(from, at - from).c_str());
        }
        from = at + step;
    }
    return TRUE;
}

BOOL CMultiszStr::Add(LPCSTR text, int index) {
    if (text == nullptr) {
        return FALSE;
    }
    if (Find(text, nullptr)) {
        return TRUE;
    }
    auto* added = new CStr(text, 0);
    return index < 0 ? m_strings.AddElement(added) : m_strings.InsertAt(index, added);
}

BOOL CMultiszStr::Find(LPCSTR text, int* indexOut) {
    if (text == nullptr) {
        return FALSE;
    }
    for (int i = 0; i < m_strings.GetCount(); ++i) {
        if (StringAt(i)->IsEqual(text, FALSE)) {
            if (indexOut != nullptr) {
                *indexOut = i;
            }
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CMultiszStr::RemoveAt(int index) {
    if (StringAt(index) == nullptr || !m_strings.DeleteElement(index)) {
        return FALSE;
    }
    if (m_cursor >= index) {
        --m_cursor;
    }
    return TRUE;
}

BOOL CMultiszStr::Remove(LPCSTR text) {
    int index = 0;
    return Find(text, &index) && RemoveAt(index);
}

BOOL CMultiszStr::RemoveAll(LPCSTR text) {
    BOOL removed = FALSE;
    while (Remove(text)) {
        removed = TRUE;
    }
    return removed;
}

void CMultiszStr::Clear() {
    m_strings.ClearList();
    m_whole.reset();
    m_cursor = -1;
}

LPCSTR CMultiszStr::GetFirst() {
    m_cursor = -1;
    return GetNext();
}

LPCSTR CMultiszStr::GetNext() {
    CStr* text = StringAt(++m_cursor);
    if (text == nullptr) {
        m_cursor = -1;
        return nullptr;
    }
    return text->GetBuffer();
}

LPCSTR CMultiszStr::GetAt(int index) {
    CStr* text = StringAt(index);
    return text != nullptr ? text->GetBuffer() : nullptr;
}

BOOL CMultiszStr::Replace(int index, LPCSTR text) {
    CStr* at = StringAt(index);
    if (at == nullptr) {
        return FALSE;
    }
    at->Set(text, 0);
    return TRUE;
}

LPCSTR CMultiszStr::GetWholeString(LPCSTR separator, int* lengthOut) {
    m_log->PrintLevelLine(kTraceLevel, "CMultiszStr::GetWholeString");
    const int length = GetWholeLength(separator);
    // One byte more than the length, and a second so that an empty list is a double-NUL list too.
    m_whole = std::make_unique<char[]>(static_cast<size_t>(length) + 2);
    char* out = m_whole.get();
    for (int i = 0; i < GetCount(); ++i) {
        if (i > 0 && !IsNul(separator)) {
            out = Put(out, separator);
        }
        out = Put(out, StringAt(i)->GetBuffer());
        if (IsNul(separator)) {
            ++out;
        }
    }
    if (lengthOut != nullptr) {
        *lengthOut = length;
    }
    return m_whole.get();
}

int CMultiszStr::GetCount() {
    return m_strings.GetCount();
}

int CMultiszStr::GetWholeLength(LPCSTR separator) {
    const int count = GetCount();
    int length = 0;
    for (int i = 0; i < count; ++i) {
        length += StringAt(i)->GetLength();
    }
    if (IsNul(separator)) {
        return length + count;
    }
    return count > 0 ? length + static_cast<int>(std::strlen(separator)) * (count - 1) : 0;
}
