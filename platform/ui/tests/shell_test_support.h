#pragma once
// What the shell's tests share: the Linux path of a Windows path of the test machine.
#include <gtest/gtest.h>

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

}  // namespace zeq::ui::test
