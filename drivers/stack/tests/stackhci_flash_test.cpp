// A machine's adapter without a flash image, end to end in this process: the stack comes up on
// the adapter in loader mode and downloads the loader until it is ready, writes a flash image,
// and the adapter leaves the bus and comes back operational; the system host's adapter adds it
// again, and the stack comes up on it anew with the adapter's own address.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/stack/fw_loader.h"
#include "drivers/stack/tests/stack_on_bus.h"
#include "os/StackDevice.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"
#include "platform/base/machine.h"
#include "platform/base/trace.h"
#include "platform/syshost/adapter.h"
#include "platform/usb/tests/peers.h"

namespace zeq::stack::test {
namespace {

constexpr ULONG kProfileString = 6;
constexpr ULONG kProfileAddressAt = 50;

class StackFlashTest : public ::testing::Test {
protected:
    StackFlashTest() {
        char folder[] = "/tmp/zeq-stackflash-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        m_root = folder;
        SetMachineRoot(m_root);
        SetTraceFilter("fw,syshost,usbbus");
        SetTraceSink([this](std::string_view tag, std::string_view text) {
            std::lock_guard<std::mutex> hold(m_traceLock);
            m_trace.append(tag).append(": ").append(text).append("\n");
        });
    }
    ~StackFlashTest() override {
        SetTraceSink({});
        SetTraceFilter("");
        std::filesystem::remove_all(m_root);
    }
    std::string Trace() {
        std::lock_guard<std::mutex> hold(m_traceLock);
        return m_trace;
    }
    bool Traced(const std::string& text) { return Trace().find(text) != std::string::npos; }

    template <class Condition>
    static bool Eventually(Condition condition, int seconds = 10) {
        for (int i = 0; i < seconds * 100; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The address in the profile of the controller the stack reports (zeros in loader mode).
    static std::string ProfileAddress() {
        CCapiManager* core = CCapiManager::Instance();
        CCapiController* controller = core != nullptr ? core->Controllers().First() : nullptr;
        if (controller == nullptr || controller->IsReady() == 0) {
            return {};
        }
        UCHAR profile[kVersionStringRoom] = {};
        if (controller->ReadVersionBytes(kProfileString, profile) < kProfileAddressAt + 6) {
            return {};
        }
        char text[18];
        const UCHAR* a = profile + kProfileAddressAt;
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
        for (ULONG i = 0; i < count; ++i) {
            buffer[20 + i] = static_cast<UCHAR>(i * 7);
        }
        WriteLe32(buffer, kFwImageMagic);
        WriteLe32(buffer + 8, kFwFlashBase);
        WriteLe32(buffer + 12, kFwFlashBase);
        WriteLe32(buffer + 16, count);
        ULONG sum = 0;
        for (ULONG i = 8; i < count + 20; ++i) {
            sum += buffer[i];
        }
        WriteLe32(buffer + 4, sum);
        return Fw_StartFlashUpdate(
            [](ULONG done, ULONG_PTR user) { reinterpret_cast<std::atomic<ULONG>*>(user)->store(done); },
            reinterpret_cast<ULONG_PTR>(result));
    }

    std::filesystem::path m_root;
    std::mutex m_traceLock;
    std::string m_trace;
};

TEST_F(StackFlashTest, AfterAFlashUpdateTheAdapterComesBackAndTheStackStartsOnItAgain) {
    const std::string socket = (m_root / "vradio.sock").string();
    usb::test::VradioRunning radio(socket);
    ASSERT_TRUE(radio.Listening()) << radio.Error();
    ASSERT_TRUE(StackOnBus::LoadDriver());
    syshost::AdapterHost host;
    std::string error;
    ASSERT_TRUE(host.Start("sim:" + socket + ",addr=00:1b:dc:00:0f:1a,flash=empty", &error)) << error;
    ASSERT_TRUE(Eventually([this] { return Traced("loader state 7 -> 8"); })) << Trace();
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
