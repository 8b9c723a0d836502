// zeqpower against a running system host and windows of other processes, a service's among them.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/ui/tests/peer_process.h"

namespace zeq::syshost::test {
namespace {

using ui::test::PeerProcess;

struct Outcome {
    int status;
    std::string output;  // standard output and error together
};

Outcome Zeqpower(const std::string& arguments, const std::string& prefix = "") {
    FILE* pipe = popen((prefix + ZEQPOWER + " " + arguments + " 2>&1").c_str(), "r");
    Outcome outcome{-1, {}};
    char buffer[512];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        outcome.output.append(buffer, n);
    }
    if (pipe) {
        const int status = pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return outcome;
}

TEST(Zeqpower, TheHostTellsEveryWindowAndReportsARefusedSuspend) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zeqpower-" + std::to_string(getpid()));
    SetMachineRoot(root);
    HostProcess host(root);
    ASSERT_TRUE(host.Running());
    PeerProcess program({"window", "ZeqPeerWindow", "Program"});
    PeerProcess service({"window", "ZeqPeerWindow", "Service", "service", "deny-suspend"});
    ASSERT_NE(program.Window(), nullptr);
    ASSERT_NE(service.Window(), nullptr);
    const std::string machine = "--root " + root.string() + " ";

    // The service's window is the host's to reach: its refusal counts.
    Outcome query = Zeqpower(machine + "query-suspend");
    EXPECT_EQ(query.status, 1) << query.output;
    EXPECT_EQ(query.output, "query-suspend: refused by 1 window\n");
    EXPECT_EQ(program.Line(), "power 0");
    EXPECT_EQ(program.Line(), "power 2");
    EXPECT_EQ(service.Line(), "power 0");
    EXPECT_EQ(service.Line(), "power 2");

    const Outcome resume = Zeqpower(machine + "resume");
    EXPECT_EQ(resume.status, 0) << resume.output;
    EXPECT_EQ(program.Line(), "power 7");
    EXPECT_EQ(service.Line(), "power 7");
    const Outcome end = Zeqpower(machine + "end-session");
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_EQ(program.Line(), "queryendsession");
    EXPECT_EQ(program.Line(), "endsession 1");

    EXPECT_EQ(Zeqpower(machine + "hibernate").status, 2);
    if (const auto user = zeq::test::TestUser()) {
        ::chmod(root.c_str(), 0755);
        const std::string as = "setpriv --reuid=" + std::to_string(user->first) + " --regid=" +
                               std::to_string(user->second) + " --clear-groups ";
        const Outcome refused = Zeqpower(machine + "suspend", as);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.output.find("access denied"), std::string::npos) << refused.output;
    }
    host.Stop();
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zeq::syshost::test
