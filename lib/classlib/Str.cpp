/*
 * Keeps one NUL-terminated text in a heap buffer and edits, compares, searches and converts it.
 * Operations that can lengthen the text end in Set, SetN, Add, Expand or AnsiToUtf8, which reuse
 * the buffer when the result fits and otherwise hand a new one to Adopt; the trims, the case
 * changes and Utf8ToAnsi work inside the existing buffer. A string may also have no buffer, the
 * state Free leaves: GetBuffer then gives null, GetLength 0, and the next Set or Add allocates
 * again.
 */
#include "lib/classlib/Str.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lib/classlib/Format.h"

namespace {

constexpr int kEmptyBufferSize = 20;  // the buffer a null text leaves when there was none

const unsigned char* Bytes(LPCSTR text) {
    return reinterpret_cast<const unsigned char*>(text);
}

// Null counts as length 0, which lets GetLength, Add and RemoveTrailing run on a string without
// buffer.
int Length(LPCSTR text) {
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}

// A copy in lower case by the ANSI code page.
std::string Lowered(LPCSTR text) {
    std::string copy = text;
    // The conversion works in place and keeps the byte count, so an offset found in the copy is
    // also the offset in the original text. Find and Occurrences depend on this.
    CharLowerA(copy.data());
    return copy;
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsLineControl(char c) {
    return c == '\t' || c == '\r' || c == '\n';
}

// The 7-bit bytes a UTF-8 text may hold: BEL, BS, TAB, LF, FF, CR, ESC and the printable ones.
bool IsUtf8Plain(unsigned char c) {
    return (c >= 0x20 && c <= 0x7E) || c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C ||
           c == 0x0D || c == 0x1B;
}

// Continuation bytes behind a lead byte (up to the 6-byte form); -1 for a byte that cannot lead.
int ContinuationCount(unsigned char lead) {
    // Each mask covers the length bits and the zero bit behind them: 0xE4 & 0xF0 is 0xE0, so two
    // bytes must follow. A stray continuation byte such as 0xA4 matches no row.
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    if ((lead & 0xFC) == 0xF8) return 4;
    if ((lead & 0xFE) == 0xFC) return 5;
    return -1;
}

// Offsets of the non-overlapping occurrences of `what` in `text`, each search continuing
// behind the previous hit.
std::vector<size_t> Occurrences(LPCSTR text, LPCSTR what, BOOL caseSensitive) {
    const std::string haystack = caseSensitive ? std::string(text) : Lowered(text);
    const std::string needle = caseSensitive ? std::string(what) : Lowered(what);
    std::vector<size_t> hits;
    // The needle must not be empty, or find would return the same offset again and the loop would
    // not end; Expand turns that case away. In "aaaa" the needle "aa" gives the offsets 0 and 2,
    // not 1.
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
        hits.push_back(at);
    }
    return hits;
}

// An empty text passes without a single test, so IsEmpty and IsBlankNoSpace are true for "".
template <typename Test>
bool AllOf(LPCSTR text, Test test) {
    for (; *text != '\0'; ++text) {
        if (!test(*text)) {
            return false;
        }
    }
    return true;
}

// The first call measures, the second converts. As `length` leaves out the NUL, the result has no
// terminator and its size() is the number of units to pass on. An empty text or a failed
// measurement gives an empty vector.
std::vector<WCHAR> ToWide(UINT codePage, LPCSTR text, int length) {
    const int units = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    std::vector<WCHAR> wide(units > 0 ? static_cast<size_t>(units) : 0);
    if (!wide.empty()) {
        MultiByteToWideChar(codePage, 0, text, length, wide.data(), units);
    }
    return wide;
}

}  // namespace

// The error fields are declared before m_log in the class, so their zero initialisers run before
// OpenObjectLog can write to them. Whatever the text, a buffer exists afterwards.
CStr::CStr(LPCSTR text, int size) : m_log(OpenObjectLog(&m_error, &m_errorDetail)) {
    m_log->SetOption(1);
    m_log->PrintLevelLine(kTraceLevel, "CStr Konstruktor");
    Set(text, text != nullptr ? size : 0);
}

CStr::~CStr() {
    m_log->PrintLevelLine(kTraceLevel, "~CStr");
}

// Takes ownership of the buffer and releases the old one. `size` is the whole allocation with the
// terminating byte, one more than GetBufferSize reports; CStr changes the two members nowhere
// else, so they stay in step.
void CStr::Adopt(std::unique_ptr<char[]> buffer, int size) {
    m_buffer = std::move(buffer);
    m_bufferSize = size;
}

// An existing buffer keeps its size, and the bytes behind the first stay as they were; Clear is
// the one that zeroes them all.
void CStr::SetEmpty() {
    if (m_buffer) {
        m_buffer[0] = '\0';
    } else {
        Adopt(std::make_unique<char[]>(kEmptyBufferSize), kEmptyBufferSize);
    }
}

// A string without buffer compares like "", so two of them give 0 here, while IsEqual calls them
// different. A null `other` gives -1.
int CStr::CompareTo(const CStr* other) const {
    if (other == nullptr) {
        return -1;
    }
    return _mbscmp(Bytes(m_buffer ? m_buffer.get() : ""), Bytes(other->m_buffer ? other->m_buffer.get() : ""));
}

LPSTR CStr::Set(LPCSTR text, int size) {
    if (text == nullptr) {
        m_log->PrintLevelLine(kTraceLevel, "CStr::Set mit NULL-Stringpointer");
        SetEmpty();
        return GetBuffer();
    }
    m_log->PrintLevelLine(kTraceLevel, "CStr::Set(%s)", text);
    const int length = Length(text);
    // `size` only raises the allocation. Set("abc", 0) asks for 4 and allocates 5 bytes if there
    // is no buffer yet; with the 256 bytes of the default constructor, 4 is below 255 and the
    // buffer is reused. A size equal to the length needs no change, because one byte is added on
    // allocation.
    if (size < length) {
        size = length + 1;
    }
    if (!m_buffer || size >= GetBufferSize()) {
        // The text may lie in the old buffer: copy before it goes.
        auto fresh = std::make_unique<char[]>(static_cast<size_t>(size) + 1);
        std::memcpy(fresh.get(), text, static_cast<size_t>(length));
        Adopt(std::move(fresh), size + 1);
    } else {
        // The text may be a part of the own buffer, such as a pointer behind a prefix, so source
        // and target can overlap.
        std::memmove(m_buffer.get(), text, static_cast<size_t>(length) + 1);
    }
    return GetBuffer();
}

LPSTR CStr::SetN(LPCSTR data, int n) {
    if (data == nullptr) {
        SetEmpty();
        return GetBuffer();
    }
    n = n > 0 ? n : 0;
    // Stops at a NUL within the first n bytes, so a shorter text is not read past its end. Data
    // that fills all n bytes needs no NUL of its own.
    const size_t copied = strnlen(data, static_cast<size_t>(n));
    if (!m_buffer || n >= GetBufferSize()) {
        auto fresh = std::make_unique<char[]>(static_cast<size_t>(n) + 1);
        std::memcpy(fresh.get(), data, copied);
        Adopt(std::move(fresh), n + 1);
    } else {
        std::memmove(m_buffer.get(), data, copied);
        // Zeroing the rest supplies the terminator: this branch has n below GetBufferSize, so at
        // least one byte is left behind the copied ones. The new buffer above starts out zeroed
        // for the same purpose.
        std::memset(m_buffer.get() + copied, 0, static_cast<size_t>(m_bufferSize) - copied);
    }
    return GetBuffer();
}

void CStr::Clear() {
    if (m_buffer) {
        std::memset(m_buffer.get(), 0, static_cast<size_t>(m_bufferSize));
    }
}

CStr& CStr::operator=(LPCSTR text) {
    Set(text, 0);
    return *this;
}

CStr& CStr::operator=(const CStr& other) {
    // A source without buffer passes null, which empties this string instead of leaving it
    // unchanged. Assigning a string to itself keeps the text.
    Set(other.GetBuffer(), 0);
    return *this;
}

CStr& CStr::operator+=(LPCSTR text) {
    Add(text);
    return *this;
}

CStr& CStr::operator+=(const CStr& other) {
    Add(other.GetBuffer());
    return *this;
}

bool CStr::operator==(LPCSTR text) const {
    return IsEqual(text, TRUE);
}

bool CStr::operator==(const CStr& other) const {
    return IsEqual(other.GetBuffer(), TRUE);
}

bool CStr::operator!=(LPCSTR text) const {
    // Goes through operator== so that both stay opposites. A null text or a missing buffer
    // therefore counts as unequal.
    return !(*this == text);
}

bool CStr::operator!=(const CStr& other) const {
    return !(*this == other);
}

LPSTR CStr::Add(LPCSTR text) {
    if (text == nullptr) {
        m_log->PrintLevelLine(kTraceLevel, "CStr::Add eines NULL-Stringpointers");
        return GetBuffer();
    }
    m_log->PrintLevelLine(kTraceLevel, "CStr::Add");
    const size_t length = static_cast<size_t>(GetLength());
    const size_t added = std::strlen(text);
    const int needed = static_cast<int>(length + added + 1);
    // Comparing with the usable size leaves a byte in reserve: "ab" plus "cd" needs 5 bytes and is
    // appended in place from an allocation of 7 upwards.
    if (!m_buffer || needed >= GetBufferSize()) {
        // Grows to exactly the needed size; the text may lie in the old buffer.
        auto fresh = std::make_unique<char[]>(static_cast<size_t>(needed));
        if (m_buffer) {
            std::memcpy(fresh.get(), m_buffer.get(), length);
        }
        std::memcpy(fresh.get() + length, text, added);
        Adopt(std::move(fresh), needed);
    } else {
        // When a string is added to itself, source and target share the byte of the old NUL;
        // memmove still delivers that NUL as the new end.
        std::memmove(m_buffer.get() + length, text, added + 1);
    }
    return GetBuffer();
}

LPSTR CStr::GetBuffer() const {
    return m_buffer.get();
}

int CStr::TextLength(LPCSTR text) const {
    return Length(text);
}

int CStr::GetLength() const {
    return Length(m_buffer.get());
}

int CStr::GetBufferSize() const {
    return m_buffer ? m_bufferSize - 1 : 0;
}

BOOL CStr::HasBlank() const {
    return m_buffer && std::strchr(m_buffer.get(), ' ') != nullptr;
}

BOOL CStr::IsEmpty() const {
    return !m_buffer || AllOf(m_buffer.get(), IsWhite);
}

// An empty `what` is found at the start of `text`, but an empty `text` gives null whatever is
// sought. The result drops the const of `text`, so writing through it is allowed only if the
// caller owns writable text.
LPSTR CStr::Find(LPCSTR text, LPCSTR what, BOOL caseSensitive) const {
    if (text == nullptr || *text == '\0' || what == nullptr) {
        m_log->PrintLevelLine(kTraceLevel, "CStr::Find mit fehlerhafter Parameter\xFC" "bergabe");
        return nullptr;
    }
    m_log->PrintLevelLine(kTraceLevel, "CStr::Find von %s", what);
    if (caseSensitive) {
        return reinterpret_cast<LPSTR>(_mbsstr(Bytes(text), Bytes(what)));
    }
    const std::string lowered = Lowered(text);
    const char* hit = std::strstr(lowered.c_str(), Lowered(what).c_str());
    // The hit lies in the temporary lower-case copy; its offset is carried over to the caller's
    // text, which outlives this call.
    return hit != nullptr ? const_cast<LPSTR>(text + (hit - lowered.c_str())) : nullptr;
}

LPSTR CStr::FindIn(LPCSTR what, BOOL caseSensitive) const {
    if (!m_buffer || what == nullptr) {
        return nullptr;
    }
    return Find(m_buffer.get(), what, caseSensitive);
}

// A missing buffer or a null text is unequal to everything, even to each other.
BOOL CStr::IsEqual(LPCSTR text, BOOL caseSensitive) const {
    if (!m_buffer || text == nullptr) {
        return FALSE;
    }
    const auto* mine = Bytes(m_buffer.get());
    return (caseSensitive ? _mbscmp(mine, Bytes(text)) : _mbsicmp(mine, Bytes(text))) == 0;
}

BOOL CStr::IsComment() const {
    if (!m_buffer) {
        return FALSE;
    }
    // The first character that is not white space decides: "  ; x" is a comment, "x ; y" is not,
    // and neither is a blank line.
    for (LPCSTR p = m_buffer.get(); *p != '\0'; ++p) {
        if (!IsWhite(*p)) {
            return *p == ';';
        }
    }
    return FALSE;
}

LPSTR CStr::ExpandTabs(int n) {
    // A tab becomes a fixed number of blanks wherever it stands; columns are not considered. With
    // n at 0 or below, the tabs are removed.
    const std::string blanks(n > 0 ? static_cast<size_t>(n) : 0, ' ');
    return Expand("\t", blanks.c_str(), TRUE, nullptr);
}

LPSTR CStr::RemoveBlanks() {
    // Takes the white space out of the whole text, not just its ends: "a b\r\n" becomes "ab".
    for (LPCSTR what : {" ", "\t", "\r", "\n"}) {
        Expand(what, "", TRUE, nullptr);
    }
    return GetBuffer();
}

LPSTR CStr::TrimLeft() {
    if (m_buffer) {
        LPSTR text = m_buffer.get();
        // Stops at CR and LF, unlike the white space of IsEmpty and RemoveBlanks. The move takes
        // the NUL along, and ranges may overlap.
        const size_t skip = std::strspn(text, " \t");
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    }
    return GetBuffer();
}

LPSTR CStr::TrimRight() {
    return RemoveTrailingRun(" \t");
}

LPSTR CStr::Remove(LPCSTR what) {
    // Ignores case, as Replace does: Remove("ab") also takes out "AB". ReplaceCase is the variant
    // that respects it.
    return Expand(what, "", FALSE, nullptr);
}

LPSTR CStr::Replace(LPCSTR what, LPCSTR with, int* countOut) {
    return Expand(what, with, FALSE, countOut);
}

LPSTR CStr::ReplaceCase(LPCSTR what, LPCSTR with, int* countOut) {
    return Expand(what, with, TRUE, countOut);
}

LPSTR CStr::RemoveTrailing(char ch, BOOL repeat) {
    const int length = GetLength();
    if (length == 0) {
        return GetBuffer();
    }
    if (ch == '\0' || !repeat) {
        if (ch == '\0' || m_buffer[length - 1] == ch) {
            m_buffer[length - 1] = '\0';
        }
        return GetBuffer();
    }
    const char run[2] = {ch, '\0'};
    return RemoveTrailingRun(run);
}

LPSTR CStr::RemoveTrailingRun(LPCSTR characters) {
    // The character tested lies before the terminator, so strchr is never asked for NUL, which it
    // would find at the end of `characters`. An empty or missing text skips the loop.
    for (int length = GetLength(); length > 0 && std::strchr(characters, m_buffer[length - 1]) != nullptr;
         --length) {
        m_buffer[length - 1] = '\0';
    }
    return GetBuffer();
}

LPSTR CStr::RemoveLeading(char ch) {
    if (GetLength() == 0) {
        return GetBuffer();
    }
    LPSTR text = m_buffer.get();
    size_t skip = 1;
    if (ch != '\0') {
        skip = 0;
        // Ends at the terminator at the latest, because `ch` is not NUL here.
        while (text[skip] == ch) {
            ++skip;
        }
    }
    std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return GetBuffer();
}

BOOL CStr::Show(LPCSTR text) {
    if (!m_log) {
        return FALSE;
    }
    if (text != nullptr) {
        m_log->PrintLevelLine(kTraceLevel, "CStr::Show(extern):%s", text);
    } else {
        m_log->PrintLevelLine(kTraceLevel, "CStr::Show(interner buffer):%s", m_buffer ? m_buffer.get() : "");
    }
    return TRUE;
}

LPSTR CStr::sprintf(LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    LPSTR buffer = Formatted(false, format, args);
    va_end(args);
    return buffer;
}

LPSTR CStr::Addsprintf(LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    LPSTR buffer = Formatted(true, format, args);
    va_end(args);
    return buffer;
}

// The text is measured before it is formatted: no result is cut or overruns.
LPSTR CStr::Formatted(bool append, LPCSTR format, va_list args) {
    m_log->PrintLevelLine(kTraceLevel, append ? "CStr:Addsprintf" : "CStr:sprintf");
    if (format == nullptr) {
        return GetBuffer();
    }
    // The result is complete before the own buffer is touched, so an argument may be this string's
    // own text, as in s.sprintf("<%s>", s.GetBuffer()).
    const std::string text = classlib::FormatV(format, args);
    return append ? Add(text.c_str()) : Set(text.c_str(), 0);
}

LPSTR CStr::MakeUpper() {
    if (m_buffer) {
        CharUpperA(m_buffer.get());
    }
    return GetBuffer();
}

LPSTR CStr::MakeLower() {
    if (m_buffer) {
        CharLowerA(m_buffer.get());
    }
    return GetBuffer();
}

BOOL CStr::IsHexNum() const {
    return IsDigits(true, "[Client] CStr::IsHexNum - not expected char\n",
                    "[Client] CStr::IsHexNum - wrong char\n");
}

BOOL CStr::IsNum() const {
    return IsDigits(false, "[Client] CStr::IsNum - not expected char\n", "[Client] CStr::IsNum - wrong char\n");
}

// Signs, blanks and points fail the test, while an empty text or a missing buffer passes; callers
// that need a digit must check the length too. "-5" stops at the first log text, "5x" as a decimal
// number at the second.
BOOL CStr::IsDigits(bool hex, LPCSTR notAlphanumeric, LPCSTR wrong) const {
    if (!m_buffer) {
        return TRUE;
    }
    for (LPCSTR p = m_buffer.get(); *p != '\0'; ++p) {
        // Without the unsigned cast a byte from 0x80 up would become a negative value, outside
        // what the character tests accept.
        const unsigned c = static_cast<unsigned char>(*p);
        if (!_ismbcalnum(c)) {
            m_log->PrintLevelLine(kTraceLevel, "%s", notAlphanumeric);
            return FALSE;
        }
        if (!(hex ? std::isxdigit(static_cast<int>(c)) : _ismbcdigit(c))) {
            m_log->PrintLevelLine(kTraceLevel, "%s", wrong);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CStr::IsBlankNoSpace() const {
    return !m_buffer || AllOf(m_buffer.get(), IsLineControl);
}

LPSTR CStr::Utf8ToAnsi() {
    if (!m_buffer || !IsUtf8(m_buffer.get())) {
        return GetBuffer();
    }
    // The wide copy must be complete before the next call overwrites the same buffer with the
    // result. Plain 7-bit text does not get here, as IsUtf8 refuses it.
    const std::vector<WCHAR> wide = ToWide(CP_UTF8, m_buffer.get(), GetLength());
    // Every UTF-8 sequence gives at most as many ANSI bytes as it had, so the text fits.
    const int produced = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), m_buffer.get(),
                                             GetBufferSize(), nullptr, nullptr);
    const size_t end = produced > 0 ? static_cast<size_t>(produced) : 0;
    // The conversion writes no NUL, since the wide text has none; clearing the rest ends the text
    // and removes its old tail. A failed conversion leaves the text empty.
    std::memset(m_buffer.get() + end, 0, static_cast<size_t>(m_bufferSize) - end);
    return GetBuffer();
}

LPSTR CStr::AnsiToUtf8() {
    const int length = GetLength();
    if (length == 0) {
        return GetBuffer();
    }
    const std::vector<WCHAR> wide = ToWide(CP_ACP, m_buffer.get(), length);
    const int units = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    // The old text can go, because it now lives in `wide`. Otherwise `needed` is at most
    // m_bufferSize - 1, exactly the room offered to the conversion below, with a byte left for the
    // NUL.
    if (needed >= m_bufferSize) {
        Adopt(std::make_unique<char[]>(static_cast<size_t>(needed) + 1), needed + 1);
    }
    const int produced =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, m_buffer.get(), GetBufferSize(), nullptr, nullptr);
    const size_t end = produced > 0 ? static_cast<size_t>(produced) : 0;
    std::memset(m_buffer.get() + end, 0, static_cast<size_t>(m_bufferSize) - end);
    return GetBuffer();
}

// Walks lead byte by lead byte. C3 A4 is one lead and one continuation, hence true; a lone E4
// expects two more bytes, meets the end and gives false as no sequence was completed before it.
BOOL CStr::IsUtf8(LPCSTR text) const {
    if (text == nullptr) {
        return FALSE;
    }
    bool multibyte = false;
    for (auto p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        const unsigned char lead = *p++;
        if (lead < 0x80) {
            if (!IsUtf8Plain(lead)) {
                return FALSE;
            }
            continue;
        }
        const int follow = ContinuationCount(lead);
        if (follow < 0) {
            return FALSE;
        }
        for (int i = 0; i < follow; ++i, ++p) {
            if (*p == 0) {
                return multibyte;  // the text ends inside the sequence
            }
            if ((*p & 0xC0) != 0x80) {
                return FALSE;
            }
        }
        multibyte = true;
    }
    return multibyte;
}

void CStr::Free() {
    Adopt(nullptr, 0);
}

LPSTR CStr::Expand(LPCSTR what, LPCSTR with, BOOL caseSensitive, int* countOut) {
    m_log->PrintLevelLine(kTraceLevel, "CStr::Expand");
    // Set before the checks, so the caller reads 0 on each early return as well.
    if (countOut != nullptr) {
        *countOut = 0;
    }
    // An empty `what` would match everywhere without end: nothing to replace.
    if (!m_buffer || what == nullptr || with == nullptr || *what == '\0') {
        return GetBuffer();
    }
    const std::vector<size_t> hits = Occurrences(m_buffer.get(), what, caseSensitive);
    if (hits.empty()) {
        return GetBuffer();
    }
    if (countOut != nullptr) {
        *countOut = static_cast<int>(hits.size());
    }
    const size_t whatLength = std::strlen(what);
    // Builds the result apart from the buffer, so `with` may point into the own text. Replacing
    // "-" by "--" in "a-b-c" finds the offsets 1 and 3 and joins "a", "--", "b", "--", "c": 7
    // characters, count 2.
    std::string result;
    size_t from = 0;
    for (size_t at : hits) {
        result.append(m_buffer.get() + from, at - from);
        result.append(with);
        from = at + whatLength;
    }
    result.append(m_buffer.get() + from);
    const int size = static_cast<int>(result.size()) + 1;
    if (size < GetBufferSize()) {
        // Clearing the whole buffer first gives the copied text its NUL and leaves nothing of a
        // longer old text behind.
        std::memset(m_buffer.get(), 0, static_cast<size_t>(m_bufferSize));
        std::memcpy(m_buffer.get(), result.c_str(), result.size());
    } else {
        auto fresh = std::make_unique<char[]>(static_cast<size_t>(size));
        std::memcpy(fresh.get(), result.c_str(), result.size());
        Adopt(std::move(fresh), size);
    }
    return GetBuffer();
}
