#pragma once
// What the shell's tests share: the Linux path of a Windows path of the test machine, and
// lnkinfo's report of a link file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/win_paths.h"

namespace zeq::ui::test {

inline std::filesystem::path LinuxPathOf(const std::string& windowsPath) {
    std::filesystem::path out;
    EXPECT_EQ(win32::ToLinuxPath(windowsPath.c_str(), out), ERROR_SUCCESS) << windowsPath;
    return out;
}

// lnkinfo's report of a link file.
inline std::string Lnkinfo(const std::filesystem::path& file) {
    const std::string command = "lnkinfo '" + file.string() + "' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
    return out;
}

// The value lnkinfo shows for a field ("\tName\t\t: value"), empty when it shows none.
inline std::string LnkinfoField(const std::string& report, const std::string& name) {
    const size_t at = report.find("\t" + name);
    if (at == std::string::npos) {
        return {};
    }
    const size_t colon = report.find(": ", at);
    const size_t end = report.find('\n', colon);
    return report.substr(colon + 2, end - colon - 2);
}

}  // namespace zeq::ui::test
