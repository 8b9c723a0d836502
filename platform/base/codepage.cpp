#include "platform/base/codepage.h"

#include <array>
#include <utility>

namespace zeq {
namespace {

#include "platform/base/codepage_tables.inc"

// Code unit -> byte for the upper half, sorted by unit, derived from the generated tables at
// compile time so the two directions cannot disagree.
struct Reverse {
    std::array<char16_t, 128> unit{};
    std::array<uint8_t, 128> byte{};
};

constexpr Reverse MakeReverse(const char16_t (&high)[128]) {
    Reverse r;
    for (size_t i = 0; i < 128; ++i) {
        // Insertion sort: 128 entries, once, at compile time.
        size_t j = i;
        while (j > 0 && r.unit[j - 1] > high[i]) {
            r.unit[j] = r.unit[j - 1];
            r.byte[j] = r.byte[j - 1];
            --j;
        }
        r.unit[j] = high[i];
        r.byte[j] = static_cast<uint8_t>(0x80 + i);
    }
    return r;
}

constexpr bool IsBijective(const Reverse& r) {
    for (size_t i = 1; i < 128; ++i) {
        if (r.unit[i - 1] == r.unit[i] || r.unit[i] < 0x80) {
            return false;
        }
    }
    return r.unit[0] >= 0x80;
}

constexpr Reverse kReverse1252 = MakeReverse(k1252High);
constexpr Reverse kReverse1250 = MakeReverse(k1250High);
static_assert(IsBijective(kReverse1252) && IsBijective(kReverse1250));

const char16_t* HighTable(CodePage cp) {
    return cp == CodePage::Windows1250 ? k1250High : k1252High;
}
const Reverse& ReverseTable(CodePage cp) {
    return cp == CodePage::Windows1250 ? kReverse1250 : kReverse1252;
}

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// One scalar value from UTF-8, or the replacement for the maximal ill-formed subsequence at the
// start of `s` (Unicode's "maximal subpart" practice). `length` is what was consumed (>= 1).
struct Decoded {
    char32_t value;
    size_t length;
    bool bad;
};

// The well-formed UTF-8 byte sequences (Unicode, table 3-7): for each range of lead bytes, how
// many trail bytes follow, the lead's payload bits and the range allowed for the first trail
// byte (later trail bytes are 80..BF). The narrowed ranges exclude overlong forms, surrogates
// and values above U+10FFFF.
struct LeadRule {
    unsigned char first, last, trail, payload, lo, hi;
};
constexpr LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 1, 0x1F, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0x0F, 0xA0, 0xBF},
    {0xE1, 0xEC, 2, 0x0F, 0x80, 0xBF}, {0xED, 0xED, 2, 0x0F, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x0F, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x07, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x07, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x07, 0x80, 0x8F},
};

Decoded DecodeUtf8(const unsigned char* s, size_t n) {
    const unsigned char lead = s[0];
    if (lead < 0x80) {
        return {lead, 1, false};
    }
    for (const LeadRule& rule : kLeadRules) {
        if (lead < rule.first || lead > rule.last) {
            continue;
        }
        char32_t value = lead & rule.payload;
        unsigned char lo = rule.lo, hi = rule.hi;
        for (size_t i = 1; i <= rule.trail; ++i) {
            if (i >= n || s[i] < lo || s[i] > hi) {
                return {kReplacement, i, true};
            }
            value = value << 6 | (s[i] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        return {value, size_t{rule.trail} + 1u, false};
    }
    return {kReplacement, 1, true};  // a trail byte, C0, C1 or F5..FF
}

}  // namespace

std::optional<CodePage> CodePageFromNumber(uint32_t number) {
    switch (number) {
        case 1252:
            return CodePage::Windows1252;
        case 1250:
            return CodePage::Windows1250;
        default:
            return std::nullopt;
    }
}

char16_t ByteToUtf16(CodePage cp, uint8_t byte) {
    return byte < 0x80 ? char16_t{byte} : HighTable(cp)[byte - 0x80];
}

bool Utf16ToByte(CodePage cp, char16_t unit, uint8_t* byte) {
    if (unit < 0x80) {
        *byte = static_cast<uint8_t>(unit);
        return true;
    }
    const Reverse& r = ReverseTable(cp);
    size_t lo = 0, hi = r.unit.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (r.unit[mid] < unit) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < r.unit.size() && r.unit[lo] == unit) {
        *byte = r.byte[lo];
        return true;
    }
    return false;
}

Conversion CodePageToUtf16(CodePage cp, std::string_view in, std::span<char16_t> out) {
    const size_t n = in.size() < out.size() ? in.size() : out.size();
    for (size_t i = 0; i < n; ++i) {
        out[i] = ByteToUtf16(cp, static_cast<uint8_t>(in[i]));
    }
    return {in.size(), false};
}

Conversion Utf16ToCodePage(CodePage cp, std::u16string_view in, std::span<char> out,
                           char defaultChar) {
    Conversion result{in.size(), false};
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t byte;
        if (!Utf16ToByte(cp, in[i], &byte)) {
            byte = static_cast<uint8_t>(defaultChar);
            result.lossy = true;
        }
        if (i < out.size()) {
            out[i] = static_cast<char>(byte);
        }
    }
    return result;
}

Conversion Utf8ToUtf16(std::string_view in, std::span<char16_t> out) {
    Conversion result;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    bool full = false;  // once a character did not fit, nothing after it is written
    for (size_t i = 0; i < in.size();) {
        const Decoded d = DecodeUtf8(s + i, in.size() - i);
        i += d.length;
        result.lossy |= d.bad;
        const size_t units = d.value >= 0x10000 ? 2 : 1;
        if (!full && result.needed + units <= out.size()) {
            if (units == 1) {
                out[result.needed] = static_cast<char16_t>(d.value);
            } else {
                const char32_t v = d.value - 0x10000;
                out[result.needed] = static_cast<char16_t>(0xD800 + (v >> 10));
                out[result.needed + 1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            }
        } else {
            full = true;
        }
        result.needed += units;
    }
    return result;
}

Conversion Utf16ToUtf8(std::u16string_view in, std::span<char> out) {
    Conversion result;
    bool full = false;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t v = in[i];
        if (IsHighSurrogate(v) && i + 1 < in.size() && IsLowSurrogate(in[i + 1])) {
            v = 0x10000 + ((v - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(v) || IsLowSurrogate(v)) {
            v = kReplacement;
            result.lossy = true;
        }
        char bytes[4];
        size_t n;
        if (v < 0x80) {
            bytes[0] = static_cast<char>(v);
            n = 1;
        } else if (v < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | v >> 6);
            bytes[1] = static_cast<char>(0x80 | (v & 0x3F));
            n = 2;
        } else if (v < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | v >> 12);
            bytes[1] = static_cast<char>(0x80 | (v >> 6 & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (v & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | v >> 18);
            bytes[1] = static_cast<char>(0x80 | (v >> 12 & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (v >> 6 & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (v & 0x3F));
            n = 4;
        }
        if (!full && result.needed + n <= out.size()) {
            for (size_t k = 0; k < n; ++k) {
                out[result.needed + k] = bytes[k];
            }
        } else {
            full = true;
        }
        result.needed += n;
    }
    return result;
}

std::u16string CodePageToUtf16(CodePage cp, std::string_view in) {
    std::u16string s(in.size(), u'\0');
    CodePageToUtf16(cp, in, std::span<char16_t>(s));
    return s;
}

std::string Utf16ToCodePage(CodePage cp, std::u16string_view in) {
    std::string s(in.size(), '\0');
    Utf16ToCodePage(cp, in, std::span<char>(s));
    return s;
}

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string s(Utf8ToUtf16(in, std::span<char16_t>()).needed, u'\0');
    Utf8ToUtf16(in, std::span<char16_t>(s));
    return s;
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string s(Utf16ToUtf8(in, std::span<char>()).needed, '\0');
    Utf16ToUtf8(in, std::span<char>(s));
    return s;
}

}  // namespace zeq
