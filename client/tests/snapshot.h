#pragma once
// Golden snapshots of the client's windows on the headless screen: a window's PNG against its
// golden image in client/tests/golden, at most `tolerance` pixels apart by more than 10% (text
// may move by a pixel with another FreeType). ZEQ_UPDATE_GOLDEN=1 writes the golden image instead.
// The snapshot lies in a temporary folder of its own, removed afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/screen.h"

namespace client_test {

namespace snapshot_detail {

inline int Shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.append(buffer, n);
        }
        ::pclose(p);
    }
    return out;
}

}  // namespace snapshot_detail

inline void ExpectWindowMatchesGolden(HWND window, const std::string& name, int tolerance) {
    using snapshot_detail::Output;
    using snapshot_detail::Shell;
    char pattern[] = "/tmp/zeq-client-snapshot-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string shot = (folder / name).string();
    const std::string golden = std::string(ZEQ_CLIENT_TEST_SOURCE_DIR) + "/tests/golden/" + name;
    const bool saved = zeq::ui::SaveWindowPng(window, shot);
    if (saved && std::getenv("ZEQ_UPDATE_GOLDEN")) {
        std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
    }
    const bool tools = Shell("command -v pngcheck") == 0 && Shell("command -v compare") == 0;
    std::string differ;
    if (saved && tools) {
        EXPECT_EQ(Shell("pngcheck -q '" + shot + "'"), 0);
        differ = Output("compare -metric AE -fuzz 10% '" + shot + "' '" + golden + "' null: 2>&1");
    }
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(saved) << shot;
    if (!tools) {
        GTEST_SKIP() << "pngcheck or ImageMagick is not installed (scripts/install-deps)";
    }
    ASSERT_FALSE(differ.empty());
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(differ[0]))) << differ;
    EXPECT_LE(std::atoi(differ.c_str()), tolerance) << differ;
}

}  // namespace client_test
