#pragma once
// CMultiszStr: an ordered list of strings without case-insensitive duplicates, with a cursor;
// read from and joined to a separator-joined text or a double-NUL list.
#include <memory>

#include "lib/classlib/List.h"
#include "lib/classlib/Str.h"

class CMultiszStr : public CBaseObject {
public:
    CMultiszStr();
    CMultiszStr(const CMultiszStr&) = delete;
    CMultiszStr& operator=(const CMultiszStr&) = delete;
    ~CMultiszStr() override;

    // The other list's strings in order, up to the first empty one.
    virtual BOOL Set(CMultiszStr& other);
    // Appends the non-empty pieces of `buffer` cut at `separator`; an empty or null separator
    // reads `size` bytes as a double-NUL list (size 0 then gives 0). size 0 otherwise: strlen.
    virtual BOOL Set(LPCSTR buffer, LPCSTR separator, int size);
    // index < 0 appends; a string already held (any case) is not added again. 0 for null.
    virtual BOOL Add(LPCSTR text, int index);
    virtual BOOL Find(LPCSTR text, int* indexOut);
    virtual BOOL RemoveAt(int index);
    virtual BOOL Remove(LPCSTR text);
    virtual BOOL RemoveAll(LPCSTR text);
    virtual void Clear();
    virtual LPCSTR GetFirst();
    virtual LPCSTR GetNext();
    virtual LPCSTR GetAt(int index);
    virtual BOOL Replace(int index, LPCSTR text);
    // The strings joined by `separator` (null or "": each followed by a NUL, plus the list's
    // closing NUL). The buffer is the object's until the next join or Clear.
    virtual LPCSTR GetWholeString(LPCSTR separator, int* lengthOut);
    virtual int GetCount();
    virtual int GetWholeLength(LPCSTR separator);

private:
    static constexpr int kTraceLevel = 10;

    CStr* StringAt(int index);
    void Append(LPCSTR text);

    CList m_strings;
    int m_cursor = -1;
    std::unique_ptr<char[]> m_whole;
    std::unique_ptr<CDebugFile> m_log;
};
