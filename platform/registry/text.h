#pragma once
// Names and text of the registry store. Names are UTF-16 code units as the kernel keeps them;
// they compare without regard to case by upper-casing each code unit (the order in which subkeys
// enumerate). REGEDIT4 files and the Win32 'A' calls speak the machine's ANSI code page.
#include <string>
#include <string_view>

namespace zeq::reg {

char16_t UpcaseUnit(char16_t c);
std::u16string Upcase(std::u16string_view s);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// UTF-8 at the Linux boundary (command lines, the terminal). Invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// True when s is well-formed UTF-8 and holds at least one multi-byte sequence.
bool LooksLikeUtf8(std::string_view s);

// ANSI code pages 1252 and 1250 (any other number is taken as 1252). Every byte has a code
// point: the bytes a code page leaves undefined stand for U+0080..U+009F, as Windows does.
std::u16string AnsiToUtf16(unsigned codePage, std::string_view s);
// False when a code unit has no byte in the code page; it is then written as '?'.
bool Utf16ToAnsi(unsigned codePage, std::u16string_view s, std::string& out);

}  // namespace zeq::reg
