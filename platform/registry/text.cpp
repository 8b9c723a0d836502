#include "platform/registry/text.h"

#include <iconv.h>

#include <array>
#include <unordered_map>

namespace zeq::reg {
namespace {

// Upper case of the scripts the suite's texts are written in (Latin, Greek, Cyrillic); other
// code units compare as they are.
char16_t UpcaseLatinExtendedA(char16_t c) {
    // Pairs upper/lower; from U+0139 to U+0148 and from U+0179 to U+017E the lower case is even.
    const bool oddLower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool evenLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddLower && (c & 1)) {
        return c - 1;
    }
    if (evenLower && !(c & 1)) {
        return c - 1;
    }
    return c;
}

}  // namespace

char16_t UpcaseUnit(char16_t c) {
    if (c < 0x80) {
        return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c;
    }
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return c - 0x20;
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if (c >= 0x100 && c <= 0x17F) {
        return UpcaseLatinExtendedA(c);
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) {
        return c - 0x20;  // Greek small letters
    }
    if (c == 0x3C2) {
        return 0x3A3;  // final sigma
    }
    if (c >= 0x430 && c <= 0x44F) {
        return c - 0x20;  // Cyrillic small letters
    }
    if (c >= 0x450 && c <= 0x45F) {
        return c - 0x50;
    }
    return c;
}

std::u16string Upcase(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) {
        c = UpcaseUnit(c);
    }
    return out;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpcaseUnit(a[i]) != UpcaseUnit(b[i])) {
            return false;
        }
    }
    return true;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point (or -1) and advances i.
long DecodeUtf8(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) {
        return b;
    }
    int extra = 0;
    long cp = 0;
    long min = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return -1;
    }
    return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        long cp = DecodeUtf8(s, i);
        if (cp < 0) {
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned long cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool LooksLikeUtf8(std::string_view s) {
    bool multibyte = false;
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        if (DecodeUtf8(s, i) < 0) {
            return false;
        }
        multibyte = multibyte || i - start > 1;
    }
    return multibyte;
}

namespace {

// The upper half of a code page, taken from the C library's converter once per process.
struct CodePage {
    std::array<char16_t, 128> high{};
    std::unordered_map<char16_t, unsigned char> back;
};

CodePage BuildCodePage(const char* name) {
    CodePage cp;
    iconv_t cd = ::iconv_open("UTF-16LE", name);
    for (unsigned b = 0x80; b < 0x100; ++b) {
        char in = char(b);
        unsigned char out[4] = {};
        char* pin = &in;
        char* pout = reinterpret_cast<char*>(out);
        size_t inLeft = 1;
        size_t outLeft = sizeof(out);
        char16_t unit = char16_t(b);  // undefined bytes stand for the C1 control of that number
        if (cd != iconv_t(-1) && ::iconv(cd, &pin, &inLeft, &pout, &outLeft) != size_t(-1) &&
            outLeft == 2) {
            unit = char16_t(out[0] | (out[1] << 8));
        }
        if (cd != iconv_t(-1)) {
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        cp.high[b - 0x80] = unit;
        cp.back.emplace(unit, static_cast<unsigned char>(b));
    }
    if (cd != iconv_t(-1)) {
        ::iconv_close(cd);
    }
    return cp;
}

const CodePage& GetCodePage(unsigned codePage) {
    static const CodePage cp1252 = BuildCodePage("CP1252");
    static const CodePage cp1250 = BuildCodePage("CP1250");
    return codePage == 1250 ? cp1250 : cp1252;
}

}  // namespace

std::u16string AnsiToUtf16(unsigned codePage, std::string_view s) {
    const CodePage& cp = GetCodePage(codePage);
    std::u16string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b < 0x80 ? char16_t(b) : cp.high[b - 0x80]);
    }
    return out;
}

bool Utf16ToAnsi(unsigned codePage, std::u16string_view s, std::string& out) {
    const CodePage& cp = GetCodePage(codePage);
    bool exact = true;
    out.clear();
    out.reserve(s.size());
    for (char16_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (auto it = cp.back.find(c); it != cp.back.end()) {
            out.push_back(char(it->second));
        } else {
            out.push_back('?');
            exact = false;
        }
    }
    return exact;
}

}  // namespace zeq::reg
