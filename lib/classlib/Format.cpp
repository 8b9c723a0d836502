/*
 * Formats in two passes: one that only measures, and one that writes into a string of exactly that
 * length.
 */
#include "lib/classlib/Format.h"

#include <cstdio>

namespace classlib {

std::string FormatV(const char* format, va_list args) {
    va_list measure;
    // Measuring uses up its va_list, so it works on a copy and leaves args for the second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    // The extra byte is for the NUL, which lands on the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

}  // namespace classlib
