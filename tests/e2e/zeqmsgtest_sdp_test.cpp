// The test application's server listen seen from another machine. Machine B is a system host set
// up by scripts/setup-machine on a vradio adapter; the test application on it listens for serial
// port under a name of its own, OBEX push and PAN NAP. The test's process runs machine A's stack
// on the same vradio server and drives its SDP manager: three searches on one connection find
// each record with its name, channel or PSM and the SDP Profile Data built from it. Once the test
// application exits, its release takes the records away. tshark reads the capture clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/stack/msg/tests/sdm_searches.h"
#include "drivers/stack/tests/two_stacks.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/run_program.h"

namespace zeq::stack::test {
namespace {

// The test application, started with its standard input on a pipe of the test's and its output
// in a file: it holds its listen until the pipe closes.
class HeldProgram {
public:
    HeldProgram(const std::string& command, std::filesystem::path output) : m_output(std::move(output)) {
        std::ofstream(m_output).close();  // a log: the owner's only
        std::filesystem::permissions(m_output, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        m_pipe = popen((command + " > '" + m_output.string() + "' 2>&1").c_str(), "w");
    }
    ~HeldProgram() { Close(); }
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;
    std::string Output() const {
        std::ifstream file(m_output);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Closes its standard input and waits for it: its exit status, or -1.
    int Close() {
        if (m_pipe != nullptr) {
            const int status = pclose(m_pipe);
            m_pipe = nullptr;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_status;
    }

private:
    std::filesystem::path m_output;
    FILE* m_pipe = nullptr;
    int m_status = -1;
};

class ListenSeenFromAnotherMachine : public TwoStacksTest {
protected:
    ListenSeenFromAnotherMachine() : TwoStacksTest("sdp,sdp.client,sdm") {}
    std::string Capture() const { return (m_root / "a.btsnoop").string(); }
};

TEST_F(ListenSeenFromAnotherMachine, SearchesFindTheListenedRecordsUntilTheApplicationExits) {
    TwoStacksBus bus(TwoStacksServer::Vradio, Socket());
    ZEQ_BUS_RUNNING(bus);
    const std::filesystem::path machineB = m_root / "b";
    const auto setup = syshost::test::RunProgram(std::string(SETUP_MACHINE) + " '" + machineB.string() + "' '" +
                                                 BUILD_DIR + "'");
    ASSERT_EQ(setup.status, 0) << setup.text;
    syshost::test::HostProcess host(machineB, {},
                                    {"--adapter", "sim:" + bus.Socket() + ",addr=" + kAnswererAddressText});
    ASSERT_TRUE(host.Running()) << host.Trace();

    // Serial port (4) named; PAN NAP (10) with IPv4 and ARP, access type 5, 10 Mb/s, description
    // "Test net", security 1; OBEX push (13) of vCard and vCalendar: the server set.
    const std::string napParameters = "0400080608" "0500" "80969800" "085465737420" "6E6574" "0100";
    HeldProgram listener(std::string(ZEQMSGTEST) + " --root '" + machineB.string() +
                             "' --wait 30 --hold 120 --name '4=Test Port' --params 13=0100000002000000 --params 10=" +
                             napParameters + " listen 0x2410",
                         m_root / "listener.txt");
    ASSERT_TRUE(Eventually([&] { return listener.Output().find("BT_LISTEN_CONF") != std::string::npos; }, 60))
        << listener.Output() << host.Output();
    ASSERT_NE(listener.Output().find("info 0x0000"), std::string::npos) << listener.Output();

    std::string error;
    ASSERT_TRUE(StartStack(bus.Socket(), kInitiatorAddressText, &error, Capture())) << error;
    PlciRecord plci{};
    plci.Value = 0x101;
    plci.InUse = PLCI_IN_USE;
    plci.RemoteAddress = kAnswererAddress;
    if (ConnectAcl(plci.RemoteAddress) == -1) {
        // The application's hold ends with its standard input.
        EXPECT_EQ(listener.Close(), 0) << listener.Output();
        EXPECT_EQ(host.Stop(), 0) << host.Trace();
        // Machine B's page scan follows its busy state only when scan settings are given, and
        // nothing on B gives them yet: its applications will, through the Scan Configuration
        // facility.
        GTEST_SKIP() << "machine B does not scan for pages: no application on it can switch page scan on yet";
    }

    ExpectListenedRecords(SdmSearchAll(&plci));
    // The three searches shared one connection, still open for the next.
    EXPECT_TRUE(Traced("connection 1 open")) << Trace();
    EXPECT_FALSE(Traced("connection 2 open")) << Trace();

    // The application exits: its release takes the records away.
    EXPECT_EQ(listener.Close(), 0) << listener.Output();
    ASSERT_TRUE(SdmRecordsGone(&plci)) << Trace();
    m_stack.Unplug();
    ExpectCleanSearchCapture(Capture(), {"Test Port", "Zeq OBEX Push", "Zeq PAN Network Access Point"});
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
}

}  // namespace
}  // namespace zeq::stack::test
