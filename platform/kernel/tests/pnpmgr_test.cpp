// The PnP manager finding and loading a device's driver, and the root bus's power requests.
#include "platform/kernel/pnpmgr.h"

#include "platform/kernel/tests/machine_fixture.h"

namespace zeq {
namespace {

constexpr GUID kClass = {
    0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};

class PnpManagerTest : public MachineTest {
protected:
    ~PnpManagerTest() override {
        if (pdo != nullptr) {
            DeleteRootDevice(pdo);
        }
        if (loaded != nullptr) {
            UnloadDriver(loaded);
        }
    }

    void Install(const std::u16string& hardwareId, const std::string& image) {
        ASSERT_EQ(PnpInstallDriver(kClass, hardwareId, u"ZeqPnpTest",
                                   std::u16string(image.begin(), image.end())),
                  STATUS_SUCCESS);
    }

    NTSTATUS Add() {
        pdo = CreateRootDevice(DEVICE_CAPABILITIES{});
        return PnpAddDevice(
            pdo, DeviceNodeSpec{
                     u"ROOT\\ZEQ\\0000", {u"ROOT\\ZEQ&REV_1", u"ROOT\\ZEQ"}, kClass, std::nullopt});
    }

    PDEVICE_OBJECT pdo = nullptr;
    PDRIVER_OBJECT loaded = nullptr;
};

TEST_F(PnpManagerTest, NoMatchingDriverKeyIsNoSuchDevice) {
    Install(u"ROOT\\OTHER", TEST_DRIVER_A);
    EXPECT_EQ(Add(), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
}

TEST_F(PnpManagerTest, MatchingDriverIsLoadedAddedAndStarted) {
    Install(u"ROOT\\ZEQ", TEST_DRIVER_A);
    // The test driver attaches a device but serves no PnP request: its START answer is final.
    EXPECT_EQ(Add(), STATUS_INVALID_DEVICE_REQUEST);
    loaded = ReferenceDriverByName(u"ZeqPnpTest");
    ASSERT_NE(loaded, nullptr);
    ObDereferenceObject(loaded);
    ASSERT_NE(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(pdo->AttachedDevice->DriverObject, loaded);
    HANDLE key = nullptr;
    ASSERT_EQ(Open(u"\\REGISTRY\\MACHINE\\" + EnumRoot() + u"\\ROOT\\ZEQ\\0000", &key),
              STATUS_SUCCESS);
    UNICODE_STRING name = Counted(u"Service");
    UCHAR buffer[128];
    ULONG length = 0;
    EXPECT_EQ(
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &length),
        STATUS_SUCCESS);
    const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->Data)), u"ZeqPnpTest");
    ZwClose(key);
}

// What a driver's install leaves for each device it serves ("Device" below its matching key)
// reaches a device's own driver key at its first start, with the hardware ID that matched.
class DeviceInstallTest : public PnpManagerTest {
protected:
    DeviceInstallTest() {
        Install(u"ROOT\\ZEQ&REV_1", TEST_DRIVER_A);
        Write(kClassKey + u"\\ZeqPnpTest\\Device\\Base-Module", u"Name", u"C:\\fw.bin");
    }

    // Writes a text value, making the key and those on its way.
    static void Write(const std::u16string& keyName, const std::u16string& name, const std::u16string& text) {
        HANDLE key = nullptr;
        for (size_t cut = keyName.find(u'\\');; cut = keyName.find(u'\\', cut + 1)) {
            if (key != nullptr) {
                ZwClose(key);
            }
            ASSERT_EQ(Open(u"\\REGISTRY\\MACHINE\\" + keyName.substr(0, cut), &key, nullptr, true), STATUS_SUCCESS);
            if (cut == std::u16string::npos) {
                break;
            }
        }
        EXPECT_EQ(SetString(key, name, text), STATUS_SUCCESS);
        ZwClose(key);
    }

    // A text value of a key of the machine, or empty.
    static std::u16string TextValue(const std::u16string& keyName, const std::u16string& valueName) {
        HANDLE key = nullptr;
        if (Open(u"\\REGISTRY\\MACHINE\\" + keyName, &key) != STATUS_SUCCESS) {
            return {};
        }
        UNICODE_STRING name = Counted(valueName);
        UCHAR buffer[256] = {};
        ULONG length = 0;
        const NTSTATUS status =
            ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer - 2, &length);
        ZwClose(key);
        const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
        return NT_SUCCESS(status) ? std::u16string(reinterpret_cast<const char16_t*>(info->Data)) : std::u16string();
    }

    // Adds the device; the driver key its node names.
    std::u16string AddedDriverKey() {
        EXPECT_EQ(Add(), STATUS_INVALID_DEVICE_REQUEST) << "the driver was found and started";
        return ClassRoot() + u"\\" + TextValue(kEnumKey, u"Driver");
    }

    const std::u16string kClassKey = ClassRoot() + u"\\" + GuidText(kClass);
    const std::u16string kEnumKey = EnumRoot() + u"\\ROOT\\ZEQ\\0000";
};

TEST_F(DeviceInstallTest, ANewDeviceGetsWhatTheDriverLeavesForEachDevice) {
    const std::u16string driverKey = AddedDriverKey();
    EXPECT_EQ(TextValue(driverKey + u"\\Base-Module", u"Name"), u"C:\\fw.bin");
    EXPECT_EQ(TextValue(driverKey, u"MatchingDeviceId"), u"ROOT\\ZEQ&REV_1");
}

TEST_F(DeviceInstallTest, ADeviceInstalledBeforeKeepsWhatItsDriverKeyHolds) {
    Write(kEnumKey, u"Driver", GuidText(kClass) + u"\\0007");
    Write(kClassKey + u"\\0007", u"MatchingDeviceId", u"ROOT\\ZEQ");
    Write(kClassKey + u"\\0007\\Base-Module", u"Name", u"C:\\mine.bin");
    const std::u16string driverKey = AddedDriverKey();
    EXPECT_EQ(driverKey, kClassKey + u"\\0007");
    EXPECT_EQ(TextValue(driverKey + u"\\Base-Module", u"Name"), u"C:\\mine.bin");
    EXPECT_EQ(TextValue(driverKey, u"MatchingDeviceId"), u"ROOT\\ZEQ");
}

TEST_F(PnpManagerTest, RootWaitWakePendsUntilSignalledOrCancelled) {
    pdo = CreateRootDevice(DEVICE_CAPABILITIES{});
    struct Outcome {
        int calls = 0;
        NTSTATUS status = STATUS_PENDING;
    } outcome;
    auto done = [](PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK io) {
        auto* o = static_cast<Outcome*>(context);
        ++o->calls;
        o->status = io->Status;
    };
    POWER_STATE s3{};
    s3.SystemState = PowerSystemSleeping3;
    PIRP irp = nullptr;
    EXPECT_EQ(PoRequestPowerIrp(pdo, IRP_MN_POWER_SEQUENCE, s3, done, &outcome, &irp),
              STATUS_INVALID_PARAMETER_2);
    ASSERT_EQ(PoRequestPowerIrp(pdo, IRP_MN_WAIT_WAKE, s3, done, &outcome, &irp), STATUS_PENDING);
    EXPECT_TRUE(RootWaitWakePending(pdo));
    EXPECT_EQ(outcome.calls, 0);
    IoCancelIrp(irp);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, STATUS_CANCELLED);
    EXPECT_FALSE(RootWaitWakePending(pdo));

    ASSERT_EQ(PoRequestPowerIrp(pdo, IRP_MN_WAIT_WAKE, s3, done, &outcome, &irp), STATUS_PENDING);
    EXPECT_TRUE(CompleteRootWaitWake(pdo, STATUS_SUCCESS));
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_FALSE(CompleteRootWaitWake(pdo, STATUS_SUCCESS));
}

}  // namespace
}  // namespace zeq
