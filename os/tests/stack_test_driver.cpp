// The stack driver for cross-process tests: the stack device with the stand-in stack behind it,
// started once loaded on a root-bus device of its own (the real driver is started by its bus).
#include "os/StackDevice.h"
#include "platform/kernel/pnpmgr.h"

namespace {

// The device setup class of Bluetooth devices.
constexpr GUID kBluetoothClass = {
    0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};

PDEVICE_OBJECT g_pdo = nullptr;
WORK_QUEUE_ITEM g_start;
PDRIVER_UNLOAD g_stackUnload = nullptr;

VOID StartDevice(PVOID) {
    using namespace zeq;
    if (!NT_SUCCESS(PnpInstallDriver(kBluetoothClass, u"USB\\VID_0A12&PID_0001",
                                     u"stackdev_testdrv", u""))) {
        return;
    }
    DEVICE_CAPABILITIES capabilities = PnpNewCapabilities();
    capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) {
        capabilities.DeviceState[s] = PowerDeviceD3;
    }
    g_pdo = CreateRootDevice(capabilities);
    const DeviceNodeSpec spec{u"USB\\VID_0A12&PID_0001\\5&1&0&1",
                              {u"USB\\VID_0A12&PID_0001"},
                              kBluetoothClass,
                              ULONG{1}};
    if (g_pdo != nullptr && !NT_SUCCESS(PnpAddDevice(g_pdo, spec))) {
        DeleteRootDevice(g_pdo);
        g_pdo = nullptr;
    }
}

VOID Unload(PDRIVER_OBJECT driver) {
    if (g_pdo != nullptr) {
        zeq::PnpRemoveDevice(g_pdo);
        zeq::DeleteRootDevice(g_pdo);
    }
    g_stackUnload(driver);
}

}  // namespace

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    const NTSTATUS status = StackDriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        g_stackUnload = driver->DriverUnload;
        driver->DriverUnload = Unload;
        ExInitializeWorkItem(&g_start, StartDevice, nullptr);
        ExQueueWorkItem(&g_start, DelayedWorkQueue);
    }
    return status;
}
