// The mailbox between processes and accounts: zeqpipetest as the other end, run as a second
// user where the test runs as root (as CI does).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/PipeChannel.h"
#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/base/tests/test_user.h"
#include "platform/syshost/tests/host_process.h"

namespace pipe_across_test {

constexpr auto kGenerous = std::chrono::seconds(60);

// zeqpipetest in a child process, as the test user when given; its output in a file.
class PipeTestProgram {
public:
    PipeTestProgram(std::vector<std::string> args, std::optional<std::pair<uid_t, gid_t>> user)
        : m_output(zeq::MachineRoot() / ("zeqpipetest-" + std::to_string(++s_count) + ".out")) {
        args.insert(args.begin(), {ZEQPIPETEST, "--root", zeq::MachineRoot().string()});
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0)) {
                ::_exit(90);
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(91);
        }
    }
    ~PipeTestProgram() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Output() const {
        std::ifstream in(m_output);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits until the output holds `text`, within the generous bound.
    bool WaitForOutput(const std::string& text) const {
        const auto end = std::chrono::steady_clock::now() + kGenerous;
        while (Output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() {
        ::kill(m_pid, SIGKILL);
        Wait();
    }

private:
    static inline int s_count = 0;
    std::filesystem::path m_output;
    pid_t m_pid = -1;
    bool m_exited = false;
};

class Inbox {
public:
    PipeCallback Callback() {
        return [this](const PipePaket* p) {
            std::lock_guard lk(m_lock);
            m_codes.push_back(p->header.whatToDo);
            m_changed.notify_all();
        };
    }
    // Waits until the code has arrived; the codes so far.
    std::vector<uint32_t> WaitForCode(uint32_t code) {
        std::unique_lock lk(m_lock);
        m_changed.wait_for(lk, kGenerous, [&] { return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end(); });
        return m_codes;
    }
    std::vector<uint32_t> WaitFor(size_t count) {
        std::unique_lock lk(m_lock);
        m_changed.wait_for(lk, kGenerous, [&] { return m_codes.size() >= count; });
        return m_codes;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_codes;
};

std::vector<uint32_t> CodesFrom(PipeDirection direction) {
    std::vector<uint32_t> codes;
    for (uint32_t code = 0; code < 256; ++code) {
        if (const PipeCodeInfo* info = FindPipeCode(code); info && info->direction == direction) {
            codes.push_back(code);
        }
    }
    return codes;
}

// The other user reaches this process's machine, whose SYSTEM is the test's account.
std::optional<std::pair<uid_t, gid_t>> OtherUser() {
    auto user = zeq::test::TestUser();
    if (user) {
        ::chmod(zeq::MachineRoot().c_str(), 0755);
        std::filesystem::create_directories(zeq::MachineRoot() / "registry");
    }
    return user;
}

// The machine's system host, which keeps the named mappings the mailboxes cross processes by.
class MachineHost {
public:
    MachineHost() : m_host(zeq::MachineRoot(), {}, {}, false) { EXPECT_TRUE(m_host.Running()); }

private:
    zeq::syshost::test::HostProcess m_host;
};

class PipeAcrossTest : public testing::Test {
protected:
    PipeAcrossTest() {
        client.SetNames(kPipeBaseName, ".");
        service.SetNames(kPipeBaseName, ".");
    }
    MachineHost host;
    Inbox clientInbox;
    Inbox serviceInbox;
    CPipeChannel client;
    CPipeChannel service;
};

// Every code each end sends crosses to the other; the service's end learns the client's account.
TEST_F(PipeAcrossTest, EveryCodeCrossesBetweenAUsersClientAndTheService) {
    const auto user = OtherUser();  // without root the client runs as this account
    const std::vector<uint32_t> toService = CodesFrom(PipeDirection::ClientToService);
    const std::vector<uint32_t> toClient = CodesFrom(PipeDirection::ServiceToClient);
    const std::filesystem::path script = zeq::MachineRoot() / "client-script.txt";
    {
        std::ofstream out(script);
        for (uint32_t code : toService) {
            out << PipeCodeName(code) << " deviceHandle=" << code << "\n";
        }
    }
    ::chmod(script.c_str(), 0644);
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    PipeTestProgram program({"--end", "client", "--script", script.string(), "--expect",
                             std::to_string(toClient.size()), "--timeout", "60"},
                            user);
    ASSERT_EQ(ID_PIPE_CONNECTED_IND, serviceInbox.WaitFor(1).at(0)) << program.Output();
    const std::string expectedPeer = user ? "S-1-22-1-" + std::to_string(user->first) : "S-1-5-18";
    EXPECT_EQ(expectedPeer, service.GetPeerPrincipal());
    for (uint32_t code : toClient) {
        PipePaket p = MakePipePaket(code);
        p.call.deviceHandle = code;
        ASSERT_TRUE(service.Send(&p));
    }
    const std::vector<uint32_t> got = serviceInbox.WaitFor(1 + toService.size());
    ASSERT_GE(got.size(), 1 + toService.size());
    EXPECT_EQ(toService, std::vector<uint32_t>(got.begin() + 1, got.begin() + 1 + toService.size()));
    EXPECT_EQ(0, program.Wait()) << program.Output();
    const std::string shown = program.Output();
    EXPECT_NE(std::string::npos, shown.find("connected, peer S-1-5-18\n")) << shown;
    for (uint32_t code : toClient) {
        EXPECT_NE(std::string::npos, shown.find(std::string(PipeCodeName(code)) + " ")) << code;
    }
}

// The service's end names each client's account as it comes: SYSTEM, an Administrator (nobody,
// whose group the machine's settings make its Administrators) and a plain user (the test user).
TEST_F(PipeAcrossTest, TheServiceNamesEachClientsAccount) {
    const auto testUser = OtherUser();
    const passwd* nobody = ::getpwnam("nobody");
    const group* nobodysGroup = nobody != nullptr ? ::getgrgid(nobody->pw_gid) : nullptr;
    if (!testUser || nobodysGroup == nullptr) {
        GTEST_SKIP() << "needs root, the test user and the user nobody";
    }
    zeq::MachineSettings settings = zeq::LoadMachineSettings();
    settings.administratorsGroup = nobodysGroup->gr_name;
    zeq::SaveMachineSettings(settings);
    const std::pair<uid_t, gid_t> administrator{nobody->pw_uid, nobody->pw_gid};
    const struct {
        std::optional<std::pair<uid_t, gid_t>> account;
        std::string principal;
    } clients[] = {{std::nullopt, "S-1-5-18"},
                   {administrator, "S-1-22-1-" + std::to_string(administrator.first)},
                   {testUser, "S-1-22-1-" + std::to_string(testUser->first)}};
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    size_t reports = 0;
    for (const auto& c : clients) {
        PipeTestProgram program({"--end", "client", "--expect", "1", "--timeout", "60"}, c.account);
        const std::vector<uint32_t> seen = serviceInbox.WaitFor(++reports);
        ASSERT_EQ(seen.size(), reports) << program.Output();
        ASSERT_EQ(ID_PIPE_CONNECTED_IND, seen.back()) << program.Output();
        EXPECT_EQ(c.principal, service.GetPeerPrincipal());
        PipePaket p = MakePipePaket(ID_INQUIRE_IND);
        ASSERT_TRUE(service.Send(&p));
        EXPECT_EQ(0, program.Wait()) << program.Output();
        ASSERT_EQ(ID_PIPE_DISCONNECTED_IND, serviceInbox.WaitFor(++reports).back()) << c.principal;
    }
}

TEST_F(PipeAcrossTest, AnotherUsersClientMailboxIsRefused) {
    const auto user = OtherUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    PipeTestProgram program({"--end", "client", "--timeout", "5"}, user);
    EXPECT_EQ(1, program.Wait());
    EXPECT_NE(std::string::npos, program.Output().find("another account holds its mailbox")) << program.Output();
}

// A user who makes the service's mailbox first is not taken for the service: the service's end
// takes the names over, and the client talks to it alone.
TEST_F(PipeAcrossTest, ASquattedServiceMailboxIsTakenOverByTheService) {
    const auto user = OtherUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    PipeTestProgram squatter({"--end", "service", "--timeout", "120"}, user);
    ASSERT_TRUE(squatter.WaitForOutput("open\n")) << squatter.Output();
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    ASSERT_EQ(1u, clientInbox.WaitFor(1).size());
    EXPECT_EQ("S-1-5-18", client.GetPeerPrincipal());
    serviceInbox.WaitFor(1);
    PipePaket p = MakePipePaket(ID_INQUIRE_IND);
    ASSERT_TRUE(service.Send(&p));
    EXPECT_EQ((std::vector<uint32_t>{ID_PIPE_CONNECTED_IND, ID_INQUIRE_IND}), clientInbox.WaitFor(2));
    squatter.Kill();
    EXPECT_EQ(std::string::npos, squatter.Output().find("connected")) << squatter.Output();
}

// Each end killed and started again: the new one makes its mailbox anew under the same names,
// the other end (still reading there) gets what the new one sends, once, and reaches it.
TEST(PipeAcrossRestart, AKilledEndComesBackUnderTheSameNames) {
    MachineHost host;
    const struct {
        DWORD staying;       // the end kept in this process
        const char* killed;  // the end run, killed and run again
        uint32_t sent;       // by the new end
        uint32_t answer;     // by the staying end
    } cases[] = {
        {kPipeChannelService, "client", ID_INFO_CLIENT_REQ, ID_INFO_CLIENT_CONF},
        {kPipeChannelClient, "service", ID_INQUIRE_IND, ID_STOP_INQUIRE_REQ},
    };
    for (const auto& c : cases) {
        Inbox inbox;
        CPipeChannel staying;
        staying.SetNames(kPipeBaseName, ".");
        ASSERT_TRUE(staying.Open(c.staying, inbox.Callback()));
        {
            PipeTestProgram first({"--end", c.killed, "--timeout", "120"}, std::nullopt);
            ASSERT_EQ(1u, inbox.WaitFor(1).size()) << first.Output();
            first.Kill();
        }
        const std::filesystem::path script = zeq::MachineRoot() / (std::string(c.killed) + "-again.txt");
        std::ofstream(script) << PipeCodeName(c.sent) << " deviceHandle=7\n";
        PipeTestProgram again({"--end", c.killed, "--script", script.string(), "--expect", "1", "--timeout", "60"},
                              std::nullopt);
        const std::vector<uint32_t> codes = inbox.WaitForCode(c.sent);
        EXPECT_EQ(1, std::count(codes.begin(), codes.end(), c.sent)) << c.killed;
        const PipePaket p = MakePipePaket(c.answer);
        ASSERT_TRUE(staying.Send(&p));
        EXPECT_EQ(0, again.Wait()) << again.Output();
        EXPECT_NE(std::string::npos, again.Output().find(std::string(PipeCodeName(c.answer)) + " ")) << again.Output();
    }
}

}  // namespace pipe_across_test
