#pragma once
// A folder of the test's own in the system's temporary folder: mode 0700, removed with all it
// holds when the object goes. Captures are made in it with mode 0600: those of pairings hold
// link keys and PINs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/tests/machine_folder.h"

namespace zeq::stack::test {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zeq-stack-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
        m_path = pattern;
    }
    ~ScratchFolder() { zeq::test::RemoveMachineFolder(m_path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // An empty capture file of that name in the folder, mode 0600, for a writer to fill.
    std::string Capture(const std::string& name) const {
        const std::string path = (m_path / (name + ".btsnoop")).string();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0) {
            close(fd);
        }
        return path;
    }

private:
    std::filesystem::path m_path;
};

// The capture is readable and writable by its owner only.
inline void ExpectOwnerOnly(const std::string& capture) {
    std::error_code error;
    const std::filesystem::perms perms = std::filesystem::status(capture, error).permissions();
    EXPECT_FALSE(error) << capture;
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << capture;
}

}  // namespace zeq::stack::test
