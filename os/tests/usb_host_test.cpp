// A system host with its adapter on btvirt (syshost --adapter h4:...): the PnP manager starts the
// adapter's driver on the USB bus, whose transport brings the controller up, and the machine's
// btsnoop capture holds every command and event, in a file only its owner reads. When btvirt
// goes, the device is surprise-removed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/tests/test_folder.h"
#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/usb/tests/btvirt.h"
#include "platform/usb/tests/capture_check.h"

namespace zeq::os::test {
namespace {

using syshost::test::HostProcess;

TEST(UsbHostTest, AdapterOnBtvirtIsStartedByItsDriverAndCaptured) {
    usb::test::Btvirt btvirt;
    if (!btvirt.Running()) {
        GTEST_SKIP() << "btvirt not run: " << btvirt.Why();
    }
    const TestFolder folder("usbhost");
    const std::filesystem::path& root = folder.Path();
    ASSERT_TRUE(folder.MakePrivateFile("trace.txt"));
    SetMachineRoot(root);
    MachineSettings settings = DefaultMachineSettings();
    settings.btsnoopCapture = true;
    ASSERT_TRUE(SaveMachineSettings(settings));
    const std::string capture = (root / "log" / "hci.btsnoop").string();

    HostProcess host(root, {}, {"--adapter", "h4:" + btvirt.BredrSocket()});
    ASSERT_TRUE(host.Running()) << host.Trace();
    // Three commands, each answered by its Command Complete.
    usb::test::CaptureReading r;
    HostProcess::WaitFor([&] {
        r = usb::test::ReadCapture(capture);
        return r.frames >= 6;
    });
    // The controller goes: the device is surprise-removed and the host stops cleanly after.
    btvirt.Stop();
    EXPECT_TRUE(HostProcess::WaitFor([&] { return host.Trace().find("surprise removal") != std::string::npos; }))
        << host.Trace();
    EXPECT_EQ(host.Stop(), 0);
    r = usb::test::ReadCapture(capture);
    EXPECT_TRUE(r.ran) << r.text;
    EXPECT_EQ(r.frames, 6) << r.text;
    EXPECT_EQ(r.malformed, 0) << r.text;
    struct stat st{};
    ASSERT_EQ(stat(capture.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zeq::os::test
