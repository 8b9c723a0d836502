#pragma once
// CStrBaseList: a tokenizer over a private copy of a text and a set of separator bytes.
// Separators are overwritten by NUL while tokens are taken; a saved copy restores the text for
// the next GetFirstToken. Adjacent separators give empty tokens. A token stays valid until the
// next token call.
#include <memory>

#include "lib/classlib/Str.h"

class CStrBaseList : public CBaseObject {
public:
    CStrBaseList();
    // See SetText.
    CStrBaseList(LPCSTR text, int size);
    CStrBaseList(const CStrBaseList&) = delete;
    CStrBaseList& operator=(const CStrBaseList&) = delete;
    ~CStrBaseList() override;

    // Restarts at the beginning with the first `count` bytes of `separators` (its NUL counts
    // when `count` passes its end). The first token, or null.
    virtual LPCSTR GetFirstToken(LPCSTR separators, int count);
    // The next token, or null at the end; new `separators` (may be null) replace the set.
    virtual LPCSTR GetNextToken(LPCSTR separators);
    // size 0: a copy of the text up to its NUL. size > 0: `size` bytes of the text taken whole,
    // embedded NULs included (the caller's buffer holds them); a longer text is taken whole.
    virtual void SetText(LPCSTR text, int size);
    virtual int GetBufferSize() const;
    virtual void SetSeparators(LPCSTR separators, int count);
    virtual void CutToken();
    virtual BOOL IsSeparator(char byte) const;
    virtual void FreeBuffers();

private:
    static constexpr int kTraceLevel = 10;

    std::unique_ptr<char[]> m_work;
    std::unique_ptr<char[]> m_saved;
    int m_length = 0;
    int m_bufferLength = 0;
    std::unique_ptr<char[]> m_separators;
    int m_separatorCount = 0;
    char* m_start = nullptr;
    char* m_cursor = nullptr;
    CStr m_token;
    std::unique_ptr<CDebugFile> m_log;
};
