// The stack driver as a machine runs it: scripts/setup-machine installs stackhci for the adapter,
// a system host starts it on an adapter of vradio or on a btvirt controller, and xplinfo, an
// application on the access library, reads what the controller reports. The machine's btsnoop
// capture of the bring-up must read clean in tshark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/run_program.h"
#include "platform/usb/tests/btvirt.h"
#include "platform/usb/tests/capture_check.h"
#include "platform/usb/tests/peers.h"
#include "platform/base/tests/machine_folder.h"

namespace zeq::stack::test {
namespace {

using syshost::test::HostProcess;

using Output = syshost::test::ProgramOutput;

class StackHostTest : public ::testing::Test {
protected:
    // The machine lives in a folder only this test's account can read: its capture holds
    // whatever the stack exchanged with the controller.
    StackHostTest() {
        std::string folder = (std::filesystem::temp_directory_path() / "stackhci-XXXXXX").string();
        EXPECT_NE(mkdtemp(folder.data()), nullptr) << folder;
        m_root = folder;
    }
    ~StackHostTest() override { zeq::test::RemoveMachineFolder(m_root); }

    // The machine as the demo sets it up, with btsnoop capture and the extra arguments.
    void SetUpMachine(const std::string& arguments = "") {
        const Output out = syshost::test::RunProgram(std::string(SETUP_MACHINE) + " '" + m_root.string() + "' '" + BUILD_DIR +
                                      "' --btsnoop " + arguments);
        EXPECT_EQ(out.status, 0) << out.text;
    }
    Output Xplinfo(int waitSeconds = 20) const {
        return syshost::test::RunProgram(std::string(XPLINFO) + " --root '" + m_root.string() + "' --wait " + std::to_string(waitSeconds));
    }
    std::string Capture() const { return (m_root / "log" / "hci.btsnoop").string(); }
    std::string RadioSocket() const { return (m_root / "vradio.sock").string(); }

    static void ExpectCleanCapture(const std::string& path) {
        const usb::test::CaptureReading r = usb::test::ReadCapture(path);
        EXPECT_TRUE(r.ran) << r.text;
        EXPECT_GT(r.frames, 6) << r.text;
        EXPECT_EQ(r.malformed, 0) << r.text;
        EXPECT_NE(r.text.find("bthci_cmd"), std::string::npos) << r.text;
        EXPECT_NE(r.text.find("bthci_evt"), std::string::npos) << r.text;
    }

    // A machine on a new btvirt controller, set up with the arguments, asked by xplinfo, stopped.
    struct BtvirtRun {
        std::string why;  // not empty when btvirt could not run
        Output info;
        int hostExit = -1;
        std::string trace;
        std::string output;  // the host's standard output and error
    };
    BtvirtRun RunOnBtvirt(const std::string& setupArguments, int waitSeconds) {
        BtvirtRun run;
        usb::test::Btvirt btvirt;
        if (!btvirt.Running()) {
            run.why = "btvirt not run: " + btvirt.Why();
            return run;
        }
        SetUpMachine(setupArguments);
        HostProcess host(m_root, {}, {"--adapter", "h4:" + btvirt.BredrSocket()});
        EXPECT_TRUE(host.Running()) << host.Trace();
        run.info = Xplinfo(waitSeconds);
        run.hostExit = host.Stop();
        run.trace = host.Trace();
        run.output = host.Output();
        return run;
    }

    std::filesystem::path m_root;
};

TEST_F(StackHostTest, TheStackComesUpOnAnAdapterOfVradio) {
    usb::test::VradioRunning radio(RadioSocket());
    ASSERT_TRUE(radio.Listening()) << radio.Error();
    SetUpMachine();
    HostProcess host(m_root, {}, {"--adapter", "sim:" + RadioSocket() + ",addr=00:1b:dc:0f:42:07,name=Desk"});
    ASSERT_TRUE(host.Running()) << host.Trace();

    const Output info = Xplinfo();
    EXPECT_EQ(info.status, 0) << info.text << host.Trace();
    EXPECT_NE(info.text.find("Bluetooth address 00:1B:DC:0F:42:07"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("1 controller(s), 1 B channel(s), options 0x0000061E"), std::string::npos) << info.text;
    // The driver version 01.00.65 read as the CAPI core reads a version text.
    EXPECT_NE(info.text.find("manufacturer 0.65"), std::string::npos) << info.text;
    // The device started: the stack answered the interface add with success.
    EXPECT_NE(host.Trace().find("PnP add 0x00000000"), std::string::npos) << host.Trace();
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
    ExpectCleanCapture(Capture());
}

TEST_F(StackHostTest, OnBtvirtTheStackComesUpWithItsManufacturerAcceptedByTheParameter) {
    const BtvirtRun run = RunOnBtvirt(BTVIRT_PARAMETER, 20);
    if (!run.why.empty()) {
        GTEST_SKIP() << run.why;
    }
    EXPECT_EQ(run.info.status, 0) << run.info.text << run.trace;
    EXPECT_NE(run.info.text.find("controller maker  0x05F1"), std::string::npos) << run.info.text;
    EXPECT_NE(run.trace.find("PnP add 0x00000000"), std::string::npos) << run.trace;
    EXPECT_EQ(run.hostExit, 0) << run.trace;
    ExpectCleanCapture(Capture());
}

// Without the parameter btvirt's manufacturer is not the maker's: the add is refused, no
// controller answers, and the host says why and which parameter accepts it.
TEST_F(StackHostTest, OnBtvirtWithoutTheParameterNoControllerComesUp) {
    const BtvirtRun run = RunOnBtvirt("", 3);
    if (!run.why.empty()) {
        GTEST_SKIP() << run.why;
    }
    EXPECT_NE(run.info.status, 0) << run.info.text;
    EXPECT_NE(run.trace.find("PnP add 0xC0000001"), std::string::npos) << run.trace;
    EXPECT_NE(run.output.find("reports manufacturer 0x05F1, which the stack does not accept"),
              std::string::npos) << run.output;
    EXPECT_NE(run.output.find("--parameter ManufacturerId=0x05F1"), std::string::npos) << run.output;
    EXPECT_EQ(run.hostExit, 0) << run.trace;
}

}  // namespace
}  // namespace zeq::stack::test
