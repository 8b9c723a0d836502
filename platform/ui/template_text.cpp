#include "platform/ui/template_text.h"

#include <cctype>
#include <limits>

#include "platform/ui/dialog_template.h"
#include "platform/ui/resources.h"

namespace zeq::ui {
namespace {

bool WordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

constexpr size_t kMaxText = 4096;  // characters of one quoted text

}  // namespace

void TemplateLine::SkipBlanks() {
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) {
        ++m_pos;
    }
}

bool TemplateLine::Take(char c) {
    if (AtEnd() || m_text[m_pos] != c) {
        return false;
    }
    ++m_pos;
    SkipBlanks();
    return true;
}

bool TemplateLine::Word(std::string& out) {
    const size_t start = m_pos;
    while (m_pos < m_text.size() && WordCharacter(m_text[m_pos])) {
        ++m_pos;
    }
    if (m_pos == start || std::isdigit(static_cast<unsigned char>(m_text[start]))) {
        m_pos = start;
        return false;
    }
    out.assign(m_text.substr(start, m_pos - start));
    SkipBlanks();
    return true;
}

bool TemplateLine::Number(int& out) {
    DWORD value = 0;
    const bool negative = Take('-');
    if (!Term(value)) {
        return false;
    }
    const auto v = static_cast<int64_t>(static_cast<int32_t>(value));
    out = static_cast<int>(negative ? -v : v);
    return true;
}

bool TemplateLine::String(std::string& out) {
    if (AtEnd() || m_text[m_pos] != '"') {
        return false;
    }
    size_t end = m_pos + 1;
    while (end < m_text.size() && m_text[end] != '"') {
        end += (m_text[end] == '\\' && end + 1 < m_text.size()) ? 2 : 1;
    }
    if (end >= m_text.size() || end - m_pos - 1 > kMaxText) {
        return false;
    }
    std::string raw;
    if (!UnescapeResourceText(m_text.substr(m_pos + 1, end - m_pos - 1), raw)) {
        return false;
    }
    out = AnsiOfUtf8(raw);
    m_pos = end + 1;
    SkipBlanks();
    return true;
}

bool TemplateLine::Term(DWORD& value) {
    if (AtEnd()) {
        return false;
    }
    if (!std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
        std::string name;
        if (!Word(name)) {
            return false;
        }
        std::optional<DWORD> constant = TemplateConstant(name);
        if (!constant) {
            return false;
        }
        value = *constant;
        return true;
    }
    int base = 10;
    if (m_text.substr(m_pos, 2) == "0x" || m_text.substr(m_pos, 2) == "0X") {
        base = 16;
        m_pos += 2;
    }
    const size_t start = m_pos;
    uint64_t v = 0;
    while (m_pos < m_text.size() && std::isxdigit(static_cast<unsigned char>(m_text[m_pos]))) {
        const char c = m_text[m_pos];
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (digit >= base) {
            return false;
        }
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (v > std::numeric_limits<DWORD>::max()) {
            return false;
        }
        ++m_pos;
    }
    if (m_pos == start || (m_pos < m_text.size() && WordCharacter(m_text[m_pos]))) {
        return false;
    }
    value = static_cast<DWORD>(v);
    SkipBlanks();
    return true;
}

bool TemplateLine::Expression(DWORD& out, DWORD initial) {
    DWORD value = initial;
    do {
        const size_t before = m_pos;
        std::string word;
        const bool isNot = Word(word) && word == "NOT";
        if (!isNot) {
            m_pos = before;
        }
        DWORD term = 0;
        if (!Term(term)) {
            return false;
        }
        value = isNot ? (value & ~term) : (value | term);
    } while (Take('|'));
    out = value;
    return true;
}

bool TemplateLines::Next() {
    while (m_next < m_text.size()) {
        size_t end = m_text.find('\n', m_next);
        if (end == std::string_view::npos) {
            end = m_text.size();
        }
        m_line = m_text.substr(m_next, end - m_next);
        m_next = end + 1;
        ++m_number;
        if (!m_line.empty() && m_line.back() == '\r') {
            m_line.remove_suffix(1);
        }
        return true;
    }
    return false;
}

TemplateLine TemplateLines::Line() const {
    const size_t first = m_line.find_first_not_of(" \t");
    if (first == std::string_view::npos || m_line[first] == '#') {
        return TemplateLine(std::string_view());
    }
    return TemplateLine(m_line);
}

}  // namespace zeq::ui
