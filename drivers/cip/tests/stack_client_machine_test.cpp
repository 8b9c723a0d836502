// The stack-device client on a machine set up with --cip: a driver of its own
// (stackclient_testdrv) beside the stack driver on an adapter of vradio, and the CAPI controller
// (whose core watches the stack device too), finds the stack device, registers, and gets the
// confirmation of the maker's controller query it puts; when the adapter leaves the bus the
// client sees the device removed, when it comes back the device again, and when the system
// stops, the query-remove before the removal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/capi/capi2032.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/run_program.h"
#include "platform/usb/tests/peers.h"
#include "platform/win32/windows.h"

namespace zeq::os::test {
namespace {

using syshost::test::HostProcess;

constexpr const char* kObserved =
    "SYSTEM\\CurrentControlSet\\Services\\stackclient_testdrv\\Observed";

// A value the driver recorded, or -1 while it has none.
long long Observed(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kObserved, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return -1;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG read =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(value) : -1;
}

// Waits (real time, a minute at most by the clock: the stack brings its adapter up first)
// until the value reaches at least `wanted`.
bool ObservedReaches(const char* name, long long wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Observed(name) < wanted) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(StackClientMachine, FollowsTheStackDeviceAcrossTheAdaptersLeavingAndReturning) {
    std::string folder = (std::filesystem::temp_directory_path() / "stackclient-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::filesystem::path root = folder;
    const std::string socket = (root / "vradio.sock").string();
    {
        usb::test::VradioRunning radio(socket);
        ASSERT_TRUE(radio.Listening()) << radio.Error();
        const auto setup = syshost::test::RunProgram(std::string(SETUP_MACHINE) + " '" +
                                                     root.string() + "' '" + BUILD_DIR + "' --cip");
        ASSERT_EQ(setup.status, 0) << setup.text;
        SetMachineRoot(root);
        HostProcess host(root, {STACKCLIENT_TEST_DRIVER}, {"--adapter", "sim:" + socket});
        ASSERT_TRUE(host.Running()) << host.Output();

        ASSERT_TRUE(ObservedReaches("Exchanges", 1)) << host.Trace();
        EXPECT_EQ(Observed("Arrivals"), 1);
        EXPECT_EQ(Observed("RegisterStatus"), 0);
        EXPECT_GT(Observed("ApplId"), 0);
        EXPECT_EQ(Observed("Confirmation"), 0xFF81) << "MANUFACTURER_CONF";
        EXPECT_EQ(Observed("Function"), 96);
        // The controller device answers; its core offers no controller yet.
        DWORD applId = 0;
        EXPECT_EQ(CAPI_INSTALLED(), 0u);
        EXPECT_EQ(CAPI_REGISTER(1024, 2, 7, 2048, &applId), 0x1009u);

        radio.CyclePorts();
        ASSERT_TRUE(ObservedReaches("Removals", 1)) << host.Trace();
        ASSERT_TRUE(ObservedReaches("Exchanges", 2)) << host.Trace();
        EXPECT_EQ(Observed("Arrivals"), 2);
        EXPECT_EQ(Observed("Confirmation"), 0xFF81);
        EXPECT_EQ(host.Stop(), 0) << host.Output();
    }
    {
        // The system's stop removes the stack device in order: asked first, then removed. What
        // the driver saw then is read on the machine's next run.
        HostProcess again(root);
        ASSERT_TRUE(again.Running()) << again.Output();
        EXPECT_EQ(Observed("QueryRemoves"), 1);
        EXPECT_EQ(Observed("Removals"), 2);
    }
    zeq::test::RemoveMachineFolder(root);
}

}  // namespace
}  // namespace zeq::os::test
