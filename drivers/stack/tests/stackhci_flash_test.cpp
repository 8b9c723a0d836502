// A machine's adapter without a flash image, end to end in this process: the stack comes up on
// the adapter in loader mode and downloads the loader until it is ready, writes a flash image,
// and the adapter leaves the bus and comes back operational; the system host's adapter adds it
// again, and the stack comes up on it anew with the adapter's own address.
#include <atomic>
#include <string>

#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/powerup.h"
#include "drivers/stack/tests/flash_image.h"
#include "drivers/stack/tests/stack_machine_test.h"
#include "drivers/stack/tests/stack_on_bus.h"
#include "os/StackDevice.h"
#include "os/StackLock.h"
#include "platform/syshost/adapter.h"
#include "platform/usb/tests/peers.h"

namespace zeq::stack::test {
namespace {

constexpr ULONG kProfileString = 6;  // of the version block: the controller profile

class StackFlashTest : public StackMachineTest {
protected:
    StackFlashTest() : StackMachineTest("fw,syshost,usbbus") {}

    // The address in the profile of the controller the stack reports (zeros in loader mode).
    static std::string ProfileAddress() {
        CCapiManager* core = CCapiManager::Instance();
        CCapiController* controller = core != nullptr ? core->Controllers().First() : nullptr;
        if (controller == nullptr || controller->IsReady() == 0) {
            return {};
        }
        UCHAR profile[kVersionStringRoom] = {};
        if (controller->ReadVersionBytes(kProfileString, profile) < BT_PROFILE_ADDRESS_AT + 6) {
            return {};
        }
        char text[18];
        const UCHAR* a = profile + BT_PROFILE_ADDRESS_AT;
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[5], a[4], a[3], a[2], a[1], a[0]);
        return text;
    }

    // A valid image of count bytes in the stack's image buffer, its flash update started.
    static ULONG StartFlashUpdate(ULONG count, std::atomic<ULONG>* result) {
        CStackLockScope hold;
        PUCHAR buffer = nullptr;
        if (Fw_GetImageBuffer(&buffer) != kFwImageBufferSize) {
            return 0xFFFFFFFF;
        }
        WriteFlashImage(buffer, count);
        return Fw_StartFlashUpdate(
            [](ULONG done, ULONG_PTR user) { reinterpret_cast<std::atomic<ULONG>*>(user)->store(done); },
            reinterpret_cast<ULONG_PTR>(result));
    }
};

TEST_F(StackFlashTest, AfterAFlashUpdateTheAdapterComesBackAndTheStackStartsOnItAgain) {
    const std::string socket = Socket();
    usb::test::VradioRunning radio(socket);
    ASSERT_TRUE(radio.Listening()) << radio.Error();
    ASSERT_TRUE(StackOnBus::LoadDriver());
    syshost::AdapterHost host;
    std::string error;
    ASSERT_TRUE(host.Start("sim:" + socket + ",addr=00:1b:dc:00:0f:1a,flash=empty", &error)) << error;
    ASSERT_TRUE(Eventually([this] { return Traced("loader state 7 -> 8"); }, 10)) << Trace();
    ASSERT_TRUE(Eventually([] { return ProfileAddress() == "00:00:00:00:00:00"; })) << "loader mode";

    std::atomic<ULONG> result{0xEE};
    ASSERT_EQ(StartFlashUpdate(4096, &result), kFwOk);
    ASSERT_TRUE(Eventually([&] { return result.load() != 0xEE; })) << Trace();
    EXPECT_EQ(result.load(), kFwOk);
    ASSERT_TRUE(Eventually([this] { return Traced("adapter came back: added again"); })) << Trace();
    EXPECT_TRUE(Eventually([] { return ProfileAddress() == "00:1b:dc:00:0f:1a"; })) << Trace();
    host.Stop();
}

}  // namespace
}  // namespace zeq::stack::test
