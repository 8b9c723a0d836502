#pragma once
// The command line of a test program: a usage error names the problem on standard error with
// the program's synopsis and ends the program with status 2.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace e2e {

struct ProgramUsage {
    const char* program;
    const char* synopsis;

    [[noreturn]] void Error(const std::string& problem) const {
        std::fprintf(stderr, "%s: %s\n%s", program, problem.c_str(), synopsis);
        std::exit(2);
    }
    // The decimal number of text within [low, high], else a usage error naming the problem.
    unsigned Number(const char* text, unsigned low, unsigned high, const char* problem) const {
        char* end = nullptr;
        const unsigned long value = text != nullptr ? std::strtoul(text, &end, 10) : 0;
        if (text == nullptr || *text == '\0' || *end != '\0' || value < low || value > high) {
            Error(problem);
        }
        return static_cast<unsigned>(value);
    }
};

}  // namespace e2e
