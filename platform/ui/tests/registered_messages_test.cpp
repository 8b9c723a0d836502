#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/ui/winuser.h"

namespace {

TEST(RegisteredMessages, OneValuePerNameIgnoringCase) {
    const UINT a = RegisterWindowMessageA("NETAGENT_DOWN");
    const UINT b = RegisterWindowMessageA("TaskbarCreated");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessageA("netagent_down"), a);
    EXPECT_EQ(RegisterWindowMessageA("TASKBARCREATED"), b);
    EXPECT_EQ(RegisterWindowMessageA("\xC4rger"),
              RegisterWindowMessageA("\xE4RGER"));  // Latin-1 letters too

    const std::string longest(255, 'n');
    EXPECT_NE(RegisterWindowMessageA(longest.c_str()), 0u);
    const std::string tooLong(256, 'n');
    for (LPCSTR bad : {static_cast<LPCSTR>(nullptr), "", tooLong.c_str(),
                       static_cast<LPCSTR>(MAKEINTRESOURCEA(5))}) {
        SetLastError(0);
        EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// Registers the names in the child process and reports the values through a pipe.
pid_t RegisterInChild(const std::vector<std::string>& names, int& readEnd) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        for (const std::string& n : names) {
            const UINT v = RegisterWindowMessageA(n.c_str());
            if (::write(fds[1], &v, sizeof v) != sizeof v) {
                ::_exit(2);
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    readEnd = fds[0];
    return pid;
}

std::vector<UINT> Collect(pid_t pid, int readEnd, size_t count) {
    std::vector<UINT> values(count);
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(values.data());
    for (ssize_t n = 1; n > 0 && got < count * sizeof(UINT); got += static_cast<size_t>(n)) {
        n = std::max<ssize_t>(::read(readEnd, bytes + got, count * sizeof(UINT) - got), 0);
    }
    EXPECT_EQ(got, count * sizeof(UINT));
    ::close(readEnd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return values;
}

TEST(RegisteredMessages, AgreeAcrossProcessesOfTheMachine) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("CrossProcess" + std::to_string(i));
    }
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    int firstPipe = -1;
    int secondPipe = -1;
    const pid_t first = RegisterInChild(names, firstPipe);
    const pid_t second = RegisterInChild(reversed, secondPipe);
    std::vector<UINT> a = Collect(first, firstPipe, names.size());
    std::vector<UINT> b = Collect(second, secondPipe, names.size());
    std::reverse(b.begin(), b.end());
    EXPECT_EQ(a, b);
    std::vector<UINT> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t i = 0; i < names.size(); ++i) {
        std::string shouted = names[i];
        std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
        EXPECT_EQ(RegisterWindowMessageA(shouted.c_str()), a[i]) << names[i];
    }
}

TEST(RegisteredMessages, ARecordCutShortByADeadWriterIsDropped) {
    const UINT before = RegisterWindowMessageA("BeforeTheTear");
    const std::filesystem::path table = zeq::MachineRoot() / "run" / "window-messages";
    const int fd = ::open(table.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const char torn[] = "\x0aTorn";  // claims 10 bytes, has 4
    ASSERT_EQ(::write(fd, torn, 5), 5);
    ::close(fd);
    EXPECT_EQ(RegisterWindowMessageA("AfterTheTear"), before + 1);
    EXPECT_EQ(RegisterWindowMessageA("BeforeTheTear"), before);
}

}  // namespace
