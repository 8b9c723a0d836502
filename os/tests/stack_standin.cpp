// The stand-in stack: controller glue, hardware controller and the stack thread's pass.
#include "os/tests/stack_standin.h"

#include "os/StackDevice.h"
#include "os/tests/capi_controller_double.h"
#include "platform/kernel/pnpmgr.h"

namespace zeq::os::test {
namespace {

constexpr ULONG kStandInRecordSize = 64;
// The device setup class of Bluetooth devices, and the adapter the stand-in plays.
constexpr GUID kBluetoothClass = {
    0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};
constexpr const char16_t* kAdapterId = u"USB\\VID_0A12&PID_0001";
constexpr ULONG kReleaseSlots = 32;

// The stack's confirmation of an application's release arrives on the stack thread, as the real
// stack answers its mailbox there; the poster waits for the stack thread's pass, so no
// notification of the released application is under way when the release returns.
LONG volatile g_releases[kReleaseSlots];
KEVENT g_releaseServed;
constexpr ULONG kMailboxWaitMs = 1000;  // the stack thread may have stopped meanwhile

class StandInHardware : public AcceptingController {
public:
    StandInHardware() { KeInitializeEvent(&g_releaseServed, SynchronizationEvent, FALSE); }
    ULONG PostApplRequest(ULONG code, ULONG applId, ULONG, ULONG, ULONG) override {
        if (code != kApplRelease) {
            return 0;
        }
        for (LONG volatile& slot : g_releases) {
            if (InterlockedCompareExchange(&slot, static_cast<LONG>(applId), 0) == 0) {
                WakeStackThread();
                LARGE_INTEGER timeout = RelativeTimeout(kMailboxWaitMs);
                KeWaitForSingleObject(&g_releaseServed, Executive, KernelMode, FALSE, &timeout);
                return 0;
            }
        }
        return 1;  // no room: the core frees the application at once
    }
};

class StandInDeviceController : public CDeviceController {
public:
    BOOLEAN SupportsPowerManagement() override { return FALSE; }
    BOOLEAN SupportsIdlePowerDown() override { return FALSE; }
    BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state) override { return state == PowerDeviceD0; }
    BOOLEAN CanWake(DEVICE_POWER_STATE*) override { return FALSE; }
    BOOLEAN SurpriseRemovalOk() override { return TRUE; }
    NTSTATUS QueryPowerDown(DEVICE_POWER_STATE, BOOLEAN) override { return STATUS_UNSUCCESSFUL; }
    VOID DevicePowerChanged(DEVICE_POWER_STATE, BOOLEAN) override {}
    VOID SetWakeArmed(BOOLEAN) override {}
    VOID SetWoken() override {}
    LONG GetState() override { return m_state; }
    VOID SetState(LONG state) override { m_state = state; }
    UCHAR PostStackRequest(ULONG) override { return 0; }

private:
    LONG m_state = 0;
};

StandInHardware* g_hardware = nullptr;

// Byte 0 the length of what follows, then each string as its length (with the NUL) and text.
VOID SetStandInVersion(CCapiController* controller) {
    const char* strings[] = {"1.0", "2.0", "", kStandInSerial, "", "ZEQ", "\x02"};
    UCHAR block[128] = {};
    ULONG at = 1;
    for (const char* text : strings) {
        ULONG length = 0;
        while (text[length] != '\0') {
            ++length;
        }
        block[at++] = static_cast<UCHAR>(length + 1);
        CopyBytes(block + at, text, length + 1);
        at += length + 1;
    }
    block[0] = static_cast<UCHAR>(at - 1);
    controller->SetVersionBlock(block);
}

// Every request (subcommand REQ) is confirmed with info 0, in its own dialect.
VOID Confirm(CCapiController* controller, const UCHAR* message) {
    CApplication* application = controller->Applications()->Active(MsgApplId(message));
    if (application == nullptr) {
        return;
    }
    const CCapiFormat* format = application->Format();
    if (MsgSubcommand(message) != format->Subcommand(kCapiReq) ||
        format->IsDataB3Req(message)) {
        return;
    }
    const ULONG addressEnd = format->Param(CapiParam::AddressOffset) +
                             (format == CCapiFormat::ForDialect(kCapi20) ? 4 : 2);
    UCHAR confirmation[32] = {};
    CopyBytes(confirmation, message, addressEnd);
    WriteLe16(confirmation, static_cast<USHORT>(addressEnd + 2));
    confirmation[5] = format->Subcommand(kCapiConf);
    controller->DeliverToApplication(confirmation);
}

}  // namespace

CCapiController* StandInController() {
    CCapiManager* core = CCapiManager::Instance();
    return core != nullptr ? core->Controllers().First() : nullptr;
}

PDEVICE_OBJECT StartOnRootDevice(const char16_t* service) {
    if (!NT_SUCCESS(PnpInstallDriver(kBluetoothClass, kAdapterId, service, u""))) {
        return nullptr;
    }
    DEVICE_CAPABILITIES capabilities = PnpNewCapabilities();
    capabilities.Removable = 1;
    capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) {
        capabilities.DeviceState[s] = PowerDeviceD3;
    }
    PDEVICE_OBJECT pdo = CreateRootDevice(capabilities);
    const DeviceNodeSpec spec{std::u16string(kAdapterId) + u"\\5&1&0&1",
                              {kAdapterId},
                              kBluetoothClass,
                              ULONG{1}};
    if (pdo != nullptr && !NT_SUCCESS(PnpAddDevice(pdo, spec))) {
        DeleteRootDevice(pdo);
        pdo = nullptr;
    }
    return pdo;
}

VOID RemoveRootDevice(PDEVICE_OBJECT pdo) {
    PnpRemoveDevice(pdo);
    DeleteRootDevice(pdo);
}

}  // namespace zeq::os::test

using namespace zeq::os::test;

// ---- what the stack supplies

ULONG Bt_GetApplRecordSize() {
    return kStandInRecordSize;
}

LONG Bt_StackThreadBody() {
    CCapiController* controller = StandInController();
    if (controller == nullptr) {
        return 0;
    }
    BOOLEAN released = FALSE;
    for (LONG volatile& slot : g_releases) {
        if (const LONG applId = InterlockedExchange(&slot, 0)) {
            controller->ReleaseNcci(static_cast<USHORT>(applId), 0xFFFFFFFF);
            released = TRUE;
        }
    }
    if (released) {
        KeSetEvent(&g_releaseServed, IO_NO_INCREMENT, FALSE);
    }
    UCHAR message[2048];
    LONG work = 0;
    while (controller->ReadMessage(message, sizeof(message)) != 0) {
        Confirm(controller, message);
        work = 1;
    }
    return work;
}

// ---- the controller glue of the stack device

NTSTATUS CCapiDevice::CreateHardwareController(PCUNICODE_STRING, CDeviceController** controller) {
    *controller = new StandInDeviceController;
    return *controller != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CCapiDevice::StartStack(CDeviceController*, PCUNICODE_STRING) {
    for (LONG volatile& slot : g_releases) {
        InterlockedExchange(&slot, 0);
    }
    g_hardware = new StandInHardware;
    if (AddControllerByControl(CCapiManager::Instance()) != kAddDone) {
        delete g_hardware;
        g_hardware = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    SetStandInVersion(StandInController());
    ControllerReady();
    return STATUS_SUCCESS;
}

VOID CCapiDevice::StopStack(CDeviceController*) {
    UCHAR block[kRemoveBlockSize] = {};
    CCapiBuffer buffer(sizeof(block));
    CapiControlRequest remove{&buffer,        nullptr,       0,    kControlControllers,
                              kControlRemove, sizeof(block), block};
    CCapiManager::Instance()->Control(&remove);
    delete g_hardware;
    g_hardware = nullptr;
}
