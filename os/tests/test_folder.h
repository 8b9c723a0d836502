#pragma once
// A test's own folder in the system's temporary folder: unique, private (mode 0700), removed with
// everything in it, and the shared memory of the machines rooted in it, when it goes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/tests/machine_folder.h"

namespace zeq::os::test {

class TestFolder {
public:
    // A reachable folder lets other users pass through it (mode 0711, no listing), for a test
    // whose machine serves other users.
    explicit TestFolder(const std::string& prefix, bool reachable = false) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            if (reachable) {
                chmod(pattern.c_str(), 0711);
            }
        }
    }
    ~TestFolder() {
        zeq::test::RemoveMachineFolder(m_path);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // Empty when it could not be made.
    const std::filesystem::path& Path() const { return m_path; }

    // An empty file of mode 0600 in the folder: a log a program then appends to stays private.
    bool MakePrivateFile(const std::string& name) const {
        const int fd = ::open((m_path / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool made = fd >= 0 && fchmod(fd, 0600) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return made;
    }

private:
    std::filesystem::path m_path;
};

// The folder of a test process: "<prefix>-<pid>-XXXXXX" in the system's temporary folder. A
// process that is killed (a time-out, a crash) cannot remove what it made, so every new one first
// removes the folders of its prefix whose maker is gone and that are older than any test runs.
class ProcessTestFolder : public TestFolder {
public:
    explicit ProcessTestFolder(const std::string& prefix)
        : TestFolder((RemoveOrphans(prefix), prefix + "-" + std::to_string(getpid()))) {}

    // Removes "<prefix>-<pid>-XXXXXX" folders of processes that no longer run and that were last
    // changed an hour ago or earlier (a process of another process-id namespace may carry the
    // same number as a dead one; no test runs that long).
    static void RemoveOrphans(const std::string& prefix) {
        constexpr auto kOldest = std::chrono::hours(1);
        const std::string start = prefix + "-";
        std::error_code ec;
        const auto now = std::filesystem::file_time_type::clock::now();
        // Other processes remove folders meanwhile: nothing here may throw.
        for (std::filesystem::directory_iterator it(std::filesystem::temp_directory_path(ec), ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::filesystem::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            const size_t dash = name.find('-', start.size());
            if (name.compare(0, start.size(), start) != 0 || dash == std::string::npos ||
                dash == start.size() || dash - start.size() > 9 ||
                name.find_first_not_of("0123456789", start.size()) != dash) {
                continue;
            }
            const pid_t maker = static_cast<pid_t>(std::stol(name.substr(start.size(), dash - start.size())));
            std::error_code timeEc;
            const auto changed = std::filesystem::last_write_time(entry.path(), timeEc);
            if (!timeEc && now - changed >= kOldest && kill(maker, 0) != 0 && errno == ESRCH) {
                zeq::test::RemoveMachineFolder(entry.path());
            }
        }
    }
};

// Points the system's temporary folder (TMPDIR) at a folder for its lifetime. A death test's child
// is a new run of the test program that sets its fixture up again and dies before tearing it down:
// with the parent's folder as its temporary folder, what the child makes goes with the parent's.
class ScopedTempRoot {
public:
    explicit ScopedTempRoot(const std::filesystem::path& root) {
        if (const char* old = getenv("TMPDIR")) {
            m_old = old;
            m_hadOld = true;
        }
        setenv("TMPDIR", root.c_str(), 1);
    }
    ~ScopedTempRoot() {
        if (m_hadOld) {
            setenv("TMPDIR", m_old.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ScopedTempRoot(const ScopedTempRoot&) = delete;
    ScopedTempRoot& operator=(const ScopedTempRoot&) = delete;

private:
    std::string m_old;
    bool m_hadOld = false;
};

}  // namespace zeq::os::test
