#pragma once
// Case-insensitive names as Windows compares them: each UTF-16 code unit upper-cased on its
// own, for the scripts of the suite's texts (ASCII, Latin-1, Latin Extended-A, the f with
// hook, Greek and Cyrillic). Other code units compare as they are. Registry keys and values
// and file names on the machine's drives use the same rule.
#include <string>
#include <string_view>

namespace zeq {

char16_t UpcaseUnit(char16_t c);
std::u16string Upcase(std::u16string_view s);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace zeq
