/*
 * Cuts a text into tokens one call at a time. SetText stores two copies: CutToken writes NULs into
 * the work copy, and GetFirstToken refreshes it from the saved one and rewinds. GetNextToken
 * checks for the end and lets CutToken move the cursor and fill m_token, whose buffer is returned.
 * SetText must come first; without it the token calls give null.
 */
#include "lib/classlib/StrBaseList.h"

#include <cstring>

CStrBaseList::CStrBaseList() : m_log(OpenObjectLog(nullptr, nullptr)) {
    m_log->PrintLevelLine(kTraceLevel, "CStrBaseList Konstruktor");
}

CStrBaseList::CStrBaseList(LPCSTR text, int size) : CStrBaseList() {
    SetText(text, size);
}

CStrBaseList::~CStrBaseList() {
    m_log->PrintLevelLine(kTraceLevel, "~CStrBaseList");
}

void CStrBaseList::SetText(LPCSTR text, int size) {
    FreeBuffers();
    if (text == nullptr) {
        return;
    }
    const int length = static_cast<int>(std::strlen(text));
    if (size > 0 && length >= size) {
        size = length + 1;
    }
    // The work buffer always ends in a NUL behind the text, also when size bytes were taken.
    const int taken = size > 0 ? size : length + 1;
    m_work = std::make_unique<char[]>(static_cast<size_t>(taken) + 1);
    m_saved = std::make_unique<char[]>(static_cast<size_t>(taken) + 1);
    std::memcpy(m_work.get(), text, static_cast<size_t>(taken));
    std::memcpy(m_saved.get(), text, static_cast<size_t>(taken));
    m_length = taken - 1;
    m_bufferLength = m_length;
    m_start = m_cursor = m_work.get();
}

int CStrBaseList::GetBufferSize() const {
    return m_bufferLength > 0 ? m_bufferLength - 1 : 0;
}

void CStrBaseList::SetSeparators(LPCSTR separators, int count) {
    m_separators.reset();
    m_separatorCount = 0;
    if (separators == nullptr || count <= 0) {
        return;
    }
    // The limit keeps the copy inside the caller's string. ";" with count 5 yields two separators,
    // ';' and NUL, and NUL then splits texts with embedded NULs.
    const int available = static_cast<int>(std::strlen(separators)) + 1;
    m_separatorCount = count < available ? count : available;
    m_separators = std::make_unique<char[]>(static_cast<size_t>(m_separatorCount));
    std::memcpy(m_separators.get(), separators, static_cast<size_t>(m_separatorCount));
}

BOOL CStrBaseList::IsSeparator(char byte) const {
    return m_separatorCount > 0 && std::memchr(m_separators.get(), byte, static_cast<size_t>(m_separatorCount)) != nullptr;
}

LPCSTR CStrBaseList::GetFirstToken(LPCSTR separators, int count) {
    if (!m_work) {
        m_log->PrintLevelLine(kTraceLevel, "CStrBaseList::GetFirstToken: Workbuffer ist NULL");
        return nullptr;
    }
    std::memcpy(m_work.get(), m_saved.get(), static_cast<size_t>(m_length) + 1);
    SetSeparators(separators, count);
    m_start = m_cursor = m_work.get();
    return GetNextToken(nullptr);
}

LPCSTR CStrBaseList::GetNextToken(LPCSTR separators) {
    if (!m_work || (m_separatorCount == 0 && separators == nullptr)) {
        m_log->PrintLevelLine(kTraceLevel, "CStrBaseList::GetNextToken: Parameter sind ung\xFCltig");
        return nullptr;
    }
    const char* end = m_work.get() + m_length;
    // Two NULs in a row end a list early. Reading m_cursor[1] stays inside the buffer, which has
    // two bytes from m_length on.
    if (m_cursor >= end || (m_cursor[0] == '\0' && m_cursor[1] == '\0')) {
        return nullptr;
    }
    if (separators != nullptr) {
        SetSeparators(separators, static_cast<int>(std::strlen(separators)));
    }
    CutToken();
    return m_token.GetBuffer();
}

void CStrBaseList::CutToken() {
    char* const end = m_work.get() + m_length;
    char* p = m_cursor;
    // "a;;b" gives "a", "" and "b". "a;" gives just "a", as the cursor is then at the end and
    // GetNextToken returns null.
    while (p < end && !IsSeparator(*p)) {
        ++p;
    }
    const char* token = m_start;
    if (p < end) {
        *p++ = '\0';
    }
    // The token is copied, so refreshing or freeing the work copy leaves it intact.
    m_token.Set(token, 0);
    m_start = m_cursor = p;
}

// The separators and the last token survive, so a new text can be read on with the old set.
void CStrBaseList::FreeBuffers() {
    m_work.reset();
    m_saved.reset();
    m_length = m_bufferLength = 0;
    m_start = m_cursor = nullptr;
}
