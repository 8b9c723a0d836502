// The system host as a person runs it: one host per machine, what it says when it serves and
// when something fails, its pid file, and its signals at every moment of its start.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/machine.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/peer_as_nobody.h"
#include "platform/ui/winuser.h"
#include "platform/win32/windows.h"
#include "platform/base/tests/machine_folder.h"

namespace zeq::syshost::test {
namespace {

class SyshostProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = std::filesystem::temp_directory_path() /
                 ("syshost-program-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_root);
    }
    void TearDown() override { zeq::test::RemoveMachineFolder(m_root); }

    // Runs syshost in the foreground with the arguments on the machine until it ends (at most
    // ten seconds); its exit code (-1 when it had to be killed) and what it said.
    int RunHost(std::vector<std::string> args, std::string& said) {
        const std::filesystem::path out = m_root / "second.out";
        std::filesystem::create_directories(m_root);
        std::filesystem::remove(out);
        args.insert(args.begin(), {SYSHOST_PATH, "--foreground", "--root", m_root.string()});
        const pid_t pid = HostProcess::Spawn(args, {"ASAN_OPTIONS=detect_leaks=1"}, out);
        if (pid < 0) {
            return -1;
        }
        int status = 0;
        if (!HostProcess::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
        }
        said = HostProcess::Text(out);
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A process of the machine at `root` that makes the name without a host and ends without
    // closing it; whether it made it.
    // The folder of the machine's names in /dev/shm.
    static std::filesystem::path ObjectFolder(const std::filesystem::path& root) {
        return "/dev/shm/" + MachineObjectPrefix(root) + "-objects-" + std::to_string(::geteuid());
    }
    // A process of the machine makes the name and dies holding it. Whether the name stands is seen
    // by that process while it holds it: once it died, any host of the user that starts (another
    // test's too) may remove it.
    static bool LeaveAName(const std::filesystem::path& root, const char* name) {
        std::filesystem::create_directories(root);
        const pid_t user = fork();
        if (user == 0) {
            SetMachineRoot(root);
            const bool made = CreateEventA(nullptr, TRUE, FALSE, name) != nullptr;
            _exit(made && std::filesystem::exists(ObjectFolder(root) / name) ? 0 : 1);
        }
        int status = -1;
        return waitpid(user, &status, 0) == user && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string PidFile() const { return HostProcess::Text(m_root / "run" / "syshost.pid"); }
    static bool Says(const HostProcess& host, const std::string& text) {
        return HostProcess::WaitFor([&] { return host.Output().find(text) != std::string::npos; });
    }

    std::filesystem::path m_root;
};

TEST_F(SyshostProgramTest, ASecondHostIsRefusedAndTheFirstServesOn) {
    HostProcess first(m_root);
    ASSERT_TRUE(first.Running());
    const std::string pid = std::to_string(first.Pid());
    ASSERT_TRUE(Says(first, "syshost: serving the machine " + m_root.string() + " (no adapter), process " + pid + "\n"))
        << first.Output();
    EXPECT_EQ(PidFile(), pid + "\n");

    std::string said;
    EXPECT_EQ(RunHost({}, said), 1);
    EXPECT_NE(said.find("syshost: the machine " + m_root.string() + " has a system host already (process " + pid +
                        "); stop it first"),
              std::string::npos)
        << said;
    EXPECT_TRUE(first.Alive());
    EXPECT_TRUE(std::filesystem::exists(m_root / "run" / "syshost.sock"));

    EXPECT_EQ(first.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_root / "run" / "syshost.pid"));
    // What the host wrote is the account's alone.
    for (const std::filesystem::path& log : {first.TracePath(), first.OutputPath()}) {
        struct stat st {};
        ASSERT_EQ(stat(log.c_str(), &st), 0) << log;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << log;
    }
}

// The names a process of the machine made without a host and left when it died go with the host
// that stops.
TEST_F(SyshostProgramTest, TheMachinesObjectsGoWithItsHost) {
    const std::string prefix = MachineObjectPrefix(m_root);
    const auto objectsLeft = [&prefix] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            count += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(LeaveAName(m_root, "zeq-host-test"));
    HostProcess host(m_root);
    ASSERT_TRUE(Says(host, "serving")) << host.Output();
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_EQ(objectsLeft(), 0u);
}

// A machine whose processes were all killed, its host among them, has nobody left to close a
// name: the next host to start, of any machine of the user, removes its names and their folder.
TEST_F(SyshostProgramTest, ADeadMachinesNamesGoWhenAHostStarts) {
    const std::filesystem::path dead = m_root / "dead";
    const std::filesystem::path folder = ObjectFolder(dead);
    ASSERT_TRUE(LeaveAName(dead, "zeq-dead-machine"));
    std::filesystem::create_directories(m_root / "live");
    HostProcess host(m_root / "live");
    ASSERT_TRUE(Says(host, "serving")) << host.Output();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the dead machine's names stay";
    EXPECT_EQ(host.Stop(), 0);
}

// A host killed outright leaves its socket and pid file behind: the next one takes the machine.
TEST_F(SyshostProgramTest, AKilledHostLeavesNothingThatStopsTheNext) {
    {
        HostProcess killed(m_root);
        ASSERT_TRUE(killed.Running());
        ASSERT_TRUE(Says(killed, "serving"));
        killed.Signal(SIGKILL);
    }
    std::filesystem::remove(m_root / "syshost.out");
    HostProcess next(m_root);
    ASSERT_TRUE(Says(next, "serving")) << next.Output();
    EXPECT_EQ(PidFile(), std::to_string(next.Pid()) + "\n");
    EXPECT_EQ(next.Stop(), 0);
}

// Detached, the host lets go of its caller's streams once it serves: a pipe from it ends (`cat`
// gives up after a minute otherwise) while the host serves on.
TEST_F(SyshostProgramTest, ADetachedHostLetsGoOfItsCallersStreams) {
    const CommandOutcome outcome = RunCommand(std::string(SYSHOST_PATH) + " --root " +
                                              m_root.string() + " 2>&1 | timeout 60 cat");
    EXPECT_EQ(outcome.status, 0) << "the pipe from the host stayed open";
    EXPECT_NE(outcome.output.find("syshost: serving the machine " + m_root.string()),
              std::string::npos)
        << outcome.output;
    const std::string pid = PidFile();
    ASSERT_FALSE(pid.empty()) << "the host does not serve";
    const pid_t host = std::stoi(pid);
    EXPECT_EQ(kill(host, 0), 0) << "the host ended";
    kill(host, SIGTERM);
    EXPECT_TRUE(HostProcess::WaitFor(
        [&] { return !std::filesystem::exists(m_root / "run" / "syshost.pid"); }));
}

TEST_F(SyshostProgramTest, ADriverThatCannotStartIsSaidInEnglish) {
    HostProcess host(m_root, {FAILING_DRIVER});
    ASSERT_TRUE(host.Running());
    EXPECT_TRUE(Says(host, "syshost: stackblk: Error while initializing the protocol stack.")) << host.Output();
    EXPECT_TRUE(Says(host, std::string("syshost: the driver ") + FAILING_DRIVER +
                               " is not loaded: STATUS_DEVICE_CONFIGURATION_ERROR (0xC0000182)\n"))
        << host.Output();
    EXPECT_EQ(host.Stop(), 0);
}

// (--help and unknown options: usage.syshost.)
TEST_F(SyshostProgramTest, AnOptionWithoutItsValueIsAUsageError) {
    std::string said;
    EXPECT_EQ(RunHost({"--adapter"}, said), 2);
    EXPECT_NE(said.find("syshost: --adapter wants a value\nusage: syshost"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(m_root / "run")) << "a usage error made the machine";
}

// An adapter that never answers holds the host's start; SIGTERM still ends the host (at once
// when it comes twice).
TEST_F(SyshostProgramTest, SignalsEndAHostWhoseAdapterNeverAnswers) {
    std::filesystem::create_directories(m_root);
    const std::filesystem::path silent = m_root / "silent.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, silent.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);  // connects, and never hears a word

    HostProcess host(m_root, {}, {"--adapter", "sim:" + silent.string()});
    ASSERT_TRUE(host.Running());
    // One signal cuts the adapter's wait short: the host ends without waiting out its bound.
    host.Signal(SIGTERM);
    EXPECT_TRUE(HostProcess::WaitFor([&] { return !host.Alive(); })) << host.Output();
    EXPECT_NE(host.Output().find("syshost: stopping once"), std::string::npos) << host.Output();
    EXPECT_EQ(host.Output().find("no answer"), std::string::npos) << host.Output();
    close(listener);
}

// The count of a text in another.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A restart is for SYSTEM and the Administrators, with the shutdown privilege enabled. The host
// answers, stops and runs again in its process: the deletion asked for the next start is done and
// the programs of the Run key start as the asker; a value that names no program is passed over.
TEST_F(SyshostProgramTest, ARestartRunsTheHostAgainWithItsMovesAndTheAskersLogon) {
    HostProcess host(m_root);
    ASSERT_TRUE(host.Running());
    SetMachineRoot(m_root);
    const std::filesystem::path mark = m_root / "logon.mark";
    const std::string peer = "\"C:\\Program Files\\zeqbt\\syshost_test_peer.exe\" logon-mark " + mark.string();
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &run, nullptr),
              LONG(ERROR_SUCCESS));
    RegSetValueExA(run, "ZeqNoProgram", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\none.exe"), 12);
    RegSetValueExA(run, "ZeqLogonMark", 0, REG_SZ, reinterpret_cast<const BYTE*>(peer.c_str()),
                   static_cast<DWORD>(peer.size() + 1));
    RegCloseKey(run);
    const std::filesystem::path gone = m_root / "drive_c" / "gone.txt";
    std::ofstream(gone) << "until the restart\n";
    ASSERT_TRUE(MoveFileExA("C:\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD)) << "the privilege is not enabled";
    EXPECT_FALSE(ExitWindowsEx(EWX_SHUTDOWN, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    if (geteuid() == 0) {
        EXPECT_EQ(PeerAsNobody("restart-as-user", "ask"), int(ERROR_NOT_ALL_ASSIGNED % 256));
        EXPECT_EQ(PeerAsNobody("restart-as-user", "raw"), int(ERROR_PRIVILEGE_NOT_HELD % 256));
    }
    EXPECT_TRUE(std::filesystem::exists(gone)) << "restarted for a refused asker";

    // This test's own user enables the privilege and asks.
    const CommandOutcome asked = RunCommand("ZEQ_ROOT=" + m_root.string() + " " SYSHOST_TEST_PEER " restart-as-user ask");
    ASSERT_EQ(asked.status, 0) << asked.output;
    EXPECT_TRUE(HostProcess::WaitFor([&] { return HostProcess::Text(mark) == std::to_string(geteuid()) + "\n"; }))
        << host.Output();
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(host.Alive()) << "the restart ended the host's process";
    EXPECT_TRUE(Says(host, "syshost: restarting the machine " + m_root.string()));
    EXPECT_EQ(Count(host.Output(), "syshost: serving the machine"), 2u) << host.Output();
    EXPECT_NE(host.Trace().find("Run value ZeqNoProgram names no program"), std::string::npos);
    EXPECT_EQ(host.Stop(), 0);
}

// An Administrator who is not the host's user restarts the machine: the Run programs start as that
// user, with that user's groups.
TEST_F(SyshostProgramTest, AnAdministratorsRestartStartsTheRunProgramsAsThatUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a program as another user";
    }
    const std::filesystem::path marks = m_root / "marks";
    std::filesystem::create_directories(marks);
    std::filesystem::permissions(marks, std::filesystem::perms::all);
    std::ofstream(m_root / "machine.conf") << "administrators = nogroup\n";  // nobody's group
    HostProcess host(m_root);
    ASSERT_TRUE(host.Running());
    SetMachineRoot(m_root);
    const std::string peer = "\"C:\\Program Files\\zeqbt\\syshost_test_peer.exe\" logon-mark " +
                             (marks / "logon.mark").string();
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &run, nullptr),
              LONG(ERROR_SUCCESS));
    RegSetValueExA(run, "ZeqLogonMark", 0, REG_SZ, reinterpret_cast<const BYTE*>(peer.c_str()),
                   static_cast<DWORD>(peer.size() + 1));
    RegCloseKey(run);

    EXPECT_EQ(PeerAsNobody("restart-as-user", "ask"), 0);
    EXPECT_TRUE(HostProcess::WaitFor([&] { return HostProcess::Text(marks / "logon.mark") == "65534\n"; }))
        << HostProcess::Text(marks / "logon.mark") << host.Trace();
    EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace zeq::syshost::test
