#pragma once
// Names of keys and values: UTF-16 code units as the kernel keeps them, compared without regard
// to case by upper-casing each code unit as Windows does for the scripts of the suite's texts
// (Latin, Greek, Cyrillic). The order of the upper-cased units is the order in which subkeys
// enumerate.
#include <string>
#include <string_view>

namespace zeq::reg {

char16_t UpcaseUnit(char16_t c);
std::u16string Upcase(std::u16string_view s);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace zeq::reg
