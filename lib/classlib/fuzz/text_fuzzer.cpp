// Outside text through the class library: BD addresses typed by users or read from the registry,
// names that may or may not be UTF-8, token lists and replacements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/classlib/BdAddress.h"
#include "lib/classlib/StrBaseList.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the path; the text ends at the first NUL, as it would in a buffer.
    const std::string text(reinterpret_cast<const char*>(data) + 1, strnlen(reinterpret_cast<const char*>(data) + 1, size - 1));
    switch (data[0] % 4) {
        case 0: Address(text); break;
        case 1: Conversions(text); break;
        case 2: Replacements(text); break;
        default: Tokens(text); break;
    }
    return 0;
}
