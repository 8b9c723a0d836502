// The stand-in stack: the transport of the controller object and the stack thread's pass.
#include "os/tests/stack_standin.h"

#include "os/StackDevice.h"
#include "os/tests/fake_transport.h"
#include "platform/base/handle_table.h"
#include "platform/kernel/pnpmgr.h"

namespace zeq::os::test {
namespace {

constexpr ULONG kStandInRecordSize = 64;
// The device setup class of Bluetooth devices, and the adapter the stand-in plays.
constexpr GUID kBluetoothClass = {
    0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};
constexpr const char16_t* kAdapterId = u"USB\\VID_0A12&PID_0001";

// ApplIDs whose registration the stack took from the application mailbox: only their messages
// are confirmed.
constexpr ULONG kApplIdSlots = 256;
LONG volatile g_registered[kApplIdSlots];

VOID MarkRegistered(ULONG applId, LONG registered) {
    if (applId < kApplIdSlots) {
        InterlockedExchange(&g_registered[applId], registered);
    }
}

BOOLEAN IsRegisteredAppl(ULONG applId) {
    return applId < kApplIdSlots && g_registered[applId] != 0;
}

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
    if (MsgSubcommand(message) != format->Subcommand(kCapiReq) || format->IsDataB3Req(message)) {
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

// Serves the controller object's mailboxes as the stack does: every stack, interface and power
// request accepted (the interface add brings the version block), registrations and releases
// noted, and each message of a registered application confirmed.
LONG Bt_StackThreadBody() {
    CCapiController* controller = StandInController();
    if (controller == nullptr) {
        return 0;
    }
    while (PULONG view = controller->NextStackRequest()) {
        if (view[0] == kStackInit) {
            for (LONG volatile& slot : g_registered) {
                InterlockedExchange(&slot, 0);
            }
        }
        controller->CompleteStackRequest(0, view[1]);
    }
    while (PULONG view = controller->NextInterfaceRequest()) {
        if (view[0] == kInterfaceAdd) {
            SetStandInVersion(controller);
        }
        controller->CompleteInterfaceRequest(0, view[2]);
    }
    while (PULONG view = controller->NextPowerRequest()) {
        controller->CompletePowerRequest(0, view[4]);
    }
    LONG work = 0;
    while (PULONG view = controller->NextApplRequest()) {
        if (view[0] == kApplMessage && IsRegisteredAppl(view[1])) {
            Confirm(controller, static_cast<const UCHAR*>(zeq::ResolveHandle(view[4])));
        } else if (view[0] != kApplMessage) {
            MarkRegistered(view[1], view[0] == kApplRegister ? 1 : 0);
        }
        controller->CompleteApplRequest(0, view[5]);
        work = 1;
    }
    return work;
}

// ---- the controller glue of the stack device

CTransport* CCapiDevice::CreateTransport() {
    return new FakeTransport;
}
