// The USB bus below an adapter: URBs carried out on a scripted device, completion at
// DISPATCH_LEVEL, cancel, abort and removal, the host controller and the device node.
#include "platform/usb/usbbus.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/kernel/tests/machine_fixture.h"
#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/tests/capture_check.h"
#include "platform/usb/tests/scripted_device.h"
#include "platform/usb/tests/urb_client.h"

namespace zeq::usb {
namespace {

using test::ScriptedDevice;
using test::SendUrb;
using test::Submitted;
using test::UrbCall;
using Kind = Submitted::Kind;

class UsbBusTest : public MachineTest {
protected:
    void Plug(HostControllerKind controller = HostControllerKind::kEhci, bool capture = false,
              bool loaderMode = false) {
        PlugDevice(DeviceDescriptor(loaderMode), ConfigurationDescriptor(loaderMode), controller, capture);
    }
    void PlugDevice(std::vector<uint8_t> descriptor, std::vector<uint8_t> configuration,
                    HostControllerKind controller = HostControllerKind::kEhci, bool capture = false) {
        auto device = std::make_unique<ScriptedDevice>(std::move(descriptor), std::move(configuration));
        scripted = device.get();
        UsbDeviceSettings settings;
        settings.controller = controller;
        settings.onRemoved = [this](Removal) { ++removals; };
        settings.onArrival = [this] { ++arrivals; };
        if (capture) {
            std::string error;
            settings.capture = BtsnoopCapture::Create(CapturePath(), &error);
            ASSERT_NE(settings.capture, nullptr) << error;
        }
        std::string error;
        pdo = CreateUsbDevice(std::move(device), std::move(settings), &error);
        ASSERT_NE(pdo, nullptr) << error;
    }
    ~UsbBusTest() override {
        if (pdo != nullptr) {
            DeleteUsbDevice(pdo);
        }
    }
    std::string CapturePath() const { return (root / "hci.btsnoop").string(); }

    // Selects the configuration; the pipes by endpoint address.
    void Configure(std::vector<uint8_t> descriptor = ConfigurationDescriptor(false)) {
        config = std::move(descriptor);
        test::UrbBuffer urb = test::SelectConfigurationUrb(config);
        ASSERT_EQ(SendUrb(pdo, urb.Urb()), STATUS_SUCCESS);
        configuration = urb->UrbSelectConfiguration.ConfigurationHandle;
        ASSERT_NE(configuration, nullptr);
        for (PUSBD_INTERFACE_INFORMATION info : test::Interfaces(urb.Urb())) {
            for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
                pipes[info->Pipes[i].EndpointAddress] = info->Pipes[i];
            }
        }
    }

    PDEVICE_OBJECT pdo = nullptr;
    ScriptedDevice* scripted = nullptr;
    int removals = 0;
    int arrivals = 0;
    std::vector<uint8_t> config;
    USBD_CONFIGURATION_HANDLE configuration = nullptr;
    std::map<uint8_t, USBD_PIPE_INFORMATION> pipes;
};

TEST_F(UsbBusTest, ConfigurationGivesThePipesOfTheFirstAlternates) {
    Plug();
    Configure();
    ASSERT_EQ(pipes.size(), 5u);  // 0x81, 0x82, 0x02 and interface 1's alternate 0
    EXPECT_EQ(pipes[kEpEvents].PipeType, UsbdPipeTypeInterrupt);
    EXPECT_EQ(pipes[kEpAclIn].PipeType, UsbdPipeTypeBulk);
    EXPECT_EQ(pipes[kEpAclOut].MaximumPacketSize, 64);
    EXPECT_EQ(pipes[kEpIsoIn].PipeType, UsbdPipeTypeIsochronous);
    const auto history = scripted->History();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().setup.request, 0x09);  // SET_CONFIGURATION 1
    EXPECT_EQ(history.back().setup.value, 1);

    // Unconfigured, the old handles are refused.
    test::UrbBuffer off = test::UnconfigureUrb();
    EXPECT_EQ(SendUrb(pdo, off.Urb()), STATUS_SUCCESS);
    UCHAR buffer[16];
    test::UrbBuffer bulk = test::BulkUrb(pipes[kEpAclIn].PipeHandle, buffer, sizeof(buffer), 3);
    EXPECT_EQ(SendUrb(pdo, bulk.Urb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bulk->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(UsbBusTest, TransfersCompleteAtDispatchLevelWithTheirData) {
    Plug();
    Configure();
    UCHAR buffer[32];
    std::memset(buffer, 0xEE, sizeof(buffer));
    test::UrbBuffer in = test::BulkUrb(pipes[kEpEvents].PipeHandle, buffer, 16, 3);
    UrbCall call(pdo, in.Urb());
    const auto open = scripted->Find(Kind::kIn, kEpEvents);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->maxLength, 16u);
    EXPECT_FALSE(call.Done());
    scripted->Complete(open->id, UsbStatus::kSuccess, {0x0E, 0x01, 0x01});
    ASSERT_TRUE(call.Wait());
    EXPECT_EQ(call.Status(), STATUS_SUCCESS);
    EXPECT_EQ(call.CompletionIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(in->UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
    EXPECT_EQ(buffer[2], 0x01);
    EXPECT_EQ(buffer[3], 0xEE);
}

TEST_F(UsbBusTest, OversizePacketFailsAndStaysInsideTheBuffer) {
    Plug();
    Configure();
    UCHAR buffer[8];
    std::memset(buffer, 0xEE, sizeof(buffer));
    test::UrbBuffer in = test::BulkUrb(pipes[kEpAclIn].PipeHandle, buffer, 4, 3);
    UrbCall call(pdo, in.Urb());
    scripted->Complete(scripted->Find(Kind::kIn)->id, UsbStatus::kSuccess, std::vector<uint8_t>(6, 0x11));
    ASSERT_TRUE(call.Wait());
    EXPECT_EQ(call.Status(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(in->UrbHeader.Status, USBD_STATUS_BUFFER_OVERRUN);
    EXPECT_EQ(in->UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
    EXPECT_EQ(buffer[0], 0xEE);
}

TEST_F(UsbBusTest, CancelledAndAbortedTransfersComplete) {
    Plug();
    Configure();
    UCHAR a[16], b[16], c[16];
    test::UrbBuffer first = test::BulkUrb(pipes[kEpAclIn].PipeHandle, a, sizeof(a), 3);
    test::UrbBuffer second = test::BulkUrb(pipes[kEpAclIn].PipeHandle, b, sizeof(b), 3);
    test::UrbBuffer other = test::BulkUrb(pipes[kEpEvents].PipeHandle, c, sizeof(c), 3);
    UrbCall cancelled(pdo, first.Urb());
    UrbCall aborted(pdo, second.Urb());
    UrbCall untouched(pdo, other.Urb());

    IoCancelIrp(cancelled.Irp());
    ASSERT_TRUE(cancelled.Wait());
    EXPECT_EQ(cancelled.Status(), STATUS_CANCELLED);
    EXPECT_EQ(first->UrbHeader.Status, USBD_STATUS_CANCELED);

    test::UrbBuffer abort = test::AbortUrb(pipes[kEpAclIn].PipeHandle);
    EXPECT_EQ(SendUrb(pdo, abort.Urb()), STATUS_SUCCESS);
    ASSERT_TRUE(aborted.Wait());
    EXPECT_EQ(aborted.Status(), STATUS_CANCELLED);
    EXPECT_FALSE(untouched.Done());
    EXPECT_EQ(scripted->CancelCount(), 2u);
}

TEST_F(UsbBusTest, RemovalCompletesOpenTransfersAndRefusesNewOnes) {
    Plug();
    Configure();
    UCHAR buffer[16];
    test::UrbBuffer in = test::BulkUrb(pipes[kEpEvents].PipeHandle, buffer, sizeof(buffer), 3);
    UrbCall call(pdo, in.Urb());
    scripted->Remove();
    ASSERT_TRUE(call.Wait());
    EXPECT_EQ(call.Status(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(in->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(UsbDeviceGone(pdo));
    test::UrbBuffer again = test::BulkUrb(pipes[kEpEvents].PipeHandle, buffer, sizeof(buffer), 3);
    EXPECT_EQ(SendUrb(pdo, again.Urb()), STATUS_DEVICE_NOT_CONNECTED);
}

// An adapter that restarts from flash leaves the bus and comes back on the same link: the owner
// is told, and the device it makes anew carries the new descriptors, a new instance and working
// transfers, while an arrival without a removal before it is ignored.
TEST_F(UsbBusTest, ADeviceThatCameBackIsMadeAnewWithItsNewDescriptors) {
    Plug(HostControllerKind::kEhci, false, true);  // in loader mode
    const std::u16string firstInstance = UsbDeviceNodeSpec(pdo, GUID{}).instancePath;
    scripted->Arrive(DeviceDescriptor(false), ConfigurationDescriptor(false));
    EXPECT_EQ(arrivals, 0);  // it never left

    scripted->Remove();
    scripted->Arrive(DeviceDescriptor(false), ConfigurationDescriptor(false));
    ASSERT_EQ(arrivals, 1);
    std::string error;
    PDEVICE_OBJECT again = RecreateUsbDevice(pdo, &error);
    ASSERT_NE(again, nullptr) << error;
    pdo = again;
    EXPECT_FALSE(UsbDeviceGone(pdo));
    const DeviceNodeSpec spec = UsbDeviceNodeSpec(pdo, GUID{});
    EXPECT_NE(spec.instancePath, firstInstance);
    EXPECT_EQ(spec.hardwareIds.front().substr(spec.hardwareIds.front().size() - 4), u"0200");  // operational
    Configure();
    UCHAR buffer[16];
    test::UrbBuffer in = test::BulkUrb(pipes[kEpEvents].PipeHandle, buffer, sizeof(buffer), 3);
    UrbCall call(pdo, in.Urb());
    const auto open = scripted->Find(Kind::kIn, kEpEvents);
    ASSERT_TRUE(open.has_value());
    scripted->Complete(open->id, UsbStatus::kSuccess, {0x0E, 0x01, 0x01});
    ASSERT_TRUE(call.Wait());
    EXPECT_EQ(call.Status(), STATUS_SUCCESS);
}

// The hub cycles the port: a device that acts on a bus reset is told and leaves and comes back
// itself; the bus re-enumerates one that knows none. A device gone has no port to cycle.
TEST_F(UsbBusTest, APortCycleReachesTheDeviceOrReEnumeratesIt) {
    Plug();
    EXPECT_EQ(test::CyclePort(pdo), STATUS_SUCCESS);
    EXPECT_EQ(scripted->CycleCount(), 1u);
    EXPECT_EQ(removals, 0);

    scripted->ActOnBusReset(false);
    EXPECT_EQ(test::CyclePort(pdo), STATUS_SUCCESS);
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(arrivals, 1);
    EXPECT_TRUE(UsbDeviceGone(pdo));
    EXPECT_EQ(test::CyclePort(pdo), STATUS_DEVICE_NOT_CONNECTED);
    std::string error;
    PDEVICE_OBJECT again = RecreateUsbDevice(pdo, &error);
    ASSERT_NE(again, nullptr) << error;
    pdo = again;
    EXPECT_FALSE(UsbDeviceGone(pdo));
}

TEST_F(UsbBusTest, ADeviceThatComesBackWithABrokenDescriptorStaysGone) {
    Plug();
    scripted->Remove();
    scripted->Arrive({1, 2, 3}, ConfigurationDescriptor(false));
    std::string error;
    EXPECT_EQ(RecreateUsbDevice(pdo, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(UsbDeviceGone(pdo));
}

TEST_F(UsbBusTest, IsochronousPacketsCarryTheirOwnStatusAndLength) {
    Plug();
    Configure();
    test::UrbBuffer select = test::SelectInterfaceUrb(configuration, 1, 2, 2);
    ASSERT_EQ(SendUrb(pdo, select.Urb()), STATUS_SUCCESS);
    const USBD_PIPE_INFORMATION& isoIn = select->UrbSelectInterface.Interface.Pipes[0];
    EXPECT_EQ(isoIn.EndpointAddress, kEpIsoIn);
    EXPECT_EQ(isoIn.MaximumPacketSize, IsoFrameSize(2));

    UCHAR buffer[3 * 17] = {};
    test::UrbBuffer iso = test::IsoUrb(isoIn.PipeHandle, buffer, 3, 17, USBD_TRANSFER_DIRECTION_IN);
    UrbCall call(pdo, iso.Urb());
    const auto open = scripted->Find(Kind::kIsoIn);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->packetCount, 3);
    EXPECT_EQ(open->packetSize, 17);
    std::vector<uint8_t> data(17, 0xA1);
    data.insert(data.end(), 5, 0xA3);
    scripted->CompleteIso(open->id, UsbStatus::kSuccess,
                          {{UsbStatus::kSuccess, 17}, {UsbStatus::kSuccess, 0}, {UsbStatus::kSuccess, 5}}, data);
    ASSERT_TRUE(call.Wait());
    EXPECT_EQ(call.Status(), STATUS_SUCCESS);
    const auto& r = iso->UrbIsochronousTransfer;
    EXPECT_EQ(r.IsoPacket[0].Length, 17u);
    EXPECT_EQ(r.IsoPacket[1].Length, 0u);
    EXPECT_EQ(r.IsoPacket[2].Length, 5u);
    EXPECT_EQ(buffer[34], 0xA3);
    EXPECT_EQ(r.ErrorCount, 0u);

    // Frames that all came empty may come with no data at all.
    test::UrbBuffer quiet = test::IsoUrb(isoIn.PipeHandle, buffer, 3, 17, USBD_TRANSFER_DIRECTION_IN);
    UrbCall quietCall(pdo, quiet.Urb());
    const auto again = scripted->Find(Kind::kIsoIn);
    ASSERT_TRUE(again);
    scripted->CompleteIso(again->id, UsbStatus::kSuccess,
                          {{UsbStatus::kSuccess, 0}, {UsbStatus::kSuccess, 0}, {UsbStatus::kSuccess, 0}}, {});
    ASSERT_TRUE(quietCall.Wait());
    EXPECT_EQ(quietCall.Status(), STATUS_SUCCESS);
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(quiet->UrbIsochronousTransfer.IsoPacket[i].Length, 0u);
    }
    EXPECT_EQ(quiet->UrbIsochronousTransfer.ErrorCount, 0u);
}

TEST_F(UsbBusTest, HostControllerIsNamedOpenableAndOfItsKind) {
    struct Case {
        HostControllerKind kind;
        std::u16string driver;
    };
    for (const Case& c : {Case{HostControllerKind::kEhci, u"\\Driver\\usbehci"},
                          Case{HostControllerKind::kUhci, u"\\Driver\\usbuhci"}}) {
        Plug(c.kind);
        std::vector<uint8_t> answer;
        ASSERT_EQ(test::ControllerName(pdo, answer, 8), STATUS_SUCCESS);
        const ULONG needed = ReadLe32(answer.data());
        ASSERT_GT(needed, 8u);
        ASSERT_EQ(test::ControllerName(pdo, answer, needed), STATUS_SUCCESS);
        const auto* name = reinterpret_cast<const char16_t*>(answer.data() + 4);
        UNICODE_STRING counted;
        RtlInitUnicodeString(&counted, name);
        PFILE_OBJECT file = nullptr;
        PDEVICE_OBJECT device = nullptr;
        ASSERT_EQ(IoGetDeviceObjectPointer(&counted, FILE_READ_DATA, &file, &device), STATUS_SUCCESS);
        EXPECT_EQ(file->DeviceObject, UsbHostController(pdo));
        const UNICODE_STRING& driver = file->DeviceObject->DriverObject->DriverName;
        EXPECT_EQ(std::u16string(driver.Buffer, driver.Length / 2), c.driver);
        ObDereferenceObject(file);
        DeleteUsbDevice(pdo);
        pdo = nullptr;
    }
}

TEST_F(UsbBusTest, DeviceNodeAndCapabilities) {
    Plug();
    const DeviceNodeSpec spec = UsbDeviceNodeSpec(pdo, GUID{});
    ASSERT_EQ(spec.hardwareIds.size(), 2u);
    EXPECT_EQ(spec.hardwareIds[0], u"USB\\VID_FFFF&PID_0001&REV_0200");
    EXPECT_EQ(spec.hardwareIds[1], u"USB\\VID_FFFF&PID_0001");
    EXPECT_TRUE(spec.instancePath.starts_with(u"USB\\VID_FFFF&PID_0001\\1&"));
    EXPECT_EQ(spec.address, 1u);

    DEVICE_CAPABILITIES caps = PnpNewCapabilities();
    ASSERT_EQ(PnpQueryCapabilities(pdo, &caps), STATUS_SUCCESS);
    EXPECT_EQ(caps.Address, 1u);
    EXPECT_TRUE(caps.Removable);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    EXPECT_EQ(caps.DeviceState[PowerSystemSleeping3], PowerDeviceD2);  // suspended while the system sleeps
    EXPECT_EQ(caps.DeviceWake, PowerDeviceUnspecified);
    EXPECT_EQ(PoSendRequest(pdo, IRP_MN_SET_POWER, DevicePowerState, POWER_STATE{.DeviceState = PowerDeviceD2}),
              STATUS_SUCCESS);
}

TEST_F(UsbBusTest, CaptureHoldsEveryHciPacketAndReadsBackInTshark) {
    Plug(HostControllerKind::kEhci, true);
    Configure();
    scripted->AnswerOutAtOnce(true);
    UCHAR reset[] = {0x03, 0x0C, 0x00};
    test::UrbBuffer command = test::ClassUrb(0, reset, sizeof(reset), 0);
    EXPECT_EQ(SendUrb(pdo, command.Urb()), STATUS_SUCCESS);
    UCHAR event[16];
    test::UrbBuffer in = test::BulkUrb(pipes[kEpEvents].PipeHandle, event, sizeof(event), 3);
    UrbCall call(pdo, in.Urb());
    scripted->Complete(scripted->Find(Kind::kIn)->id, UsbStatus::kSuccess, {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    ASSERT_TRUE(call.Wait());
    UCHAR acl[] = {0x01, 0x20, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00};
    test::UrbBuffer out = test::BulkUrb(pipes[kEpAclOut].PipeHandle, acl, sizeof(acl), 0);
    EXPECT_EQ(SendUrb(pdo, out.Urb()), STATUS_SUCCESS);
    DeleteUsbDevice(pdo);  // closes the capture
    pdo = nullptr;

    struct stat st{};
    ASSERT_EQ(stat(CapturePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const test::CaptureReading r = test::ReadCapture(CapturePath());
    ASSERT_TRUE(r.ran) << r.text;
    EXPECT_EQ(r.frames, 3) << r.text;
    EXPECT_EQ(r.malformed, 0) << r.text;
    EXPECT_NE(r.text.find("bthci_cmd"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("bthci_evt"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("bthci_acl"), std::string::npos) << r.text;
}

// Only a Bluetooth device's pipes carry HCI packets: the older adapter's blocks would be read as
// broken ACL packets, so its transfers stay out of the capture.
TEST_F(UsbBusTest, TheCaptureLeavesOutADeviceThatIsNoBluetoothDevice) {
    PlugDevice(BlockDeviceDescriptor(), BlockConfigurationDescriptor(0), HostControllerKind::kEhci, true);
    Configure(BlockConfigurationDescriptor(0));
    scripted->AnswerOutAtOnce(true);
    UCHAR blocks[] = {0xED, 0x5B, 0x21, 0x42};
    test::UrbBuffer out = test::BulkUrb(pipes[kEpBlockOut].PipeHandle, blocks, sizeof(blocks), 0);
    EXPECT_EQ(SendUrb(pdo, out.Urb()), STATUS_SUCCESS);
    DeleteUsbDevice(pdo);  // closes the capture
    pdo = nullptr;
    const test::CaptureReading r = test::ReadCapture(CapturePath());
    ASSERT_TRUE(r.ran) << r.text;
    EXPECT_EQ(r.frames, 0) << r.text;
}

}  // namespace
}  // namespace zeq::usb
