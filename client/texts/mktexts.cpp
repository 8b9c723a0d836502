// mktexts INPUT OUTPUT SYMBOL: turns one language's text file (UTF-8, for people to edit) into a
// C++ table of that language's built-in texts in its ANSI code page.
//
// The input holds, one per line: "codepage 1252" or "codepage 1250"; "fallback" and a quoted
// text; entries of an id and a quoted text, in ascending id order. Quoted texts know the escapes
// \n, \t, \" and \\. Blank lines and lines beginning with '#' are ignored. A text the code page
// cannot hold, a control character, a bad escape or an id out of order stops the build.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/codepage.h"

namespace {

constexpr long kLastTextId = 474;  // the highest id the client uses

struct Entry {
    long id;
    std::string bytes;  // in the code page
};

struct Table {
    std::optional<zeq::CodePage> codePage;
    std::string fallback;
    bool hasFallback = false;
    std::vector<Entry> entries;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The text between the quotes with its escapes resolved, still UTF-8.
std::string Unquote(std::string_view quoted, const std::string& where) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        Fail(where, "the text must stand in double quotes");
    }
    const std::string_view body = quoted.substr(1, quoted.size() - 2);
    std::string text;
    for (size_t i = 0; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c < 0x20 || c == 0x7F) {
            Fail(where, "control character in a text (write \\n or \\t)");
        }
        if (c == '"') {
            Fail(where, "unescaped quote inside a text");
        }
        if (c != '\\') {
            text += static_cast<char>(c);
            continue;
        }
        if (++i == body.size()) {
            Fail(where, "backslash at the end of a text");
        }
        switch (body[i]) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case '"': text += '"'; break;
            case '\\': text += '\\'; break;
            default: Fail(where, std::string("unknown escape \\") + body[i]);
        }
    }
    return text;
}

std::string ToCodePage(const Table& table, const std::string& utf8, const std::string& where) {
    if (!table.codePage) {
        Fail(where, "texts before the codepage line");
    }
    const std::u16string wide = zeq::Utf8ToUtf16(utf8);
    std::vector<char> bytes(wide.size());
    const zeq::Conversion c = zeq::Utf16ToCodePage(*table.codePage, wide, bytes);
    if (zeq::Utf8ToUtf16(utf8, {}).lossy || c.lossy) {
        Fail(where, "text not valid UTF-8 or not representable in code page " +
                        std::to_string(static_cast<int>(*table.codePage)));
    }
    return std::string(bytes.data(), c.needed);
}

void ParseLine(Table& table, std::string_view line, const std::string& where) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() == '#') {
        return;
    }
    const size_t gap = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, gap);
    const std::string_view rest = gap == std::string_view::npos ? std::string_view{} : TrimBlanks(line.substr(gap));
    if (word == "codepage") {
        table.codePage = zeq::CodePageFromNumber(static_cast<uint32_t>(std::strtoul(std::string(rest).c_str(), nullptr, 10)));
        if (!table.codePage) {
            Fail(where, "code page must be 1252 or 1250");
        }
        return;
    }
    if (word == "fallback") {
        table.fallback = ToCodePage(table, Unquote(rest, where), where);
        table.hasFallback = true;
        return;
    }
    char* end = nullptr;
    const std::string number(word);
    const long id = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || id < 1 || id > kLastTextId) {
        Fail(where, "an entry begins with a text id from 1 to " + std::to_string(kLastTextId));
    }
    if (!table.entries.empty() && id <= table.entries.back().id) {
        Fail(where, "text ids must ascend");
    }
    table.entries.push_back({id, ToCodePage(table, Unquote(rest, where), where)});
}

// A C++ string literal of the bytes: printable ASCII as it is, everything else as an octal
// escape (always three digits, so no following character can extend it).
std::string Literal(const std::string& bytes) {
    std::string out = "\"";
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mktexts INPUT OUTPUT SYMBOL\n");
        return 2;
    }
    const std::string input = argv[1];
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        Fail(input, "cannot be read");
    }
    Table table;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        ParseLine(table, line, input + ":" + std::to_string(number));
    }
    if (!table.hasFallback) {
        Fail(input, "has no fallback text");
    }
    std::ostringstream out;
    out << "// Generated by mktexts from " << input << " (code page " << static_cast<int>(*table.codePage)
        << "); edit that file, not this one.\n"
        << "#include \"client/BuiltinTexts.h\"\n\nnamespace client {\nnamespace {\n\n"
        << "constexpr BuiltinText " << argv[3] << "Entries[] = {\n";
    for (const Entry& e : table.entries) {
        out << "    {" << e.id << ", " << Literal(e.bytes) << "},\n";
    }
    out << "};\n\n}  // namespace\n\nconst LanguageTexts " << argv[3] << "{" << argv[3] << "Entries, "
        << Literal(table.fallback) << "};\n\n}  // namespace client\n";
    std::ofstream(argv[2], std::ios::binary | std::ios::trunc) << out.str();
    return 0;
}
