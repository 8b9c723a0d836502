// Device start, power-up, power down and up.
#include "drivers/stack/powerup.h"

#include <cstring>

#include "drivers/stack/bringup.h"
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/stack_utils.h"
#include "drivers/stack/stack_variant.h"
#include "os/StackInterface.h"
#include "os/eventlog.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("powerup");

constexpr uint32_t kDefaultClassOfDevice = 0x120104;
constexpr char kDefaultLocalName[] = "Zeq Kestrix! USB";
constexpr uint32_t kReasonLocalHost = 0x16;
constexpr uint32_t kBnepMtu = 1691;
constexpr char kDashes[] =
    "------------------------------------------------------------------------------\n";

// Values of command 1's completion.
enum PowerUpValue : uint32_t {
    kClass = 0,
    kStatus = 1,
    kAddress = 2,  // two words
    kHciVersion = 6,
    kHciRevision = 7,
    kLmpVersion = 8,
    kManufacturer = 9,
    kLmpSubversion = 10,
    kSerial = 11,  // four words
    kPowerUpValues = 15,
};

// The names of the profile option bits 1 to 11.
constexpr const char* kProfileNames[] = {
    "CTP ", "DUN ", "PAN (user) ", "SPP ", "FAX ", "LAN ", "Headset ", "CTS ", "PAN (Ad-hoc) ",
    "PAN (Access) ", "HCRP ",
};

UCHAR g_profile[BT_CONTROLLER_PROFILE_SIZE];
UCHAR g_versionBlock[BT_VERSION_BLOCK_ROOM];

// Posts a command record; on failure frees it with the name it owns: 0, or 1.
ULONG PostCommand(HmRecord* command, uint32_t ownedWord) {
    if (Hm_Post(command) == 0) {
        return 0;
    }
    ZEQ_TRACE(kTag, "HM command %u not posted", command->w[HM_W_CODE]);
    Hm_FreeOwned(ownedWord);
    Hm_FreeRecord(command);
    return 1;
}

// A command record: code, completion, user word 0, then parameters. Null when none is free.
HmRecord* NewCommand(uint32_t code, HmCompletion completion) {
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        ZEQ_TRACE(kTag, "no HM record for command %u", code);
        return nullptr;
    }
    *command = {};
    command->w[HM_W_CODE] = code;
    command->w[HM_W_COMPLETION] = completion != nullptr ? Hm_CompletionWord(completion) : 0;
    return command;
}

// HM command 1 with the class of device and a name (owned word or 0): 0, or 1.
ULONG PostInitController(HmCompletion completion, uint32_t classOfDevice, uint32_t nameWord) {
    HmRecord* command = NewCommand(HM_CMD_INIT_CONTROLLER, completion);
    if (command == nullptr) {
        Hm_FreeOwned(nameWord);
        return 1;
    }
    command->w[3] = classOfDevice;
    command->w[4] = nameWord;
    return PostCommand(command, nameWord);
}

// The controller reset (HM command 9): false when it could not be posted.
bool PostReset(HmCompletion completion) {
    HmRecord* command = NewCommand(HM_CMD_CONTROLLER_RESET, completion);
    return command != nullptr && PostCommand(command, 0) == 0;
}

bool ResetFailed(const uint32_t* values, uint32_t count) {
    return count < 2 || values[0] != HM_CLASS_SUCCESS || values[1] != 0;
}

void ExitResetComplete(const uint32_t* values, uint32_t count) {
    BtBringup& state = Bt_State();
    state.ExitDue = true;
    state.ExitResult = ResetFailed(values, count) ? 1 : 0;
    if (state.ExitResult != 0) {
        ZEQ_TRACE(kTag, "StackExit: controller reset failed");
    }
}

// The device goes down whatever the reset answered; the answer tells how it went.
void PowerDownNow(bool resetFailed) {
    BtBringup& state = Bt_State();
    if (resetFailed) {
        ZEQ_TRACE(kTag, "PowerDown: controller reset failed");
    }
    Bt_PowerDown();
    state.Powered = false;
    Bt_GiveAnswer(&state.PowerDown, resetFailed ? 1 : 0);
}

void PowerDownResetComplete(const uint32_t* values, uint32_t count) {
    PowerDownNow(ResetFailed(values, count));
}

// Every recorded connection is reported down, as the controller forgot them.
void ReportLinksDown() {
    for (uint32_t i = 0; i < HM_MAX_CONNECTIONS; ++i) {
        const HmConnection* link = Hm_ConnectionAt(i);
        if (link == nullptr || link->InUse == 0) {
            continue;
        }
        HmRecord* event = Hm_AllocEventRecord();
        if (event == nullptr) {
            ZEQ_TRACE(kTag, "no HM record to report handle %d down", link->AclHandle);
            continue;
        }
        event->w[HM_W_CODE] = HM_EV_DISCONNECTION_COMPLETE;
        event->w[3] = static_cast<uint32_t>(link->AclHandle);
        event->w[4] = kReasonLocalHost;
        if (Hm_PostEvent(event) != 0) {
            Hm_FreeRecord(event);
        }
    }
}

// A controller of another maker: said in the trace and, with its manufacturer id, in the event
// log, where a person who starts the machine reads why its stack stays down.
void RejectController(uint32_t manufacturer) {
    ZEQ_TRACE(kTag, "%s", kDashes);
    ZEQ_TRACE(kTag, "ERROR: TREIBER & HARDWARE INKOMPATIBEL : kein Zeq-USBHCI-Device!!! \n");
    ZEQ_TRACE(kTag, "%s", kDashes);
    LogEventStatus(kMsgForeignController, manufacturer);
    Bt_GiveAnswer(&Bt_State().InterfaceAdd, 1);
}

// The profile list text of the option word's bits 1 to 11.
size_t ProfileList(ULONG options, char* text) {
    size_t length = 0;
    for (ULONG bit = 1; bit <= 11; ++bit) {
        if ((options & (1u << bit)) != 0) {
            const char* name = kProfileNames[bit - 1];
            std::memcpy(text + length, name, std::strlen(name));
            length += std::strlen(name);
        }
    }
    return length;
}

void BuildProfile(const BtLocalVersion& local) {
    std::memset(g_profile, 0, sizeof(g_profile));
    zeq::WriteLe16(g_profile, 1);      // controllers
    zeq::WriteLe16(g_profile + 2, 1);  // B channels
    zeq::WriteLe32(g_profile + 4, BT_PROFILE_OPTIONS);
    g_profile[BT_PROFILE_HCI_VERSION_AT] = static_cast<UCHAR>(local.HciVersion);
    g_profile[BT_PROFILE_LMP_VERSION_AT] = static_cast<UCHAR>(local.LmpVersion);
    zeq::WriteLe16(g_profile + BT_PROFILE_HCI_REVISION_AT, static_cast<USHORT>(local.HciRevision));
    zeq::WriteLe16(g_profile + BT_PROFILE_MANUFACTURER_AT, static_cast<USHORT>(local.Manufacturer));
    zeq::WriteLe16(g_profile + BT_PROFILE_LMP_SUBVERSION_AT,
                   static_cast<USHORT>(local.LmpSubversion));
    std::memcpy(g_profile + BT_PROFILE_ADDRESS_AT, local.AddressBlock, sizeof(local.AddressBlock));
}

BtLocalVersion LocalVersion(const uint32_t* values) {
    BtLocalVersion local{};
    zeq::WriteLe32(local.AddressBlock, values[kAddress]);
    zeq::WriteLe32(local.AddressBlock + 4, values[kAddress + 1]);
    local.HciVersion = values[kHciVersion];
    local.HciRevision = values[kHciRevision];
    local.LmpVersion = values[kLmpVersion];
    local.Manufacturer = values[kManufacturer];
    local.LmpSubversion = values[kLmpSubversion];
    for (uint32_t i = 0; i < 4; ++i) {
        zeq::WriteLe32(reinterpret_cast<UCHAR*>(local.Serial) + 4 * i, values[kSerial + i]);
    }
    return local;
}

}  // namespace

const UCHAR* Bt_VersionBlock() { return g_versionBlock; }

VOID Bt_BuildVersionBlock(const BtLocalVersion& local) {
    BuildProfile(local);
    char version[BT_VERSION_TEXT_SIZE] = "00.00.00";
    if (PCHAR text = Bt_GetVersionString()) {
        std::memcpy(version, text, sizeof(version));
        version[sizeof(version) - 1] = '\0';
        Os_Free(text);
    }
    static constexpr UCHAR kTwoZeros[2] = {};
    static constexpr UCHAR kLastItem = 0x02;
    UCHAR serial[sizeof(local.Serial) + 1] = {};
    std::memcpy(serial, local.Serial, sizeof(local.Serial));
    char profiles[128];
    const size_t profilesLength = ProfileList(zeq::ReadLe32(g_profile + 4), profiles);

    PUCHAR p = g_versionBlock + 1;
    p = Bt_PutStruct(p, version, sizeof(version));
    p = Bt_PutStruct(p, "Qmsi-USB", sizeof("Qmsi-USB"));
    p = Bt_PutStruct(p, kTwoZeros, sizeof(kTwoZeros));
    p = Bt_PutStruct(p, serial, sizeof(serial));
    p = Bt_PutStruct(p, profiles, static_cast<ULONG>(profilesLength));
    p = Bt_PutStruct(p, "Bluetooth", sizeof("Bluetooth"));
    p = Bt_PutStruct(p, g_profile, sizeof(g_profile));
    p = Bt_PutStruct(p, &kLastItem, 1);
    g_versionBlock[0] = static_cast<UCHAR>(p - g_versionBlock - 1);
}

ULONG Bt_DeviceStart() {
    // Started, or restarted after a start that failed: never started twice, and the
    // synchronous waits the stop of the failed start ended are enabled again.
    // The block transport's device was activated at the stack's init: no start, no loader.
    const bool firmware = Stack_Variant().FirmwareService;
    if (firmware) {
        Hci_Link().powerUp(0);
    }
    Bt_InitSyncWait();
    const bool loaderMode = firmware && Hci_TransportLoaderMode() != 0;
    Bt_State().LoaderMode = loaderMode;
    Fw_SetAdapterLoaderMode(loaderMode);
    Hm_SetLoaderMode(loaderMode);
    if (firmware) {
        Fw_StartLoader();
    }
    return Bt_PowerUpRequest();
}

ULONG Bt_PowerUpRequest() {
    return PostInitController(Bt_PowerUpComplete, kDefaultClassOfDevice,
                              Hm_CopyName(kDefaultLocalName, sizeof(kDefaultLocalName) - 1));
}

void Bt_PowerUpComplete(const uint32_t* values, uint32_t count) {
    if (count < kPowerUpValues ||
        (values[kClass] != HM_CLASS_SUCCESS && values[kClass] != HM_CLASS_LOADER_MODE)) {
        ZEQ_TRACE(kTag, "controller initialisation failed: class %u, status %u",
                  count > kClass ? values[kClass] : 0u, count > kStatus ? values[kStatus] : 0u);
        Bt_GiveAnswer(&Bt_State().InterfaceAdd, 1);
        return;
    }
    const uint16_t minimumRevision = Stack_Variant().MinimumHciRevision;
    if (minimumRevision != 0) {
        if (values[kHciRevision] < minimumRevision) {
            Bt_GiveAnswer(&Bt_State().InterfaceAdd, 1);  // silently, whatever the manufacturer
            return;
        }
    } else if (values[kClass] != HM_CLASS_LOADER_MODE &&
               values[kManufacturer] != Bt_AcceptedManufacturer()) {
        RejectController(values[kManufacturer]);
        return;
    }
    Bt_BuildVersionBlock(LocalVersion(values));
    Bt_SetVersionBlock(0, g_versionBlock);
    Bt_GiveAnswer(&Bt_State().InterfaceAdd, 0);
    if (Bnep_Register(Plci_BnepIncomingCallback, Plci_BnepConnectedCallback,
                      Plci_BnepDisconnectCallback, kBnepMtu, Hm_GetLocalBdAddr()) == 0) {
        Bt_State().BnepRegistered = true;
    }
}

ULONG Bt_PowerUpReadAddress() {
    HmRecord* command = NewCommand(HM_CMD_READ_LOCAL_ADDRESS, nullptr);
    if (command == nullptr) {
        return 1;
    }
    // Command 265 carries its completion in word 2 and its user word in word 1.
    command->w[2] = Hm_CompletionWord(CM_Powerup_READ_BDADDR_Complete);
    return PostCommand(command, 0);
}

void CM_Powerup_READ_BDADDR_Complete(const uint32_t* values, uint32_t count) {
    if (count < 4 || values[3] != 0) {
        ZEQ_TRACE(kTag, "CM_Powerup_READ_BDADDR_Complete failed: %d, %d\n",
                  count > 2 ? static_cast<int>(values[2]) : 0,
                  count > 3 ? static_cast<int>(values[3]) : 0);
        return;
    }
    BdAddr address{};
    zeq::WriteLe32(address.b, values[0]);
    zeq::WriteLe16(address.b + 4, static_cast<USHORT>(values[1]));
    const UCHAR* a = address.b;
    ZEQ_TRACE(kTag, "CM_Powerup_READ_BDADDR_Complete: BD_ADDR is %02x:%02x:%02x:%02x:%02x:%02x\n",
              a[5], a[4], a[3], a[2], a[1], a[0]);
    const uint32_t classOfDevice = DevDb_GetClassOfDevice(address);
    const uint8_t* name = DevDb_GetName(address);
    ZEQ_TRACE(kTag, "CM_Powerup_READ_BDADDR_Complete: DeviceClass: %x\n", classOfDevice);
    const uint32_t nameLength = name != nullptr ? name[0] : 0;
    const char* nameText = name != nullptr ? reinterpret_cast<const char*>(name + 1) : "";
    ZEQ_TRACE(kTag, "CM_Powerup_READ_BDADDR_Complete: DeviceName: %.*s\n",
              static_cast<int>(nameLength), nameText);
    const uint32_t nameWord = nameLength != 0 ? Hm_CopyName(nameText, nameLength) : 0;
    PostInitController(nullptr, classOfDevice & 0xFFFFFF, nameWord);
}

VOID Bt_PowerUp(ULONG powerLost) {
    const bool started = Bt_SchedulerRuns();
    if (started) {
        Hci_Link().powerUp(powerLost);
    }
    Bt_InitSyncWait();
    Os_InitTimers();
    if (!started) {
        return;  // the device start brings the adapter up
    }
    Hm_PowerUpReset();
    ReportLinksDown();
    Bt_PowerUpReadAddress();
    L2cap_ResetCredits();
}

ULONG Bt_PowerDown() {
    ZEQ_TRACE(kTag, "Bt_PowerDown()\n");
    Os_ExitTimers();
    Bt_CancelSyncWait();
    Hci_Link().powerDown();
    return 1;
}

VOID Bt_RequestStackExit(ULONG self) {
    BtBringup& state = Bt_State();
    state.StackExit = {Bt_AnswerStackRequest, self};
    if (!Bt_SchedulerRuns()) {
        state.ExitDue = true;  // no started adapter to reset
        return;
    }
    if (!PostReset(ExitResetComplete)) {
        // The layers go down on the next pass without the reset.
        state.ExitDue = true;
        state.ExitResult = 1;
    }
}

VOID Bt_RequestPowerDown(ULONG self) {
    Bt_State().PowerDown = {Bt_AnswerPowerRequest, self};
    if (!Bt_SchedulerRuns()) {
        PowerDownNow(false);  // no started adapter to reset
    } else if (!PostReset(PowerDownResetComplete)) {
        PowerDownNow(true);
    }
}
