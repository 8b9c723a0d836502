#pragma once
// The conversions the Win32 core makes at its Linux boundary, in the process's ANSI code page
// (CP_ACP: 1250 when the machine's language asks for it, else 1252).
#include <string>
#include <string_view>

#include "platform/win32/machine_view.h"

namespace zeq::win32 {

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
// Linux names (UTF-8) and ANSI text.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);

}  // namespace zeq::win32
