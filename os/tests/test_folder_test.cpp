// A test process's folder: made under its maker's process id; folders of makers that were killed
// before they could remove theirs go when the next one of the prefix is made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "os/tests/test_folder.h"

namespace zeq::os::test {
namespace {

// A process id that no process has now: a child's, once it has ended and been waited for.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(ProcessTestFolder, RemovesOnlyOldFoldersOfEndedMakers) {
    TestFolder temp("zeq-folder-test");
    ASSERT_FALSE(temp.Path().empty());
    const ScopedTempRoot inside(temp.Path());
    const auto hoursAgo = [](int hours) {
        return std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours);
    };
    const std::string dead = std::to_string(EndedProcess());
    const std::string alive = std::to_string(getpid());
    const struct {
        std::string name;
        int hoursOld;
        bool removed;
    } folders[] = {{"zeq-os-" + dead + "-aaaaaa", 2, true},
                   {"zeq-os-" + dead + "-bbbbbb", 0, false},   // its maker may still be starting
                   {"zeq-os-" + alive + "-cccccc", 2, false},  // its maker runs
                   {"zeq-os-dddddd", 2, false},                // not named after a process
                   {"zeq-lpt-" + dead + "-eeeeee", 2, false}};  // another prefix
    for (const auto& f : folders) {
        ASSERT_TRUE(std::filesystem::create_directories(temp.Path() / f.name / "registry"));
        std::filesystem::last_write_time(temp.Path() / f.name, hoursAgo(f.hoursOld));
    }

    const ProcessTestFolder made("zeq-os");
    ASSERT_FALSE(made.Path().empty());
    EXPECT_EQ(made.Path().parent_path(), temp.Path());
    EXPECT_EQ(made.Path().filename().string().rfind("zeq-os-" + alive + "-", 0), 0u);
    for (const auto& f : folders) {
        EXPECT_EQ(std::filesystem::exists(temp.Path() / f.name), !f.removed) << f.name;
    }
}

}  // namespace
}  // namespace zeq::os::test
