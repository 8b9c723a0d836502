// The machine's adapter on the USB bus: the PnP manager starts the driver its hardware ID selects,
// and an adapter that leaves the bus and comes back on its link (a restart after a flash update)
// is surprise-removed and then added again, so that its driver starts on it anew. Every wait for
// the adapter ends in time or when interrupted, and says why in plain English; an adapter whose
// link is lost is reported on standard error and in the event log.
#include "platform/syshost/adapter.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/kernel/eventlog.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/kernel/tests/machine_fixture.h"
#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/sim_options.h"
#include "platform/usb/tests/peers.h"
#include "platform/usb/usbwire.h"

namespace zeq::syshost {
namespace {

using usb::WireMessage;
using usb::WireType;

constexpr GUID kTestBluetoothClass = {
    0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};

// A listening socket that takes connections into its backlog and never answers; with a
// backlog of 0 and one connection waiting in it, it takes none at all.
class SilentSocket {
public:
    SilentSocket(const std::string& path, bool full) {
        m_listen = Listening(path, 0);
        if (full) {
            m_waiting = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = Address(path);
            EXPECT_EQ(connect(m_waiting, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
    }
    ~SilentSocket() {
        close(m_listen);
        if (m_waiting >= 0) {
            close(m_waiting);
        }
    }
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        return address;
    }
    static int Listening(const std::string& path, int backlog) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = Address(path);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
        return fd;
    }

private:
    int m_listen = -1;
    int m_waiting = -1;
};

// The far end of one simulated adapter's link: answers the attach with the adapter's arrival and
// sends removals and arrivals when the test says.
class FakeRadio {
public:
    explicit FakeRadio(const std::string& path) : m_path(path) {
        m_listen = SilentSocket::Listening(path, 1);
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
    // The link ends as when vradio stops.
    void Hangup() { shutdown(m_link, SHUT_RDWR); }
    std::string AttachOptions() {
        std::lock_guard<std::mutex> hold(m_writeLock);
        return m_attachOptions;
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
                    {
                        std::lock_guard<std::mutex> hold(m_writeLock);
                        m_attachOptions = usb::WireText(m->data);
                    }
                    Send(WireType::kArrival, true);
                }
            }
        }
    }

    std::string m_path;
    int m_listen = -1;
    std::atomic<int> m_link{-1};
    std::mutex m_writeLock;
    std::string m_attachOptions;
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
        EXPECT_EQ(
            PnpInstallDriver(kTestBluetoothClass, u"USB\\VID_FFFF&PID_0001", u"adaptertest", u""),
            STATUS_SUCCESS);
    }
    std::string SocketPath() const { return (root / "radio.sock").string(); }
    static std::vector<eventlog::EventRecord> HostEvents() {
        std::vector<eventlog::EventRecord> all;
        eventlog::ReadEvents(eventlog::SystemLogPath(), all);
        std::erase_if(all, [](const eventlog::EventRecord& e) { return e.source != u"syshost"; });
        return all;
    }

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
    EXPECT_TRUE(HostEvents().empty()) << "a restart is no lost adapter";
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

TEST_F(AdapterHostTest, AnAdapterWhoseLinkIsLostIsReportedAndLogged) {
    FakeRadio radio(SocketPath());
    AdapterHost host;
    std::string error;
    ASSERT_TRUE(host.Start("sim:" + SocketPath(), &error)) << error;
    ::testing::internal::CaptureStderr();
    radio.Hangup();
    ASSERT_TRUE(Eventually([] { return g_recorded.Count(IRP_MN_REMOVE_DEVICE) == 1; }));
    ASSERT_TRUE(Eventually([] { return !HostEvents().empty(); }));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("syshost: adapter sim:" + SocketPath() + " went away: the link to the adapter is lost"),
              std::string::npos)
        << said;
    const std::vector<eventlog::EventRecord> events = HostEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, kEventAdapterLinkLost);
    EXPECT_EQ(events[0].eventType, eventlog::kWarning);
    EXPECT_EQ(events[0].timeWritten, GetClock().SystemTime());  // the virtual clock stands still
    ASSERT_EQ(events[0].strings.size(), 2u);
    const std::string spec = "sim:" + SocketPath();
    EXPECT_EQ(events[0].strings[0], std::u16string(spec.begin(), spec.end()));
}

// A lost link is tried again every second, as an adapter plugged in again: once its far end
// serves again, the adapter is back, its driver starts, and the host says so.
TEST_F(AdapterHostTest, AnAdapterWhoseLinkIsLostComesBackWithItsFarEnd) {
    AdapterHost host(std::chrono::milliseconds(2000));
    std::string error;
    ::testing::internal::CaptureStderr();
    {
        FakeRadio radio(SocketPath());
        ASSERT_TRUE(host.Start("sim:" + SocketPath(), &error)) << error;
        radio.Hangup();
        ASSERT_TRUE(Eventually([] { return g_recorded.Count(IRP_MN_REMOVE_DEVICE) == 1; }));
    }
    std::filesystem::remove(SocketPath());
    FakeRadio again(SocketPath());
    bool back = false;
    for (int i = 0; i < 600 && !back; ++i) {  // a generous bound: a retry a second
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        back = g_recorded.Count(IRP_MN_START_DEVICE) == 2;
    }
    host.Stop();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(back) << said;
    EXPECT_EQ(g_recorded.adds, 2);
    const std::string spec = "sim:" + SocketPath();
    EXPECT_NE(said.find("syshost: adapter " + spec + " went away: the link to the adapter is lost (its far end "
                        "stopped or failed); the host tries it again every 1 s"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("syshost: adapter " + spec + " is back: its link is made again"), std::string::npos) << said;
}

// vradio derives the adapter's address from what the host says the machine is: the same on
// every start of the machine's host, the adapter's own options after it.
TEST_F(AdapterHostTest, ASimulatedAdapterIsToldItsMachine) {
    std::string first;
    for (int run = 0; run < 2; ++run) {
        FakeRadio radio(SocketPath());
        AdapterHost host;
        std::string error;
        ASSERT_TRUE(host.Start("sim:" + SocketPath() + ",name=Desk", &error)) << error;
        const std::string options = radio.AttachOptions();
        EXPECT_TRUE(options.starts_with("machine=")) << options;
        EXPECT_TRUE(options.ends_with(",name=Desk")) << options;
        EXPECT_TRUE(run == 0 || options == first) << options << " after " << first;
        first = options;
        host.Stop();
        std::filesystem::remove(SocketPath());
    }
}

// Whatever the adapter's far end does, the start ends in time and says why.
TEST_F(AdapterHostTest, AStartThatGetsNoAnswerEndsInTimeAndSaysWhy) {
    struct Case {
        const char* kind;
        bool fullBacklog;
        const char* said;
    };
    for (const Case& c : {Case{"sim:", false, "no answer within 200 ms; is it a vradio's socket"},
                          Case{"sim:", true, "the socket took no connection within 0.2 s"},
                          Case{"h4:", true, "the socket took no connection within 0.2 s"},
                          Case{"sim:", false, "no such socket (is vradio running?"}}) {
        std::filesystem::remove(SocketPath());
        std::optional<SilentSocket> silent;
        if (std::string(c.said).find("no such") == std::string::npos) {
            silent.emplace(SocketPath(), c.fullBacklog);
        }
        AdapterHost host(std::chrono::milliseconds(200));
        std::string error;
        EXPECT_FALSE(host.Start(c.kind + SocketPath(), &error));
        EXPECT_NE(error.find(c.said), std::string::npos) << c.kind << " " << error;
    }
}

TEST_F(AdapterHostTest, AnInterruptEndsAStartThatWaits) {
    SilentSocket silent(SocketPath(), false);
    AdapterHost host(std::chrono::minutes(10));
    std::string error;
    auto started = std::async(std::launch::async, [&] { return host.Start("sim:" + SocketPath(), &error); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.Interrupt();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(started.get());
    EXPECT_EQ(error, "interrupted while waiting for the adapter on " + SocketPath());
}

// An unknown option is named before anything is asked of vradio, a bad value by vradio.
TEST_F(AdapterHostTest, RefusedOptionsAreNamedWithWhatIsValid) {
    usb::test::VradioRunning vradio(SocketPath());
    ASSERT_TRUE(vradio.Listening()) << vradio.Error();
    for (const auto& [options, said] : std::vector<std::pair<std::string, std::string>>{
             {",name=Desk,foo=1", "unknown adapter option 'foo' (valid: " + usb::SimAdapterOptionKeys() + ")"},
             {",acl_len=5", "vradio refused the adapter: bad adapter option 'acl_len=5' (acl_len=N: "}}) {
        AdapterHost host;
        std::string error;
        EXPECT_FALSE(host.Start("sim:" + SocketPath() + options, &error));
        EXPECT_TRUE(error.starts_with(said)) << error;
    }
}

// syshost's usage shows what vradio's shows of a simulated adapter's options.
TEST(AdapterUsageTest, ShowsTheOptionsOfASimulatedAdapter) {
    const std::string usage = AdapterUsage();
    EXPECT_NE(usage.find(usb::SimAdapterOptionsUsage()), std::string::npos) << usage;
    EXPECT_NE(usage.find("waits 5 s"), std::string::npos) << usage;
}

}  // namespace
}  // namespace zeq::syshost
