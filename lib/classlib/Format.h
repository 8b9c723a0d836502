#pragma once
// printf-style formatting into a buffer measured first, so no format can overrun.
#include <cstdarg>
#include <string>

namespace classlib {

std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace classlib
