// Hives shared by processes: writers at once, and a writer killed in the middle of its work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <thread>

#include "platform/registry/tests/hive_fixture.h"
#include "platform/base/codepage.h"
#include "platform/base/fork_for_exec.h"

namespace zeq::reg::testing {
namespace {

// Starts the writer helper; its standard output is read through `out` and its standard input
// written through `in` when asked.
pid_t Spawn(const std::vector<std::string>& args, int* out = nullptr, int* in = nullptr) {
    int fds[2] = {-1, -1};
    int inFds[2] = {-1, -1};
    if ((out && ::pipe2(fds, O_CLOEXEC) != 0) || (in && ::pipe2(inFds, O_CLOEXEC) != 0)) {
        return -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZEQ_REGISTRY_WRITER));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ForkForExec();
    if (pid == 0) {
        if (out) {
            ::dup2(fds[1], STDOUT_FILENO);
        }
        if (in) {
            ::dup2(inFds[0], STDIN_FILENO);
        }
        ::execv(ZEQ_REGISTRY_WRITER, argv.data());
        ::_exit(127);
    }
    if (out) {
        ::close(fds[1]);
        *out = fds[0];
    }
    if (in) {
        ::close(inFds[0]);
        *in = inFds[1];
    }
    return pid;
}

int ExitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(HiveTest, ProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kEach = 60;  // enough to interleave; more only measures fsync under load
    const std::string file = (m_dir / "test.hive").string();
    std::vector<pid_t> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.push_back(Spawn({"concurrent", file, std::to_string(i), std::to_string(kEach)}));
    }
    // This process writes too, through its own connection.
    const KeyId mine = Create(u"Mine");
    for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(m_hive->SetValue(mine, Utf8ToUtf16("m" + std::to_string(i)), kRegDword, Dword(i)),
                  Status::Ok);
    }
    for (pid_t pid : writers) {
        EXPECT_EQ(ExitCode(pid), 0);
    }
    KeyId shared = 0;
    ASSERT_EQ(Open(u"Shared", shared), Status::Ok);
    KeyInfo info;
    ASSERT_EQ(m_hive->QueryKeyInfo(shared, info), Status::Ok);
    EXPECT_EQ(info.values, uint32_t(kWriters * kEach));
    EXPECT_EQ(info.subkeys, uint32_t(kWriters));
    for (int i = 0; i < kWriters; ++i) {
        KeyId w = 0;
        ASSERT_EQ(Open(Utf8ToUtf16("Shared\\w" + std::to_string(i)), w), Status::Ok);
        EXPECT_EQ(Subkeys(w).size(), size_t(kEach));
    }
    EXPECT_EQ(ValueNames(mine).size(), size_t(kEach));
}

TEST_F(HiveTest, AKilledWriterLeavesTheLastCommittedState) {
    const std::string file = (m_dir / "test.hive").string();
    for (int round = 0; round < 4; ++round) {
        int out = -1;
        const pid_t writer = Spawn({"loop", file}, &out);
        ASSERT_GT(writer, 0);
        char ready[8] = {};
        ASSERT_EQ(::read(out, ready, 6), 6);
        ::close(out);
        // Let it go on committing for a while, then kill it wherever it is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
        ::kill(writer, SIGKILL);
        EXPECT_EQ(ExitCode(writer), 128 + SIGKILL);

        Reopen(1);
        KeyId torn = 0;
        ASSERT_EQ(Open(u"Torn", torn), Status::Ok);
        Value a;
        Value b;
        ASSERT_EQ(m_hive->QueryValue(torn, u"a", a), Status::Ok);
        ASSERT_EQ(m_hive->QueryValue(torn, u"b", b), Status::Ok);
        EXPECT_EQ(a.data, b.data) << "round " << round;
        ASSERT_EQ(a.data.size(), 6000u);
        const uint32_t n = a.data[0] | a.data[1] << 8 | a.data[2] << 16 | uint32_t(a.data[3]) << 24;
        EXPECT_GE(n, 3u);  // it said "ready" after three commits
        for (size_t i = 4; i < a.data.size(); ++i) {
            ASSERT_EQ(a.data[i], uint8_t(n + i)) << "round " << round << " byte " << i;
        }
        EXPECT_EQ(Subkeys(torn), std::vector<std::u16string>{Utf8ToUtf16("k" + std::to_string(n))});
        ASSERT_EQ(m_hive->DeleteTree(torn), Status::Ok);  // and the hive takes writes again
    }
}

TEST_F(HiveTest, EnumerationSeesWhatAnotherProcessChanged) {
    const KeyId shared = Create(u"Shared");
    Create(u"Shared\\b");
    EXPECT_EQ(Subkeys(shared), std::vector<std::u16string>{u"b"});
    EXPECT_EQ(ExitCode(Spawn({"concurrent", (m_dir / "test.hive").string(), "0", "1"})), 0);
    EXPECT_EQ(Subkeys(shared), (std::vector<std::u16string>{u"b", u"w0"}));
}

// The last number a line of `out` carried, reading until it is at least `until`.
int ConfirmedUpTo(FILE* out, int until) {
    int confirmed = 0;
    while (confirmed < until && std::fscanf(out, "%d", &confirmed) == 1) {
    }
    return confirmed;
}

// The system host opens HKLM through several Registry objects (its set-up, the root devices,
// the kernel's registry calls). Programs that read the registry meanwhile, each the last
// process to close its own connection, must not take the host's log from under it: every
// value the host saw committed is on disk after it is killed.
TEST_F(HiveTest, AKilledHostKeepsEveryConfirmedValueWhileOthersRead) {
    constexpr int kCount = 300;
    constexpr int kPhases = 3;
    const std::string root = (m_dir / "machine").string();
    int out = -1;
    int in = -1;
    const pid_t host = Spawn({"host", root, std::to_string(kCount), std::to_string(kPhases)}, &out, &in);
    ASSERT_GT(host, 0);
    FILE* confirmations = ::fdopen(out, "r");
    int confirmed = 0;
    for (int phase = 1; phase <= kPhases; ++phase) {
        confirmed = ConfirmedUpTo(confirmations, phase * kCount / kPhases);
        ASSERT_EQ(confirmed, phase * kCount / kPhases);
        EXPECT_EQ(ExitCode(Spawn({"read", root})), 0);
        ASSERT_EQ(::write(in, "\n", 1), 1);
    }
    ::kill(host, SIGKILL);
    EXPECT_EQ(ExitCode(host), 128 + SIGKILL);
    std::fclose(confirmations);
    ::close(in);

    Registry registry(root);
    std::shared_ptr<Hive> hive;
    ASSERT_EQ(registry.Machine(hive), Status::Ok);
    KeyId key = 0;
    ASSERT_EQ(hive->OpenKey(hive->Root(), u"SOFTWARE\\Confirmed", Access{}, key), Status::Ok);
    KeyInfo info;
    ASSERT_EQ(hive->QueryKeyInfo(key, info), Status::Ok);
    EXPECT_EQ(info.values, uint32_t(confirmed));
}

}  // namespace
}  // namespace zeq::reg::testing
