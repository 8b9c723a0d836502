#pragma once
// The lexer of the resource folder's template texts (dialogs and menus): lines of statements
// with words, numbers, quoted texts, commas and style expressions. Outside input: every read is
// bounded by the line and answers false on anything malformed.
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace zeq::ui {

// One statement line (a comment line or a blank one reads as at its end at once).
class TemplateLine {
public:
    explicit TemplateLine(std::string_view text) : m_text(text) { SkipBlanks(); }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // A word of letters, digits and '_' (a keyword or a constant's name).
    bool Word(std::string& out);
    // Decimal or 0x hexadecimal, optionally negative; a constant's name too.
    bool Number(int& out);
    // A quoted text with the escapes of the folder's formats, in the ANSI code page.
    bool String(std::string& out);
    bool Comma() { return Take(','); }
    // Terms joined by '|': numbers, names, and "NOT name" (which clears bits), starting from
    // `initial`.
    bool Expression(DWORD& out, DWORD initial = 0);

private:
    void SkipBlanks();
    bool Take(char c);
    bool Term(DWORD& value);

    std::string_view m_text;
    size_t m_pos = 0;
};

// The lines of a text, "\n" or "\r\n" ended; lines whose first non-blank character is '#' are
// comments.
class TemplateLines {
public:
    explicit TemplateLines(std::string_view text) : m_text(text) {}
    bool Next();
    TemplateLine Line() const;
    int Number() const { return m_number; }

private:
    std::string_view m_text;
    size_t m_next = 0;
    std::string_view m_line;
    int m_number = 0;
};

}  // namespace zeq::ui
