// The older adapter's controller object against a scripted USB device on the bus: the firmware
// download in 777-byte chunks, the configurations and their check, the byte pipe's open, writes,
// reads and hard errors, the switch of mode 1 and a loss of power.
#include <gtest/gtest.h>

#include <deque>

#include "drivers/blk/Palvousb.h"
#include "os/StackLock.h"
#include "os/tests/driver_fixture.h"
#include "os/tests/machine_registry.h"
#include "os/tests/time_moving.h"
#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/tests/scripted_device.h"
#include "platform/usb/usbbus.h"

namespace zeq::os::test {
namespace {

using usb::test::ScriptedDevice;
using usb::test::Submitted;
using usb::UsbStatus;
using Kind = Submitted::Kind;
using Bytes = std::vector<UCHAR>;

const std::u16string kParameters = u"SYSTEM\\CurrentControlSet\\Services\\stackhci\\Parameters";

// What the byte pipe's callbacks saw.
struct Seen {
    std::deque<ULONG> fills;  // lengths the fill callback places, one per call
    std::vector<ULONG> events;
    std::vector<Bytes> received;
    bool allLocked = true;
};
Seen g_seen;

ULONG Fill(PUCHAR buffer, ULONG size) {
    g_seen.allLocked &= Bt_IsLocked() != 0;
    if (g_seen.fills.empty()) {
        return 0;
    }
    const ULONG length = std::min(g_seen.fills.front(), size);
    g_seen.fills.pop_front();
    std::fill(buffer, buffer + length, 0x5A);
    return length;
}
VOID Event(ULONG code) {
    g_seen.allLocked &= Bt_IsLocked() != 0;
    g_seen.events.push_back(code);
}
VOID Receive(const UCHAR* data, ULONG length) {
    g_seen.allLocked &= Bt_IsLocked() != 0;
    g_seen.received.emplace_back(data, data + length);
}

std::vector<uint8_t> Runtime() { return usb::BlockConfigurationDescriptor(1); }

class PalvousbTest : public DriverTest {
protected:
    void TearDown() override {
        delete m_ctlr;
        m_ctlr = nullptr;
        if (m_pdo != nullptr) {
            usb::DeleteUsbDevice(m_pdo);
            m_pdo = nullptr;
        }
        g_seen = {};
        DriverTest::TearDown();
    }

    // The adapter on the bus with its two configurations, and its controller object.
    NTSTATUS Plug(std::vector<uint8_t> runtime = Runtime(), std::vector<uint8_t> loader = usb::BlockConfigurationDescriptor(0)) {
        auto device = std::make_unique<ScriptedDevice>(usb::BlockDeviceDescriptor(), loader);
        device->SetConfigurations({loader, std::move(runtime)});
        device->AnswerOutAtOnce(true);
        m_device = device.get();
        std::string error;
        usb::UsbDeviceSettings settings;
        settings.controller = usb::HostControllerKind::kUhci;  // both reads at the bus at once
        m_pdo = usb::CreateUsbDevice(std::move(device), settings, &error);
        EXPECT_NE(m_pdo, nullptr) << error;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        m_ctlr = Block_CreateDevice(m_pdo, &status);
        EXPECT_NE(m_ctlr, nullptr);
        return status;
    }

    // The firmware file of that size as the controller start writes it: in chunks of the
    // controller's chunk size, then the end of the download.
    NTSTATUS Download(ULONG size) {
        const Bytes file(size, 0xA5);
        const ULONG chunk = m_ctlr->DownloadChunkSize();
        for (ULONG at = 0; at < size; at += chunk) {
            const NTSTATUS status = m_ctlr->DownloadChunk(file.data() + at, std::min(chunk, size - at));
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return m_ctlr->DownloadDone();
    }

    NTSTATUS Open() { return m_ctlr->Device().Open(4101, Fill, Event, Receive); }

    std::vector<size_t> Writes() const {
        std::vector<size_t> sizes;
        for (const Submitted& s : m_device->History()) {
            if (s.kind == Kind::kOut && s.endpoint == usb::kEpBlockOut) {
                sizes.push_back(s.data.size());
            }
        }
        return sizes;
    }
    // The configuration values the device was set to, in order (0: unconfigured).
    std::vector<uint16_t> SetConfigurations() const {
        std::vector<uint16_t> values;
        for (const Submitted& s : m_device->History()) {
            if (s.kind == Kind::kControl && s.setup.requestType == 0 && s.setup.request == 9) {
                values.push_back(s.setup.value);
            }
        }
        return values;
    }
    std::vector<Submitted> OpenReads() const {
        std::vector<Submitted> reads;
        for (const Submitted& s : m_device->Open()) {
            if (s.kind == Kind::kIn && s.endpoint == usb::kEpBlockIn) {
                reads.push_back(s);
            }
        }
        return reads;
    }
    void Close() {
        RunWhileTimeMoves(*m_clock, [&] { m_ctlr->Device().Close(); });
    }

    PDEVICE_OBJECT m_pdo = nullptr;
    ScriptedDevice* m_device = nullptr;
    CPalvousb* m_ctlr = nullptr;
};

TEST_F(PalvousbTest, TheFileGoesInChunksAndAShortLastOneEndsWithAZeroLengthWrite) {
    struct Case {
        ULONG size;
        std::vector<size_t> writes;
    };
    const Case cases[] = {{1554, {777, 777}}, {1555, {777, 777, 1, 0}}, {10, {10, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(Plug(), STATUS_SUCCESS);
        EXPECT_TRUE(m_ctlr->NeedsDownload());
        EXPECT_EQ(SetConfigurations(), (std::vector<uint16_t>{1}));  // the loader
        EXPECT_EQ(Download(c.size), STATUS_SUCCESS);
        EXPECT_EQ(Writes(), c.writes);
        EXPECT_EQ(SetConfigurations(), (std::vector<uint16_t>{1, 2}));  // then the running firmware
        EXPECT_EQ(m_ctlr->DownloadDone(), STATUS_UNSUCCESSFUL) << "no download pending";
        TearDown();
        SetUp();
    }
}

TEST_F(PalvousbTest, AConfigurationWithoutTheTwoBulkPipesFailsTheStart) {
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"second endpoint 0x81", 9 + 9 + 7 + 2, 0x81},
        {"first endpoint 0x02", 9 + 9 + 2, 0x02},
        {"second endpoint interrupt", 9 + 9 + 7 + 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> loader = usb::BlockConfigurationDescriptor(0);
        loader[c.at] = c.value;
        EXPECT_EQ(Plug(Runtime(), loader), STATUS_DEVICE_CONFIGURATION_ERROR);
        EXPECT_EQ(m_ctlr->Device().Configuration(), kBlockNoConfiguration);
        TearDown();
        SetUp();
    }
}

TEST_F(PalvousbTest, OneDeviceOnlyAndItsQueryAnswersFromItsDescriptors) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    CPalvousb second(new CUSBD(m_pdo, FALSE), kBlockModeStack);
    EXPECT_EQ(second.Status(), STATUS_UNSUCCESSFUL);

    const BlockDeviceInfo info = m_ctlr->Device().Query();
    EXPECT_EQ(info.ids, 0x0100'0002u);  // release 1.00, product 2
    EXPECT_FALSE(info.selfPowered);
    EXPECT_EQ(m_ctlr->Transport(0), nullptr);
    EXPECT_EQ(m_ctlr->DownloadChunkSize(), 777u);
    EXPECT_TRUE(m_ctlr->UsesCapiCore());
    EXPECT_FALSE(m_ctlr->SurpriseRemovalOk());
    EXPECT_TRUE(m_ctlr->SupportsPowerState(PowerDeviceD2));
}

TEST_F(PalvousbTest, OpenWaitsForTheDownloadAndWholePacketWritesEndWithAZeroLengthPacket) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(Open(), STATUS_DEVICE_CONFIGURATION_ERROR);
    ASSERT_EQ(Download(100), STATUS_SUCCESS);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    struct Case {
        ULONG length;
        std::vector<size_t> writes;
    };
    for (const Case& c : {Case{1024, {1024, 0}}, Case{1000, {1000}}, Case{64, {64, 0}}}) {
        SCOPED_TRACE(c.length);
        const size_t before = Writes().size();
        g_seen.fills = {c.length};
        m_ctlr->Device().StartWrite();
        const std::vector<size_t> all = Writes();
        EXPECT_EQ(std::vector<size_t>(all.begin() + before, all.end()), c.writes);
    }
    EXPECT_TRUE(g_seen.allLocked);
}

TEST_F(PalvousbTest, OneWriteInFlightAndTheNextAfterItsCompletion) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Download(100), STATUS_SUCCESS);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    m_device->AnswerOutAtOnce(false);
    g_seen.fills = {10, 20};
    m_ctlr->Device().StartWrite();
    m_ctlr->Device().StartWrite();  // the first is in flight: nothing more
    auto first = m_device->Find(Kind::kOut, usb::kEpBlockOut);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data.size(), 10u);
    EXPECT_EQ(g_seen.fills.size(), 1u);
    m_device->Complete(first->id, UsbStatus::kSuccess);
    auto second = m_device->Find(Kind::kOut, usb::kEpBlockOut);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data.size(), 20u);
    m_device->Complete(second->id, UsbStatus::kSuccess);
    EXPECT_FALSE(m_device->Find(Kind::kOut, usb::kEpBlockOut)) << "the fill had nothing more";
}

TEST_F(PalvousbTest, ReadsDeliverUnderTheLockAndAHardErrorKeepsTheDeviceBusyUntilClosed) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Download(100), STATUS_SUCCESS);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    m_ctlr->Device().PostRead(0);
    m_ctlr->Device().PostRead(1);
    std::vector<Submitted> reads = OpenReads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].maxLength, 4101u);
    m_device->Complete(reads[0].id, UsbStatus::kSuccess, {1, 2, 3});
    ASSERT_EQ(g_seen.received, (std::vector<Bytes>{{1, 2, 3}}));
    EXPECT_EQ(OpenReads().size(), 2u) << "the buffer is posted again";

    m_device->Complete(OpenReads()[0].id, UsbStatus::kStall);
    EXPECT_EQ(g_seen.events, (std::vector<ULONG>{kUsbEventHardError}));
    EXPECT_EQ(OpenReads().size(), 1u) << "a failed read is not posted again";
    EXPECT_TRUE(g_seen.allLocked);
    EXPECT_EQ(Open(), STATUS_DEVICE_BUSY);

    Close();
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_TRUE(OpenReads().empty());
    EXPECT_EQ(m_ctlr->Device().Configuration(), kBlockNoConfiguration) << "deselected after the hard error";
    EXPECT_EQ(Open(), STATUS_SUCCESS) << "the runtime configuration is selected again";
    EXPECT_EQ(m_ctlr->Device().Configuration(), kBlockRuntimeConfiguration);
}

TEST_F(PalvousbTest, AFailedWriteIsAHardError) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Download(100), STATUS_SUCCESS);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    m_device->AnswerOutAtOnce(false);
    g_seen.fills = {10};
    m_ctlr->Device().StartWrite();
    m_device->Complete(m_device->Find(Kind::kOut, usb::kEpBlockOut)->id, UsbStatus::kStall);
    EXPECT_EQ(g_seen.events, (std::vector<ULONG>{kUsbEventHardError}));
    EXPECT_EQ(Open(), STATUS_DEVICE_BUSY);
}

TEST_F(PalvousbTest, ModeOneSwitchesTheAdapterAndCyclesItsPort) {
    SetDword(kParameters, u"SpecialDeviceMode", 1);
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_FALSE(m_ctlr->UsesCapiCore());
    EXPECT_TRUE(m_ctlr->SurpriseRemovalOk());
    EXPECT_EQ(Download(800), STATUS_SUCCESS);
    std::vector<Submitted> vendor;
    for (const Submitted& s : m_device->History()) {
        if (s.kind == Kind::kControl && s.setup.requestType == 0x40) {
            vendor.push_back(s);
        }
    }
    ASSERT_EQ(vendor.size(), 1u);
    EXPECT_EQ(vendor[0].setup.request, kBlockSwitchRequest);
    EXPECT_EQ(vendor[0].setup.value, kBlockSwitchValue);
    EXPECT_EQ(vendor[0].setup.index, 0);
    EXPECT_TRUE(vendor[0].data.empty());
    EXPECT_EQ(m_device->CycleCount(), 1u);
    EXPECT_EQ(m_ctlr->Device().Configuration(), kBlockNoConfiguration);
    EXPECT_EQ(SetConfigurations(), (std::vector<uint16_t>{1})) << "forgotten without a request";
}

TEST_F(PalvousbTest, APowerLossTakesTheAdapterBackToItsLoaderAndAsksForANewDownload) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Download(100), STATUS_SUCCESS);
    m_ctlr->PowerTransition(1, FALSE);
    EXPECT_EQ(m_ctlr->Device().Configuration(), kBlockRuntimeConfiguration) << "power kept: nothing to do";
    m_ctlr->PowerTransition(1, TRUE);
    EXPECT_EQ(m_ctlr->Device().Configuration(), kBlockLoaderConfiguration);
    EXPECT_EQ(Open(), STATUS_DEVICE_CONFIGURATION_ERROR);
    const size_t before = Writes().size();
    ASSERT_EQ(Download(1555), STATUS_SUCCESS);
    EXPECT_EQ(Writes().size() - before, 4u);
    EXPECT_EQ(SetConfigurations(), (std::vector<uint16_t>{1, 2, 1, 2}));
    EXPECT_EQ(Open(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace zeq::os::test
