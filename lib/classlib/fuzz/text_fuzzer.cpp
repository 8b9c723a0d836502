// Outside text through the class library: BD addresses typed by users or read from the registry,
// names that may or may not be UTF-8, token lists and replacements, marked-up texts, and paths
// and command lines from ini files and program arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/classlib/BdAddress.h"
#include "lib/classlib/PathStr.h"
#include "lib/classlib/StrBaseList.h"
#include "lib/classlib/StrParser.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Address(const std::string& text) {
    CBdAddress address;
    if (!address.Parse(text.c_str())) {
        Check(address.IsZero());
        return;
    }
    BYTE parsed[6];
    address.CopyTo(parsed);
    const std::string shown = address.ToString();
    CBdAddress again;
    Check(again.Parse(shown.c_str()) && again.IsEqual(parsed));
}

void Conversions(const std::string& text) {
    CStr s(text.c_str(), 0);
    const int size = s.GetBufferSize();
    const bool utf8 = s.IsUtf8(s.GetBuffer());
    s.Utf8ToAnsi();
    Check(s.GetBufferSize() == size && s.GetLength() <= size);
    if (!utf8) {
        Check(text == s.GetBuffer());
    }
    s.AnsiToUtf8();
    Check(s.GetLength() <= s.GetBufferSize() && s.GetBuffer()[s.GetBufferSize()] == '\0');
}

// The text is "<what>\x01<with>\x01<subject>"; replaced case-insensitively and back.
void Replacements(const std::string& text) {
    const size_t first = text.find('\x01');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\x01', first + 1);
    if (second == std::string::npos) {
        return;
    }
    const std::string what = text.substr(0, first);
    const std::string with = text.substr(first + 1, second - first - 1);
    CStr s(text.c_str() + second + 1, 0);
    int count = 0;
    s.Replace(what.c_str(), with.c_str(), &count);
    Check(s.GetLength() <= s.GetBufferSize());
    Check(count == 0 || !what.empty());
}

void Tokens(const std::string& text) {
    CStrBaseList list(text.c_str(), 0);
    const char separators[] = {text.empty() ? ',' : text[0], ':', '\0'};
    size_t total = 0;
    for (LPCSTR token = list.GetFirstToken(separators, 2); token != nullptr; token = list.GetNextToken(nullptr)) {
        total += std::strlen(token) + 1;
        Check(total <= text.size() + 1);
    }
}

void Markup(const std::string& text) {
    CStrParser parser(text.c_str(), 0);
    const BOOL plainAlready = parser.BuildList();
    const std::string plain = parser.GetBuffer();
    Check(plain.size() <= text.size());
    // A text with markup loses every mark; one without stays as it is.
    if (plainAlready) {
        Check(plain == text && parser.GetFirst() == nullptr);
    } else {
        Check(plain.find('$') == std::string::npos && plain.find(CStrParser::kMark) == std::string::npos);
    }
    for (CTextblock* block = parser.GetFirst(); block != nullptr; block = parser.GetNext()) {
        Check(std::strlen(block->GetText()) < text.size() && block->GetFormat()[0] == '$');
        Check(block->GetStyle() >= 0 && block->GetStyle() <= 3);
    }
}

void Path(const std::string& text) {
    CPathStr path(text.c_str(), 0);
    CStr drive, directory, name, arguments;
    path.SplitPath(&drive, &directory, &name, &arguments);
    for (const CStr* part : {&drive, &directory, &name, &arguments}) {
        Check(static_cast<size_t>(part->GetLength()) <= text.size());
    }
    Check(text == path.GetBuffer());
    char value[16];
    if (path.ReplacePart(text.empty() ? "\"" : text.substr(0, 1).c_str(), value, sizeof value)) {
        Check(std::strlen(value) < sizeof value);
    }
    const int maxLength = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    Check(std::strlen(path.GetShortForm(maxLength)) <= std::max<size_t>(static_cast<size_t>(maxLength) + 3, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the path; the text ends at the first NUL, as it would in a buffer.
    const std::string text(reinterpret_cast<const char*>(data) + 1, strnlen(reinterpret_cast<const char*>(data) + 1, size - 1));
    switch (data[0] % 6) {
        case 0: Address(text); break;
        case 1: Conversions(text); break;
        case 2: Replacements(text); break;
        case 3: Tokens(text); break;
        case 4: Markup(text); break;
        default: Path(text); break;
    }
    return 0;
}
