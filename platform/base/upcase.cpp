#include "platform/base/upcase.h"

namespace zeq {

char16_t UpcaseUnit(char16_t c) {
    if (c < 0x80) {
        return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c;
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return char16_t(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return char16_t(c & ~1u);  // pairs: even upper, odd lower
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return c & 1 ? c : char16_t(c - 1);  // pairs: odd upper, even lower
    }
    if (c == 0x192) {
        return 0x191;
    }
    if (c == 0x3C2) {
        return 0x3A3;  // final sigma
    }
    if ((c >= 0x3B1 && c <= 0x3CB) || (c >= 0x430 && c <= 0x44F)) {
        return char16_t(c - 0x20);  // Greek and Cyrillic small letters
    }
    if (c >= 0x450 && c <= 0x45F) {
        return char16_t(c - 0x50);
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

}  // namespace zeq
