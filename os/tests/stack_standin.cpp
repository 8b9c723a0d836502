// The stand-in stack: the transport of the controller object and the stack thread's pass.
#include "os/tests/stack_standin.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "drivers/stack/hm/maker_ids.h"
#include "os/NumberDbClient.h"
#include "os/StackDevice.h"
#if ZEQ_OS_CIP
#include "os/CipMailbox.h"
#endif
#include "os/tests/fake_transport.h"
#include "platform/base/handle_table.h"
#include "platform/kernel/pnpmgr.h"

namespace zeq::os::test {
namespace {

constexpr ULONG kStandInRecordSize = 64;
// The device setup class of Bluetooth devices, and the adapter the stand-in plays.
constexpr GUID kAdapterSetupClass = {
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

// ---- the controller of the number lists

std::atomic<bool> g_giveNumberDatabases{false};
std::atomic<bool> g_holdApplRequests{false};
std::mutex g_applServing;  // held while the stack thread serves the applications' requests
std::mutex g_listsLock;
NumberListAnswer g_listAnswer = NumberListAnswer::kAccept;
std::vector<std::vector<UCHAR>> g_lists;
ULONG g_lastListController = 0;
std::vector<std::vector<UCHAR>> g_taken;  // under g_listsLock
#if ZEQ_OS_CIP
std::vector<ULONG> g_stackServed;              // under g_listsLock
std::vector<RequestServed> g_interfaceServed;  // under g_listsLock
std::vector<RequestServed> g_powerServed;      // under g_listsLock
#endif

// The list a MANUFACTURER_REQ of the number lists carries (sub-function 3, the list as a struct
// inside a struct, each with a one-byte length or 0xFF and a u16 length); false for any other
// message.
bool TakeNumberList(const UCHAR* message, std::vector<UCHAR>* list) {
    const ULONG length = MsgLength(message);
    if (length < 28 || MsgCommand(message) != 0xFF || MsgSubcommand(message) != 0x80 ||
        ReadLe32(message + 12) != HM_MAKER_MANUFACTURER_ID || ReadLe32(message + 20) != 99) {
        return false;
    }
    ULONG at = 24;
    auto structLength = [&](ULONG* out) {
        if (at < length && message[at] != 0xFF) {
            *out = message[at];
            at += 1;
            return true;
        }
        if (at + 3 > length) {
            return false;
        }
        *out = ReadLe16(message + at + 1);
        at += 3;
        return true;
    };
    ULONG outer = 0, inner = 0;
    if (!structLength(&outer) || at + 2 > length || ReadLe16(message + at) != 3) {
        return false;
    }
    at += 2;
    if (!structLength(&inner) || at + inner > length) {
        return false;
    }
    list->assign(message + at, message + at + inner);
    return true;
}

// The controller's answer to a list: a confirmation of the request's ApplID, number, controller,
// id and function, with the data 0x05, u16 3, 0x02, u16 result. False for another message.
bool AnswerNumberList(CCapiController* controller, const UCHAR* message) {
    std::vector<UCHAR> list;
    if (!TakeNumberList(message, &list)) {
        return false;
    }
    NumberListAnswer answer;
    {
        std::lock_guard lk(g_listsLock);
        g_lists.push_back(list);
        g_lastListController = ReadLe32(message + 8);
        answer = g_listAnswer;
    }
    if (answer == NumberListAnswer::kSilent) {
        return true;
    }
    UCHAR confirmation[30] = {};
    CopyBytes(confirmation, message, 24);
    WriteLe16(confirmation, answer == NumberListAnswer::kCut ? 28 : 30);
    confirmation[5] = 0x81;
    confirmation[24] = 0x05;
    WriteLe16(confirmation + 25, 3);
    confirmation[27] = 0x02;
    WriteLe16(confirmation + 28, answer == NumberListAnswer::kRefuse ? 1 : 0);
    controller->DeliverToApplication(confirmation);
    return true;
}

// CAPI 2.0's B3 connection: its NCCI is the PLCI with connection 1; a window of 7 blocks.
constexpr UCHAR kConnectB3 = 0x82;
constexpr ULONG kNcciOfPlci = 0x10000, kB3Window = 7;

// Handles of the applications' data blocks the stand-in sent indications from (test lifetime).
std::mutex g_blockHandlesLock;
std::vector<std::pair<PUCHAR, ULONG>> g_blockHandles;

ULONG BlockHandle(PUCHAR block) {
    std::lock_guard lk(g_blockHandlesLock);
    for (const auto& [address, handle] : g_blockHandles) {
        if (address == block) {
            return handle;
        }
    }
    g_blockHandles.emplace_back(block, RegisterAddress(block));
    return g_blockHandles.back().second;
}

// A CAPI 2.0 DATA_B3_REQ is confirmed and comes back as a DATA_B3_IND with the same data, from
// a data block of the application's NCCI.
VOID EchoData(CCapiController* controller, const CCapiFormat* format, const UCHAR* message) {
    const USHORT applId = MsgApplId(message);
    const ULONG ncci = format->AddressOf(message);
    const USHORT dataHandle = format->ReqDataHandle(message);
    const ULONG length = format->DataLengthOf(message);
    const auto* data = static_cast<const UCHAR*>(ResolveHandle(format->DataPointer(message)));
    PUCHAR block = controller->DataBlockAddress(applId, ncci, dataHandle % kB3Window);
    if (block != nullptr && data != nullptr) {
        CopyBytes(block, data, length);  // before the confirmation frees the request's copy
    }
    UCHAR confirmation[16] = {};
    CopyBytes(confirmation, message, 12);
    WriteLe16(confirmation, sizeof confirmation);
    confirmation[5] = 0x81;
    WriteLe16(confirmation + 12, dataHandle);
    controller->DeliverToApplication(confirmation);
    if (block == nullptr || data == nullptr) {
        return;
    }
    UCHAR indication[22] = {};
    CopyBytes(indication, message, 12);
    WriteLe16(indication, sizeof indication);
    indication[5] = 0x82;
    WriteLe32(indication + 12, BlockHandle(block));
    WriteLe16(indication + 16, static_cast<USHORT>(length));
    WriteLe16(indication + 18, dataHandle);
    controller->DeliverToApplication(indication);
}

// Every request (subcommand REQ) is confirmed with info 0, in its own dialect; the number lists
// as their controller does. In CAPI 2.0 a CONNECT_B3_REQ's confirmation names the new NCCI,
// and DATA_B3_REQ data come back.
VOID Confirm(CCapiController* controller, const UCHAR* message) {
    if (AnswerNumberList(controller, message)) {
        return;
    }
    CApplication* application = controller->Applications()->Active(MsgApplId(message));
    if (application == nullptr) {
        return;
    }
    const CCapiFormat* format = application->Format();
    const bool capi20 = format == CCapiFormat::ForDialect(kCapi20);
    if (MsgSubcommand(message) != format->Subcommand(kCapiReq)) {
        return;
    }
    if (format->IsDataB3Req(message)) {
        if (capi20) {
            EchoData(controller, format, message);
        }
        return;
    }
    const ULONG addressEnd = format->Param(CapiParam::AddressOffset) + (capi20 ? 4 : 2);
    UCHAR confirmation[32] = {};
    CopyBytes(confirmation, message, addressEnd);
    WriteLe16(confirmation, static_cast<USHORT>(addressEnd + 2));
    confirmation[5] = format->Subcommand(kCapiConf);
    if (capi20 && MsgCommand(message) == kConnectB3) {
        const ULONG ncci = format->AddressOf(message) | kNcciOfPlci;
        controller->AllocNcci(MsgApplId(message), ncci, kB3Window);
        WriteLe32(confirmation + 8, ncci);
    }
    controller->DeliverToApplication(confirmation);
}

// Keeps a copy of an application message the stand-in took.
VOID RecordTaken(const UCHAR* message) {
    std::lock_guard lk(g_listsLock);
    g_taken.emplace_back(message, message + MsgLength(message));
}

}  // namespace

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

void HoldApplicationRequests(bool hold) {
    {
        // A cycle that is serving them now ends first: none is taken once the hold is on.
        const std::lock_guard served(g_applServing);
        g_holdApplRequests = hold;
    }
    if (!hold) {
        WakeStackThread();
    }
}

void GiveNumberDatabases(bool give) {
    g_giveNumberDatabases = give;
}

void SetNumberListAnswer(NumberListAnswer answer) {
    std::lock_guard lk(g_listsLock);
    g_listAnswer = answer;
}

std::vector<std::vector<UCHAR>> NumberListsReceived() {
    std::lock_guard lk(g_listsLock);
    return g_lists;
}

ULONG LastNumberListController() {
    std::lock_guard lk(g_listsLock);
    return g_lastListController;
}

void ResetNumberLists() {
    std::lock_guard lk(g_listsLock);
    g_lists.clear();
    g_lastListController = 0;
    g_listAnswer = NumberListAnswer::kAccept;
}

std::vector<std::vector<UCHAR>> MessagesTaken() {
    std::lock_guard lk(g_listsLock);
    return g_taken;
}

#if ZEQ_OS_CIP
std::vector<ULONG> StackRequestsServed() {
    std::lock_guard lk(g_listsLock);
    return g_stackServed;
}

std::vector<RequestServed> InterfaceRequestsServed() {
    std::lock_guard lk(g_listsLock);
    return g_interfaceServed;
}

std::vector<RequestServed> PowerRequestsServed() {
    std::lock_guard lk(g_listsLock);
    return g_powerServed;
}
#endif

CCapiController* StandInController() {
    CCapiManager* core = CCapiManager::Instance();
    return core != nullptr ? core->Controllers().First() : nullptr;
}

PDEVICE_OBJECT StartOnRootDevice(const char16_t* service) {
    if (!NT_SUCCESS(PnpInstallDriver(kAdapterSetupClass, kAdapterId, service, u""))) {
        return nullptr;
    }
    DEVICE_CAPABILITIES capabilities = PnpNewCapabilities();
    capabilities.Removable = 1;
    capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) {
        capabilities.DeviceState[s] = PowerDeviceD3;
    }
    PDEVICE_OBJECT pdo = CreateRootDevice(capabilities);
    const DeviceNodeSpec spec{
        std::u16string(kAdapterId) + u"\\5&1&0&1", {kAdapterId}, kAdapterSetupClass, ULONG{1}};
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

#if ZEQ_OS_CIP
namespace {

VOID Record(std::vector<RequestServed>& served, const CipRequestView* view) {
    std::lock_guard lk(g_listsLock);
    served.push_back({view->type, {view->parameters[0], view->parameters[1], view->parameters[2]}});
}

}  // namespace

// The scripted core of the CAPI controller's build: the named mailboxes served, every request
// accepted ("Activate" brings the version block), registrations and releases noted, and each
// message of a registered application confirmed.
LONG Bt_StackThreadBody() {
    CCapiController* controller = StandInController();
    if (controller == nullptr) {
        return 0;
    }
    while (auto* view = AsCipRequest(controller->NextStackRequest())) {
        {
            std::lock_guard lk(g_listsLock);
            g_stackServed.push_back(view->type);
        }
        if (view->type == kCipStart) {
            for (LONG volatile& slot : g_registered) {
                InterlockedExchange(&slot, 0);
            }
        } else if (view->type == kCipActivate) {
            SetStandInVersion(controller);
        }
        controller->CompleteStackRequest(0, view->handle);
    }
    while (auto* view = AsCipRequest(controller->NextInterfaceRequest())) {
        Record(g_interfaceServed, view);
        controller->CompleteInterfaceRequest(0, view->handle);
    }
    while (auto* view = AsCipRequest(controller->NextPowerRequest())) {
        Record(g_powerServed, view);
        controller->CompletePowerRequest(0, view->handle);
    }
    const std::lock_guard served(g_applServing);
    if (g_holdApplRequests) {
        return 0;
    }
    LONG work = 0;
    while (auto* view = AsCipRequest(controller->NextApplRequest())) {
        MarkRegistered(view->parameters[0], view->type == kApplRegister ? 1 : 0);
        controller->CompleteApplRequest(0, view->handle);
        work = 1;
    }
    UCHAR message[kApplMessageRoom];
    while (controller->ReadMessage(message, sizeof message) >= kCapiHeaderSize) {
        RecordTaken(message);
        if (IsRegisteredAppl(MsgApplId(message))) {
            Confirm(controller, message);
        }
        work = 1;
    }
    return work;
}
#else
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
    const std::lock_guard served(g_applServing);
    if (g_holdApplRequests) {
        return 0;
    }
    LONG work = 0;
    while (PULONG view = controller->NextApplRequest()) {
        if (view[0] == kApplMessage) {
            const auto* message = static_cast<const UCHAR*>(zeq::ResolveHandle(view[4]));
            RecordTaken(message);
            if (IsRegisteredAppl(view[1])) {
                Confirm(controller, message);
            }
        } else if (view[0] != kApplMessage) {
            MarkRegistered(view[1], view[0] == kApplRegister ? 1 : 0);
        }
        controller->CompleteApplRequest(0, view[5]);
        work = 1;
    }
    return work;
}
#endif

// ---- the controller glue of the stack device

CTransport* CCapiDevice::CreateTransport() {
    return new FakeTransport;
}

CNumberDbClient* CCapiDevice::CreateNumberDbClient() {
    return g_giveNumberDatabases ? new CNumberDbClient(PhysicalDevice()) : nullptr;
}
