// xplinfo as a person meets it: its help and usage errors, and what it says for a machine without
// a system host, for a host that does not answer, for a host whose stack did not come up, for a
// stack device that refuses the user (and one that refuses opens only for a moment), and for a
// controller that answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/access/tests/xpli_fixture.h"

namespace zeq::xpli::test {
namespace {

struct Outcome {
    int status = -1;  // the exit status; -1 when it did not exit within the bound (it was killed)
    std::string out, err;
    double cpuSeconds = 0;
};

// The test's environment without ZEQ_ROOT: the machine is the one --root names, as for a person
// who types it.
std::vector<char*> EnvironmentWithoutRoot() {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ZEQ_ROOT=", 9) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);
    return env;
}

// Runs xplinfo with the arguments (as another user when asUser is not 0), killed when it has not
// ended within the bound.
Outcome Xplinfo(const std::vector<std::string>& args, uid_t asUser = 0) {
    const auto bound = std::chrono::seconds(60);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<std::string> all = {XPLINFO};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> env = EnvironmentWithoutRoot();
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0 ||
            (asUser != 0 && (setgid(asUser) != 0 || setuid(asUser) != 0))) {
            _exit(90);
        }
        execve(XPLINFO, argv.data(), env.data());
        _exit(91);
    }
    const bool started = pid > 0;
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* text[2] = {&outcome.out, &outcome.err};
    bool killed = false;
    for (int open = 2; started && open > 0;) {
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                text[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    rusage usage{};
    if (started && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && !killed) {
        outcome.status = WEXITSTATUS(status);
    }
    outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return outcome;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(XplinfoTest, HelpIsTheFullUsageOnStandardOutput) {
    const Outcome o = Xplinfo({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(Has(o.out, "usage: xplinfo [--root DIR] [--wait SECONDS]")) << o.out;
    EXPECT_TRUE(Has(o.out, "--wait SECONDS") && Has(o.out, "default 10")) << o.out;
    EXPECT_TRUE(Has(o.out, "Exit status")) << o.out;
    EXPECT_EQ(o.err, "");
}

TEST(XplinfoTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--wait"}, {"--wait", "ten"}, {"--wait", "3601"}, {"--wait", "-1"}, {"--root"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const Outcome o = Xplinfo(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(Has(o.err, "xplinfo: ") && Has(o.err, "usage: xplinfo")) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

TEST(XplinfoTest, AMachineWithoutASystemHostIsSaidSo) {
    const os::test::TestFolder folder("xplinfo");
    const std::string root = folder.Path().string();
    std::ofstream(folder.Path() / "machine.conf") << "";  // the settings make the folder a machine
    const Outcome o = Xplinfo({"--root", root, "--wait", "30"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.err, "no system host is running for the machine at " + root)) << o.err;
    EXPECT_EQ(o.out, "");
}

// A mistyped --root names the folder and that no machine is there, and makes nothing of it.
TEST(XplinfoTest, AFolderWithoutAMachineIsSaidSo) {
    const os::test::TestFolder folder("xplinfo");
    const struct {
        std::filesystem::path root;
        const char* why;
    } cases[] = {
        {folder.Path(), "the folder holds none"},
        {folder.Path() / "mistyped", "no such folder"},
    };
    for (const auto& c : cases) {
        const Outcome o = Xplinfo({"--root", c.root.string(), "--wait", "30"});
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(Has(o.err, "xplinfo: there is no machine at " + c.root.string() + ": " + c.why))
            << o.err;
        EXPECT_FALSE(Has(o.err, "syshost")) << o.err;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "mistyped"));
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// A socket that takes connections and never answers: every request to it waits for ever.
TEST(XplinfoTest, AHostThatDoesNotAnswerEndsIt) {
    const os::test::TestFolder folder("xplinfo");
    std::filesystem::create_directories(folder.Path() / "run");
    const std::string path = (folder.Path() / "run" / "syshost.sock").string();
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    const Outcome o = Xplinfo({"--root", folder.Path().string(), "--wait", "1"});
    close(silent);
    EXPECT_EQ(o.status, 1) << "it must end by itself";
    EXPECT_TRUE(Has(o.err, "does not answer")) << o.err;
}

class XplinfoHostTest : public HostFixture {
protected:
    Outcome Run(const char* waitSeconds) { return Xplinfo({"--root", s_root.string(), "--wait", waitSeconds}); }
};

TEST_F(XplinfoHostTest, AStackThatDidNotComeUpPointsAtTheEventLogWithoutSpinning) {
    const Outcome o = Run("3");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.err, "its stack did not come up within 3 s")) << o.err;
    EXPECT_TRUE(Has(o.err, "zeqevents --root " + s_root.string())) << o.err;
    // Waiting costs next to nothing; a wait that spins burns about as much as it waits.
    EXPECT_LT(o.cpuSeconds, 1.5);
}

TEST_F(XplinfoHostTest, AUserWhoMayNotReachTheHostIsToldAccessDenied) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a program as another user";
    }
    const Outcome o = Xplinfo({"--root", s_root.string(), "--wait", "1"}, 65534);  // the machine is private
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.err, "access denied")) << o.err;
}

TEST_F(XplinfoHostTest, AStackDeviceThatRefusesTheUserIsSaidSo) {
    const uint32_t number = AddDevice(kClassStackDevice);
    FailNext(kFailCreate, 0xC0000022, 1000);  // STATUS_ACCESS_DENIED
    const Outcome o = Run("1");
    FailNext(kFailCreate, 0, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(Has(o.err, "access denied")) << o.err;
    RemoveDevice(number, true);
}

// A device on its way out refuses opens with the same error as a refusal of the user (an adapter
// that leaves the bus after a flash and comes back): within the wait that is no refusal.
TEST_F(XplinfoHostTest, AStackDeviceThatRefusesOpensForAMomentIsWaitedFor) {
    const uint32_t number = AddDevice(kClassStackDevice);
    FailNext(kFailCreate, 0xC0000056, 3);  // STATUS_DELETE_PENDING
    const Outcome o = Run("10");
    FailNext(kFailCreate, 0, 0);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "controller 1\n")) << o.out;
    RemoveDevice(number, true);
}

TEST_F(XplinfoHostTest, AnAnsweringControllerIsShownWithNoneForAnEmptySerialNumber) {
    const uint32_t number = AddDevice(kClassStackDevice);
    SetSerialNumber("");
    const Outcome o = Run("10");
    SetSerialNumber(kSerialNumber);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Has(o.out, "controller 1\n")) << o.out;
    EXPECT_TRUE(Has(o.out, std::string("manufacturer      ") + kManufacturer + "\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "version           CAPI 2.0, manufacturer 3.7\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "serial number     (none)\n")) << o.out;
    EXPECT_TRUE(Has(o.out, "Bluetooth address 11:22:33:44:55:66\n")) << o.out;
    EXPECT_EQ(o.err, "");
    RemoveDevice(number, true);
}

}  // namespace
}  // namespace zeq::xpli::test
