/*
 * Splits a marked-up text into formatted blocks and strips the markup. A block runs from '$' over
 * its format letters to kMark, then over its text to the next '$'. BuildList has ReadBlock collect
 * the blocks in m_blocks and afterwards calls RemoveFormats, which leaves the bare text in the
 * string itself; GetFirst and GetNext then walk the blocks.
 */
#include "lib/classlib/StrParser.h"

#include <cstring>

namespace {

// Character heights in twips for the digits 0-9 behind 'S'.
constexpr int kSizes[10] = {160, 100, 180, 190, 200, 210, 220, 250, 300, 400};
// Equals the entry for digit 3, so a format without 'S' looks like "S3".
constexpr int kDefaultSize = 190;
// Colours (0x00BBGGRR) for the digits 0-9 behind 'C' and 'B'.
constexpr COLORREF kColors[10] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF,
                                  0xFFFF00, 0x000000, 0x808080, 0x008080, 0x800080};
constexpr COLORREF kDefaultColor = 0x000000;
constexpr COLORREF kDefaultColorB = 0x808080;

// The digit behind `letter` in the format, or -1 when the letter or the digit is missing.
int DigitAfter(LPCSTR format, char letter) {
    // The first occurrence of the letter alone counts, in capitals. In "S4C1F", 'S' gives 4, 'C'
    // gives 1, and 'F' gives -1 because the NUL follows it.
    LPCSTR at = format != nullptr ? std::strchr(format, letter) : nullptr;
    if (at == nullptr || at[1] < '0' || at[1] > '9') {
        return -1;
    }
    return at[1] - '0';
}

bool Holds(LPCSTR format, char letter) {
    return format != nullptr && std::strchr(format, letter) != nullptr;
}

COLORREF ColorAfter(LPCSTR format, char letter, COLORREF fallback) {
    const int digit = DigitAfter(format, letter);
    return digit >= 0 ? kColors[digit] : fallback;
}

}  // namespace

CStrParser::CStrParser(LPCSTR text, int size) : CStr(text, size) {
    m_log->PrintLevelLine(kTraceLevel, "CStrParser Konstruktor");
}

CStrParser::~CStrParser() {
    m_log->PrintLevelLine(kTraceLevel, "~CStrParser");
}

BOOL CStrParser::BuildList() {
    m_log->PrintLevelLine(kTraceLevel, "CStrParser::BuildList");
    // TRUE means there is no markup and the text is unchanged; FALSE means blocks were read and
    // the text was stripped.
    if (FindIn("$", FALSE) == nullptr) {
        return TRUE;
    }
    size_t from = 0;
    for (CTextblock* block = ReadBlock(from, &from); block != nullptr;
         block = ReadBlock(from, &from)) {
        m_blocks.AddElement(block);
    }
    // Has to wait until the loop is done, because `from` is an offset into the unstripped text.
    RemoveFormats();
    return FALSE;
}

// A block with any of its three delimiters missing gives null, leaves `end` alone and ends the
// loop in BuildList. Otherwise `end` is the offset behind the closing '$', at most that of the
// terminator. The caller takes over the new block.
CTextblock* CStrParser::ReadBlock(size_t from, size_t* end) {
    LPCSTR text = GetBuffer();
    LPCSTR start = std::strchr(text + from, '$');
    LPCSTR mark = start != nullptr ? std::strchr(start, kMark) : nullptr;
    LPCSTR close = mark != nullptr ? std::strchr(mark + 1, '$') : nullptr;
    if (close == nullptr) {
        return nullptr;
    }
    auto* block = new CTextblock;
    block->SetFormat(start, static_cast<int>(mark - start));
    block->SetText(mark + 1, static_cast<int>(close - mark - 1));
    LPCSTR format = block->GetFormat();
    block->SetSize(GetSize(format));
    block->SetStyle(GetStyle(format));
    block->SetColor(GetColor(format));
    block->SetColorB(GetColorB(format));
    block->SetAll(GetAll(format));
    *end = static_cast<size_t>(close + 1 - text);
    return block;
}

void CStrParser::RemoveFormats() {
    for (CTextblock* block = GetFirst(); block != nullptr; block = GetNext()) {
        // The range given to SetFormat begins with the '$', so the formats must go before the
        // single '$' characters; the other way round they would no longer match.
        Remove(block->GetFormat());
    }
    const char mark[2] = {kMark, '\0'};
    Remove("$");
    Remove(mark);
}

CTextblock* CStrParser::GetFirst() {
    // The cast relies on BuildList, which puts nothing but CTextblock objects into the list.
    return static_cast<CTextblock*>(m_blocks.GetFirstData());
}

CTextblock* CStrParser::GetNext() {
    return static_cast<CTextblock*>(m_blocks.GetNextData());
}

int CStrParser::GetSize(LPCSTR format) {
    const int digit = DigitAfter(format, 'S');
    return digit >= 0 ? kSizes[digit] : kDefaultSize;
}

int CStrParser::GetStyle(LPCSTR format) {
    m_log->PrintLevelLine(kTraceLevel, "CStrParser::GetAll:Formatstring:%s",
                          format != nullptr ? format : "");
    // The two styles combine, wherever their letters stand: "KS1F" is bold and italic.
    return (Holds(format, 'F') ? kStyleBold : 0) | (Holds(format, 'K') ? kStyleItalic : 0);
}

BOOL CStrParser::GetAll(LPCSTR format) {
    m_log->PrintLevelLine(kTraceLevel, "CStrParser::GetAll");
    return Holds(format, 'A');
}

COLORREF CStrParser::GetColor(LPCSTR format) {
    return ColorAfter(format, 'C', kDefaultColor);
}

COLORREF CStrParser::GetColorB(LPCSTR format) {
    return ColorAfter(format, 'B', kDefaultColorB);
}
