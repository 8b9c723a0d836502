// The machine's adapter on the USB bus: the PnP manager starts the driver its hardware ID selects,
// and an adapter that leaves the bus and comes back on its link (a restart after a flash update)
// is surprise-removed and then added again, so that its driver starts on it anew.
#include "platform/syshost/adapter.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/pnpmgr.h"
#include "platform/kernel/tests/machine_fixture.h"
#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/usbwire.h"

namespace zeq::syshost {
namespace {

using usb::WireMessage;
using usb::WireType;

constexpr GUID kBluetoothClass = {0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};

// The far end of one simulated adapter's link: answers the attach with the adapter's arrival and
// sends removals and arrivals when the test says.
class FakeRadio {
public:
    explicit FakeRadio(const std::string& path) : m_path(path) {
        m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_listen, 1), 0);
        m_server = std::thread([this] { Serve(); });
    }
    ~FakeRadio() {
        shutdown(m_listen, SHUT_RDWR);
        if (m_link >= 0) {
            shutdown(m_link, SHUT_RDWR);
        }
        m_server.join();
        close(m_listen);
        if (m_link >= 0) {
            close(m_link);
        }
    }
    void Send(WireType type, bool loaderMode = false) {
        WireMessage m;
        m.type = type;
        if (type == WireType::kArrival) {
            m.data = usb::DeviceDescriptor(loaderMode);
            m.config = usb::ConfigurationDescriptor(loaderMode);
        }
        std::vector<uint8_t> frame;
        usb::EncodeWireMessage(m, frame);
        std::lock_guard<std::mutex> hold(m_writeLock);
        EXPECT_EQ(write(m_link, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

private:
    // Answers the attach in loader mode; everything else the host sends is left unanswered.
    void Serve() {
        m_link = accept(m_listen, nullptr, nullptr);
        if (m_link < 0) {
            return;
        }
        usb::WireFrameReader reader;
        uint8_t buffer[4096];
        for (ssize_t n; (n = read(m_link, buffer, sizeof buffer)) > 0;) {
            reader.Feed({buffer, static_cast<size_t>(n)});
            while (auto body = reader.Next()) {
                const auto m = usb::DecodeWireMessage(*body);
                if (m && m->type == WireType::kAttach) {
                    Send(WireType::kArrival, true);
                }
            }
        }
    }

    std::string m_path;
    int m_listen = -1;
    std::atomic<int> m_link{-1};
    std::mutex m_writeLock;
    std::thread m_server;
};

// A function driver of the adapter that records the PnP requests it is sent.
struct Recorded {
    std::mutex lock;
    std::vector<UCHAR> minors;
    int adds = 0;

    size_t Count(UCHAR minor) {
        std::lock_guard<std::mutex> hold(lock);
        return std::count(minors.begin(), minors.end(), minor);
    }
};
Recorded g_recorded;

struct Extension {
    PDEVICE_OBJECT lower;
};

NTSTATUS RecordingAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (NT_SUCCESS(status)) {
        static_cast<Extension*>(device->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(device, pdo);
        device->Flags &= ~DO_DEVICE_INITIALIZING;
        std::lock_guard<std::mutex> hold(g_recorded.lock);
        ++g_recorded.adds;
    }
    return status;
}

NTSTATUS RecordingPnp(PDEVICE_OBJECT device, PIRP irp) {
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    {
        std::lock_guard<std::mutex> hold(g_recorded.lock);
        g_recorded.minors.push_back(minor);
    }
    PDEVICE_OBJECT lower = static_cast<Extension*>(device->DeviceExtension)->lower;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(lower, irp);  // the bus completes PnP requests at once
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(device);
    }
    return status;
}

VOID RecordingUnload(PDRIVER_OBJECT) {}

NTSTATUS RecordingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverUnload = RecordingUnload;
    driver->DriverExtension->AddDevice = RecordingAddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = RecordingPnp;
    return STATUS_SUCCESS;
}

class AdapterHostTest : public MachineTest {
protected:
    AdapterHostTest() {
        g_recorded.minors.clear();
        g_recorded.adds = 0;
        EXPECT_EQ(StartDriver(RecordingEntry, u"adaptertest", u"", &driver), STATUS_SUCCESS);
        EXPECT_EQ(PnpInstallDriver(kBluetoothClass, u"USB\\VID_FFFF&PID_0001", u"adaptertest", u""), STATUS_SUCCESS);
    }
    std::string SocketPath() const { return (root / "radio.sock").string(); }

    template <class Condition>
    static bool Eventually(Condition condition) {
        for (int i = 0; i < 1000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }
};

TEST_F(AdapterHostTest, AnAdapterThatComesBackIsStartedAgain) {
    FakeRadio radio(SocketPath());
    AdapterHost host;
    std::string error;
    ASSERT_TRUE(host.Start("sim:" + SocketPath(), &error)) << error;
    EXPECT_EQ(g_recorded.Count(IRP_MN_START_DEVICE), 1u);

    radio.Send(WireType::kRemoved);
    radio.Send(WireType::kArrival);
    ASSERT_TRUE(Eventually([] { return g_recorded.Count(IRP_MN_START_DEVICE) == 2; }));
    EXPECT_EQ(g_recorded.Count(IRP_MN_SURPRISE_REMOVAL), 1u);
    EXPECT_EQ(g_recorded.Count(IRP_MN_REMOVE_DEVICE), 1u);
    EXPECT_EQ(g_recorded.adds, 2);

    // An arrival without a removal before it changes nothing; the stop removes the new stack.
    radio.Send(WireType::kArrival);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.Stop();
    EXPECT_EQ(g_recorded.adds, 2);
    EXPECT_EQ(g_recorded.Count(IRP_MN_REMOVE_DEVICE), 2u);
    EXPECT_EQ(g_recorded.Count(IRP_MN_QUERY_REMOVE_DEVICE), 1u);
}

TEST_F(AdapterHostTest, AStopWhileTheAdapterIsAwayRemovesNothingTwice) {
    FakeRadio radio(SocketPath());
    AdapterHost host;
    std::string error;
    ASSERT_TRUE(host.Start("sim:" + SocketPath(), &error)) << error;
    radio.Send(WireType::kRemoved);
    ASSERT_TRUE(Eventually([] { return g_recorded.Count(IRP_MN_REMOVE_DEVICE) == 1; }));
    host.Stop();
    EXPECT_EQ(g_recorded.Count(IRP_MN_REMOVE_DEVICE), 1u);
    EXPECT_EQ(g_recorded.Count(IRP_MN_QUERY_REMOVE_DEVICE), 0u);
}

}  // namespace
}  // namespace zeq::syshost
