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
#include "platform/base/tests/machine_folder.h"

namespace zeq::syshost::test {
namespace {

using ui::test::PeerProcess;

// Standard output and error together.
CommandOutcome Zeqpower(const std::string& arguments, const std::string& prefix = "") {
    return RunCommand(prefix + ZEQPOWER + " " + arguments + " 2>&1");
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
    CommandOutcome query = Zeqpower(machine + "query-suspend");
    EXPECT_EQ(query.status, 1) << query.output;
    EXPECT_EQ(query.output, "query-suspend: refused by 1 window\n");
    EXPECT_EQ(program.Line(), "power 0");
    EXPECT_EQ(program.Line(), "power 2");
    EXPECT_EQ(service.Line(), "power 0");
    EXPECT_EQ(service.Line(), "power 2");

    const CommandOutcome resume = Zeqpower(machine + "resume");
    EXPECT_EQ(resume.status, 0) << resume.output;
    EXPECT_EQ(program.Line(), "power 7");
    EXPECT_EQ(service.Line(), "power 7");
    const CommandOutcome end = Zeqpower(machine + "end-session");
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_EQ(program.Line(), "queryendsession");
    EXPECT_EQ(program.Line(), "endsession 1");

    EXPECT_EQ(Zeqpower(machine + "hibernate").status, 2);
    if (const auto user = zeq::test::TestUser()) {
        ::chmod(root.c_str(), 0755);
        const std::string as = "setpriv --reuid=" + std::to_string(user->first) + " --regid=" +
                               std::to_string(user->second) + " --clear-groups ";
        for (const char* event : {"suspend", "restart"}) {
            const CommandOutcome refused = Zeqpower(machine + event, as);
            EXPECT_EQ(refused.status, 1) << event;
            EXPECT_NE(refused.output.find("access denied"), std::string::npos) << refused.output;
        }
    }
    // A restart asks every window whether the session may end: one refusal keeps the host serving.
    {
        PeerProcess stayer({"window", "ZeqPeerWindow", "Stayer", "deny-end"});
        ASSERT_NE(stayer.Window(), nullptr);
        const CommandOutcome refused = Zeqpower(machine + "restart");
        EXPECT_EQ(refused.status, 0) << refused.output;
        EXPECT_EQ(stayer.Line(), "queryendsession");
        EXPECT_EQ(stayer.Line(), "endsession 0");
        EXPECT_EQ(program.Line(), "queryendsession");
        EXPECT_EQ(program.Line(), "endsession 0");
        EXPECT_TRUE(HostProcess::WaitFor(
            [&] { return host.Trace().find("restart refused by a window: serving on") != std::string::npos; }));
        EXPECT_EQ(host.Output().find("syshost: restarting"), std::string::npos) << host.Output();
    }
    // Otherwise the host runs again in its process.
    const CommandOutcome restart = Zeqpower(machine + "restart");
    EXPECT_EQ(restart.status, 0) << restart.output;
    EXPECT_EQ(restart.output, "restart: asked\n");
    EXPECT_EQ(program.Line(), "queryendsession");
    EXPECT_EQ(program.Line(), "endsession 1");
    EXPECT_TRUE(HostProcess::WaitFor([&] {
        const std::string said = host.Output();
        const size_t restarting = said.find("syshost: restarting the machine");
        return restarting != std::string::npos && said.find("syshost: serving", restarting) != std::string::npos;
    })) << host.Output();
    EXPECT_TRUE(host.Alive());
    host.Stop();
    zeq::test::RemoveMachineFolder(root);
}

}  // namespace
}  // namespace zeq::syshost::test
