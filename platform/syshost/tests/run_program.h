#pragma once
// Runs a command line through the shell, as a person would: its exit status and what it wrote to
// standard output and error, together.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zeq::syshost::test {

struct ProgramOutput {
    int status = -1;  // -1 when it could not run or did not exit
    std::string text;
};

inline ProgramOutput RunProgram(const std::string& command) {
    ProgramOutput out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        out.text += line;
    }
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace zeq::syshost::test
