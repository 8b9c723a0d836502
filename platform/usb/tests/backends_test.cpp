// The adapter backends behind the bus, each against its independent far end: the H4 bridge
// against btvirt, the simulated adapter's wire against vradio's server. Every HCI packet of the
// runs is captured and read back by tshark.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "drivers/stack/hm/maker_ids.h"
#include "platform/base/byteorder.h"
#include "platform/kernel/tests/machine_fixture.h"
#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/backends.h"
#include "platform/usb/tests/btvirt.h"
#include "platform/usb/tests/capture_check.h"
#include "platform/usb/tests/peers.h"
#include "platform/usb/tests/hci_over_usb.h"
#include "platform/usb/tests/urb_client.h"
#include "platform/usb/usbbus.h"
#include "sim/radio/block_firmware.h"

namespace zeq::usb {
namespace {

using namespace test;  // the commands of the peers
using test::EventStatus;
using test::HciOverUsb;


class BackendTest : public MachineTest {
protected:
    ~BackendTest() override {
        for (PDEVICE_OBJECT pdo : devices) {
            DeleteUsbDevice(pdo);
        }
    }
    PDEVICE_OBJECT Plug(const std::string& spec) {
        std::string error;
        std::unique_ptr<UsbBackend> backend = MakeBackend(spec, &error);
        EXPECT_NE(backend, nullptr) << error;
        if (!capture) {
            capture = BtsnoopCapture::Create(CapturePath(), &error);
        }
        UsbDeviceSettings settings;
        settings.capture = capture;
        PDEVICE_OBJECT pdo = backend ? CreateUsbDevice(std::move(backend), settings, &error) : nullptr;
        EXPECT_NE(pdo, nullptr) << error;
        if (pdo != nullptr) {
            devices.push_back(pdo);
        }
        return pdo;
    }
    std::string CapturePath() const { return (root / "hci.btsnoop").string(); }
    void ExpectCleanCapture(int atLeast) {
        for (PDEVICE_OBJECT pdo : devices) {
            DeleteUsbDevice(pdo);
        }
        devices.clear();
        capture.reset();
        const test::CaptureReading r = test::ReadCapture(CapturePath());
        ASSERT_TRUE(r.ran) << r.text;
        EXPECT_GE(r.frames, atLeast) << r.text;
        EXPECT_EQ(r.malformed, 0) << r.text;
    }

    // Reset, local version and address: the address read.
    std::vector<uint8_t> BringUp(HciOverUsb& hci) {
        EXPECT_TRUE(hci.Configured());
        auto reset = hci.Command(kReset, {});
        EXPECT_TRUE(reset && EventStatus(*reset) == 0);
        auto version = hci.Command(kReadLocalVersion, {});
        EXPECT_TRUE(version && EventStatus(*version) == 0 && version->size() == 14);
        auto address = hci.Command(kReadBdAddr, {});
        EXPECT_TRUE(address && EventStatus(*address) == 0 && address->size() == 12);
        return address && address->size() == 12 ? std::vector<uint8_t>(address->begin() + 6, address->end())
                                                 : std::vector<uint8_t>{};
    }

    // A far end of a socket link listening at the path: its socket, or -1.
    static int ListenOn(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    std::vector<PDEVICE_OBJECT> devices;
    std::shared_ptr<BtsnoopCapture> capture;
};

TEST_F(BackendTest, H4BridgeMovesCommandsEventsAndAclThroughBtvirt) {
    test::Btvirt btvirt;
    if (!btvirt.Running()) {
        GTEST_SKIP() << "btvirt not run: " << btvirt.Why();
    }
    if (!test::ShimsLibrary().empty()) {
        EXPECT_TRUE(btvirt.HasShims()) << "btvirt runs without the build's shims";
    }
    PDEVICE_OBJECT a = Plug("h4:" + btvirt.BredrSocket());
    PDEVICE_OBJECT b = Plug("h4:" + btvirt.BredrSocket());
    ASSERT_TRUE(a && b);
    HciOverUsb hciA(a);
    HciOverUsb hciB(b);
    BringUp(hciA);
    const std::vector<uint8_t> addressB = BringUp(hciB);
    ASSERT_EQ(addressB.size(), 6u);
    ASSERT_TRUE(hciB.Command(kWriteScanEnable, {0x02}));

    auto status = hciA.Command(kCreateConnection, test::CreateConnectionParams(addressB));
    ASSERT_TRUE(status && EventStatus(*status) == 0);
    auto request = hciB.WaitEvent(kConnectionRequest);
    ASSERT_TRUE(request);
    ASSERT_TRUE(hciB.Command(kAcceptConnection, test::AcceptParams(*request)));
    auto doneA = hciA.WaitEvent(kConnectionComplete);
    auto doneB = hciB.WaitEvent(kConnectionComplete);
    ASSERT_TRUE(doneA && doneB);
    ASSERT_EQ((*doneA)[2], 0);
    const uint16_t handleA = ReadLe16(&(*doneA)[3]);
    const uint16_t handleB = ReadLe16(&(*doneB)[3]);

    // An L2CAP frame on the signalling channel: 4 bytes of header, an echo request.
    std::vector<uint8_t> acl = {0, 0, 12, 0, 8, 0, 0x01, 0x00, 0x08, 0x01, 0x04, 0x00, 'p', 'i', 'n', 'g'};
    WriteLe16(&acl[0], static_cast<uint16_t>(handleA | 0x2000));
    ASSERT_EQ(hciA.SendAcl(acl), STATUS_SUCCESS);
    auto received = hciB.ReceiveAcl();
    ASSERT_TRUE(received);
    ASSERT_EQ(received->size(), acl.size());
    EXPECT_EQ(ReadLe16(received->data()) & 0x0FFF, handleB);
    EXPECT_TRUE(std::equal(acl.begin() + 4, acl.end(), received->begin() + 4));
    ExpectCleanCapture(12);
}

// btvirt ends an inquiry that ran its full length from the timer of that length, which removes the
// timer of the inquiry's result rounds. When both expired while btvirt had no processor, one wait
// of its main loop gave both, and btvirt without its shims then ran the removed round timer and
// crashed. Each round stalls btvirt across the end of an inquiry and waits for the inquiry's end.
TEST(BtvirtShims, BtvirtLivesThroughInquiriesThatEndWhileItWaitsForAProcessor) {
    test::Btvirt btvirt;
    if (!btvirt.Running()) {
        GTEST_SKIP() << "btvirt not run: " << btvirt.Why();
    }
    // Inquiry: the general access code, one length unit (1.28 s), no limit on the responses.
    const uint8_t inquiry[] = {0x01, 0x01, 0x04, 0x05, 0x33, 0x8b, 0x9e, 0x01, 0x00};
    const std::string complete = {0x04, 0x01, 0x01, 0x00};  // Inquiry Complete, success
    for (const int stallAfterMs : {1220, 1240, 1260}) {
        SCOPED_TRACE("stalled " + std::to_string(stallAfterMs) + " ms into the inquiry");
        const int controller = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        btvirt.BredrSocket().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(connect(controller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(write(controller, inquiry, sizeof inquiry), static_cast<ssize_t>(sizeof inquiry));
        std::this_thread::sleep_for(std::chrono::milliseconds(stallAfterMs));
        btvirt.Stall(std::chrono::milliseconds(300));  // the length expires, then a round
        std::string events;
        char buffer[512];
        for (pollfd readable{controller, POLLIN, 0};
             events.find(complete) == std::string::npos && poll(&readable, 1, 10000) == 1;) {
            const ssize_t length = read(controller, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            events.append(buffer, static_cast<size_t>(length));
        }
        close(controller);
        EXPECT_NE(events.find(complete), std::string::npos) << "no Inquiry Complete";
        ASSERT_TRUE(btvirt.Alive()) << "btvirt ended";
    }
}

TEST_F(BackendTest, H4BridgeLosesTheDeviceWhenTheControllerGoes) {
    test::Btvirt btvirt;
    if (!btvirt.Running()) {
        GTEST_SKIP() << "btvirt not run: " << btvirt.Why();
    }
    std::atomic<int> removals{0};
    std::string error;
    UsbDeviceSettings settings;
    settings.onRemoved = [&removals](Removal cause) {
        EXPECT_EQ(cause, Removal::kLinkLost);
        ++removals;
    };
    PDEVICE_OBJECT pdo = CreateUsbDevice(MakeH4Backend(btvirt.BredrSocket()), settings, &error);
    ASSERT_NE(pdo, nullptr) << error;
    devices.push_back(pdo);
    HciOverUsb hci(pdo);
    BringUp(hci);
    btvirt.Stop();
    for (int i = 0; i < 500 && removals == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(UsbDeviceGone(pdo));
}

TEST_F(BackendTest, SimulatedAdapterOverVradiosWire) {
    const std::string socket = (root / "vradio.sock").string();
    usb::test::VradioRunning vradio(socket);
    ASSERT_TRUE(vradio.Listening()) << vradio.Error();
    PDEVICE_OBJECT pdo = Plug("sim:" + socket + ",addr=00:11:22:33:44:55,name=Bus");
    ASSERT_NE(pdo, nullptr);
    {
        HciOverUsb hci(pdo);
        EXPECT_EQ(BringUp(hci), (std::vector<uint8_t>{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
    }
    ExpectCleanCapture(6);
}

// The older adapter over vradio's wire, through the bus, as its driver drives it in mode 1: the
// firmware file in 777-byte chunks on the loader configuration's write pipe (a zero-length
// write after the short last one), the vendor request, and the port cycle, after which the
// adapter comes back on its link as the USB HCI adapter with the same address.
TEST_F(BackendTest, OlderAdapterTakesItsFileAndComesBackAfterThePortCycle) {
    const std::string socket = (root / "vradio.sock").string();
    usb::test::VradioRunning vradio(socket);
    ASSERT_TRUE(vradio.Listening()) << vradio.Error();
    // The device outlives this body (the fixture removes it, after vradio here has gone): its
    // callbacks hold the counts they write.
    auto removals = std::make_shared<std::atomic<int>>(0);
    auto arrivals = std::make_shared<std::atomic<int>>(0);
    UsbDeviceSettings settings;
    settings.onRemoved = [removals](Removal) { ++*removals; };
    settings.onArrival = [arrivals] { ++*arrivals; };
    std::string error;
    PDEVICE_OBJECT pdo =
        CreateUsbDevice(MakeBackend("sim:" + socket + ",addr=00:11:22:33:44:66,kind=block", &error), settings, &error);
    ASSERT_NE(pdo, nullptr) << error;
    devices.push_back(pdo);
    EXPECT_EQ(UsbDeviceNodeSpec(pdo, GUID{}).hardwareIds[1], u"USB\\VID_FFFF&PID_0002");

    std::vector<uint8_t> config(32);
    test::UrbBuffer get = test::DescriptorUrb(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, config.data(), 32);
    ASSERT_EQ(test::SendUrb(pdo, get.Urb()), STATUS_SUCCESS);
    test::UrbBuffer select = test::SelectConfigurationUrb(config);
    ASSERT_EQ(test::SendUrb(pdo, select.Urb()), STATUS_SUCCESS);
    const PUSBD_INTERFACE_INFORMATION pipes = test::Interfaces(select.Urb()).at(0);
    ASSERT_EQ(pipes->NumberOfPipes, 2u);
    ASSERT_EQ(pipes->Pipes[0].EndpointAddress, kEpBlockOut);
    std::vector<uint8_t> file = radio::BuildBlockFirmware();
    for (size_t at = 0; at < file.size(); at += 777) {
        const ULONG n = static_cast<ULONG>(std::min<size_t>(777, file.size() - at));
        test::UrbBuffer chunk = test::BulkUrb(pipes->Pipes[0].PipeHandle, file.data() + at, n, 0);
        ASSERT_EQ(test::SendUrb(pdo, chunk.Urb()), STATUS_SUCCESS);
        if (n < 777) {
            test::UrbBuffer end = test::BulkUrb(pipes->Pipes[0].PipeHandle, nullptr, 0, 0);
            ASSERT_EQ(test::SendUrb(pdo, end.Urb()), STATUS_SUCCESS);
        }
    }
    test::UrbBuffer vendor = test::VendorUrb(0x40, 0x057C, nullptr, 0, 0);
    ASSERT_EQ(test::SendUrb(pdo, vendor.Urb()), STATUS_SUCCESS);
    ASSERT_EQ(test::CyclePort(pdo), STATUS_SUCCESS);
    for (int i = 0; i < 6000 && *arrivals == 0; ++i) {  // a generous bound for a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(*removals, 1);
    ASSERT_EQ(*arrivals, 1);
    PDEVICE_OBJECT again = RecreateUsbDevice(pdo, &error);
    ASSERT_NE(again, nullptr) << error;
    devices.back() = again;
    EXPECT_EQ(UsbDeviceNodeSpec(again, GUID{}).hardwareIds[1], u"USB\\VID_FFFF&PID_0001");
    HciOverUsb hci(again);
    EXPECT_EQ(BringUp(hci), (std::vector<uint8_t>{0x66, 0x44, 0x33, 0x22, 0x11, 0x00}));
}

// Each run of a machine's host (and of vradio) finds its adapter at the same address, of the
// maker's OUI, so that link keys of one run match on the next.
TEST_F(BackendTest, AMachinesSimulatedAdapterKeepsItsAddressFromRunToRun) {
    const std::string socket = (root / "vradio.sock").string();
    const auto addressOfARun = [&](const std::string& machine) {
        usb::test::VradioRunning vradio(socket);
        EXPECT_TRUE(vradio.Listening()) << vradio.Error();
        BackendSettings settings;
        settings.machine = machine;
        std::string error;
        PDEVICE_OBJECT pdo = CreateUsbDevice(MakeBackend("sim:" + socket + ",name=Desk", &error, settings), {}, &error);
        EXPECT_NE(pdo, nullptr) << error;
        if (pdo == nullptr) {
            return std::vector<uint8_t>{};
        }
        std::vector<uint8_t> address;
        {
            HciOverUsb hci(pdo);
            address = BringUp(hci);
        }
        DeleteUsbDevice(pdo);
        return address;
    };
    const std::vector<uint8_t> first = addressOfARun("5e1f");
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(addressOfARun("5e1f"), first);
    EXPECT_NE(addressOfARun("77aa"), first);
    EXPECT_EQ(uint32_t(first[5] << 16 | first[4] << 8 | first[3]), HM_MAKER_OUI);
}

TEST_F(BackendTest, UnknownSpecificationsAreRefused) {
    for (const char* spec : {"usb:FFFF:0001", "tcp:1.2.3.4", "sim:", "sim:,name=A", "h4", "sim:/r.sock,name=A,foo=1"}) {
        std::string error;
        EXPECT_EQ(MakeBackend(spec, &error), nullptr) << spec;
        EXPECT_FALSE(error.empty()) << spec;
    }
    std::string error;
    ParseBackendSpec("sim:/r.sock,name=A,foo=1", &error);
    EXPECT_TRUE(error.starts_with("unknown adapter option 'foo' (valid: addr, ")) << error;
}

// A far end that takes the link and then nothing of what is sent is let go after the wait: the
// device leaves the bus with its link lost, and no writer waits for ever.
TEST_F(BackendTest, AFarEndThatTakesNothingIsLetGo) {
    struct Port final : UsbBackendPort {
        void OnComplete(uint32_t, UsbStatus, std::span<const uint8_t>) override {}
        void OnIsoComplete(uint32_t, UsbStatus, std::span<const IsoPacketResult>, std::span<const uint8_t>) override {}
        void OnRemoved(Removal cause) override { lost += cause == Removal::kLinkLost ? 1 : 100; }
        void OnArrival() override {}
        std::atomic<int> lost{0};
    } port;
    const std::string path = (root / "deaf.sock").string();
    const int deaf = ListenOn(path);  // takes the connection into its backlog, reads nothing
    ASSERT_GE(deaf, 0);
    BackendSettings settings;
    settings.wait.limit = std::chrono::milliseconds(200);
    std::unique_ptr<UsbBackend> backend = MakeH4Backend(path, settings);
    std::string error;
    ASSERT_TRUE(backend->Open(&port, &error)) << error;
    std::vector<uint8_t> acl(4 + 60000);
    WriteLe16(&acl[2], 60000);
    for (uint32_t id = 1; id < 200 && port.lost == 0; ++id) {
        backend->Out(id, kEpAclOut, acl);
    }
    for (int i = 0; i < 500 && port.lost == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(port.lost, 1);
    backend->Close();
    close(deaf);
}

// A controller that never waits for its host (btvirt drops what its socket cannot take at once)
// loses nothing while the bus is slow: the bridge reads on while a completion is held up, and
// hands out every packet in order once the bus takes them again.
TEST_F(BackendTest, TheBridgeReadsOnWhileTheBusHoldsACompletion) {
    constexpr uint32_t kPackets = 300;
    constexpr size_t kPayload = 196;
    struct Port final : UsbBackendPort {
        void OnComplete(uint32_t, UsbStatus status, std::span<const uint8_t> data) override {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return released; });
            if (status == UsbStatus::kSuccess && data.size() == 4 + kPayload) {
                numbers.push_back(ReadLe32(&data[4]));
            }
            changed.notify_all();
        }
        void OnIsoComplete(uint32_t, UsbStatus, std::span<const IsoPacketResult>, std::span<const uint8_t>) override {}
        void OnRemoved(Removal) override {}
        void OnArrival() override {}
        std::mutex lock;
        std::condition_variable changed;
        bool released = false;  // the bus takes completions again
        std::vector<uint32_t> numbers;
    } port;
    const std::string path = (root / "controller.sock").string();
    const int listener = ListenOn(path);
    ASSERT_GE(listener, 0);
    std::unique_ptr<UsbBackend> backend = MakeH4Backend(path, BackendSettings{});
    std::string error;
    ASSERT_TRUE(backend->Open(&port, &error)) << error;
    const int controller = accept(listener, nullptr, nullptr);
    ASSERT_GE(controller, 0);
    // A small send buffer: a few packets fill it when nobody reads.
    const int sendBuffer = 4096;
    setsockopt(controller, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const timeval limit{60, 0};
    setsockopt(controller, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (uint32_t id = 1; id <= kPackets; ++id) {
        backend->In(id, kEpAclIn, 1024);
    }
    uint32_t written = 0;
    for (uint32_t n = 0; n < kPackets; ++n) {
        std::vector<uint8_t> packet(1 + 4 + kPayload);
        packet[0] = 0x02;  // H4 ACL
        WriteLe16(&packet[3], kPayload);
        WriteLe32(&packet[5], n);
        if (send(controller, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
            break;
        }
        ++written;
    }
    EXPECT_EQ(written, kPackets) << "the bridge stopped reading while the bus held a completion";
    std::unique_lock<std::mutex> hold(port.lock);
    port.released = true;
    port.changed.notify_all();
    EXPECT_TRUE(port.changed.wait_for(hold, std::chrono::seconds(60), [&] { return port.numbers.size() == written; }));
    std::vector<uint32_t> expected(written);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(port.numbers, expected);
    hold.unlock();
    backend->Close();
    close(controller);
    close(listener);
}

}  // namespace
}  // namespace zeq::usb
