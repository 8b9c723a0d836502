// The stack's mailboxes, the stack thread's pass, and the stack's init and exit in their order.
#include "drivers/stack/bringup.h"

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_event.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/l2cap/l2cap_data.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/powerup.h"
#include "drivers/stack/stack_utils.h"
#include "drivers/stack/stack_variant.h"
#include "os/CapiCore.h"
#include "os/drvparams.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("bringup");

BtBringup g_state;
BtStepObserver g_observer = nullptr;
ULONG g_acceptedManufacturer = HM_MAKER_COMPANY_ID;

// Scheduler calls per pass.
constexpr ULONG kSchedulerCalls = 9;
constexpr uint32_t kL2capMaximumSdu = 4096;
constexpr uint32_t kRfcommMtu = 672;
constexpr uint32_t kHcipBufferSize = 4096;
constexpr uint32_t kNcciRecords = 25;

CCapiController* Controller0() {
    CCapiManager* core = CCapiManager::Instance();
    return core != nullptr ? core->Controllers().First() : nullptr;
}

PULONG NextRequest(PULONG (CCapiController::*next)()) {
    CCapiController* controller = Controller0();
    return controller != nullptr ? (controller->*next)() : nullptr;
}

VOID CompleteRequest(VOID (CCapiController::*complete)(ULONG, ULONG), ULONG status, ULONG self) {
    if (CCapiController* controller = Controller0()) {
        (controller->*complete)(status, self);
    }
}

// False when the observer makes the step fail.
bool Observe(PCSTR step) {
    return g_observer == nullptr || g_observer(step) == 0;
}

// ---- Stack init

BOOLEAN RawHciMode() {
    return Hm_Settings()->RawHci != 0;
}

// Who hands what to whom below the message interface.
void WireLayers() {
    // The HCI manager does not know which profile wanted the link that needs a PIN: profile 0.
    Hm_SetLayers({Hm_CommandProcessor, Hm_EventProcessor, L2cap_AclReceive, Bt_BasebandStatusChanged,
                  L2cap_LinkUp, L2cap_LinkDown,
                  [](const BdAddr& address, uint32_t deviceId) { Bt_IndRequestPIN(address, 0, deviceId); }});
    Hci_SetReceivers({Hci_EventDispatch, Hm_AclDataIn, Hs_ScoReceive, Hcip_Receive});
    Hci_SetAclSentNotice(L2cap_AclSent);
    if (Stack_Variant().FirmwareService) {
        Hci_SetEventTargets({L2cap_LowerEvent, Fw_LoaderEvent, Fw_MemoryDataEvent, Fw_VersionTextEvent,
                             Fw_SecondVersionTextEvent, Fw_ParameterAreaEvent});
    } else {
        Hci_SetEventTargets({L2cap_LowerEvent, nullptr, nullptr, nullptr, nullptr, nullptr});
    }
    Fw_SetLowerLayer({[](const UCHAR* packet, ULONG length) { Hci_Link().sendCommand(packet, length); },
                      RawHciMode});
}

struct InitStep {
    PCSTR name;
    bool (*run)();  // false: the step failed
    bool required;
};

const InitStep kInitSteps[] = {
    {"InitHook", [] { return Bt_Stub0() == 0; }, false},
    {"Os_InitTimers", [] { Os_InitTimers(); return true; }, false},
    // Required: a transport whose init failed holds no requests and no "HCI_List", so nothing
    // would ever reach the controller (every command fails with status 3, and no restart takes
    // the requests again): a stack without it could answer no "InterfaceAdd".
    {"Hci_TransportInit", [] { return Hci_Link().init(kHciAclSize) == 1; }, true},
    {"Bt_InitSyncWait", [] { Bt_InitSyncWait(); return true; }, false},
    {"Fw_Init",
     [] {
         if (Stack_Variant().FirmwareService) {
             Fw_Init();
         }
         return true;
     },
     false},
    {"Bt_InitMessageLayer", [] { return Bt_InitMessageLayer() == 0; }, true},
    {"L2cap_Init", [] { return L2cap_Init(kL2capMaximumSdu) == 0; }, false},
    {"Sdm_Init", [] { return Sdm_Init() == 0; }, true},
    {"Sdp_Init", [] { return Sdp_Init() == 0; }, true},
    {"RemStat_Init", [] { return RemStat_Init() == 0; }, true},
    {"Hm_Init",
     [] {
         return Hm_Init({Plci_AclRequestCallback, Plci_AclLostCallback, Plci_RoleChangeCallback,
                         Bt_IsStackBusy}) == 0;
     },
     true},
    {"ProfReg_Init", [] { return ProfReg_Init() == 0; }, true},
    {"Bt_InitApplCount", [] { Bt_InitApplCount(); return true; }, true},
    {"Plci_Init", [] { return Plci_Init() == 0; }, true},
    {"Rfc_Init", [] { return Rfc_Init() == 0; }, true},
    {"Rfc_Register",
     [] {
         return Rfc_Register(Plci_RfcSessionCallback, Plci_RfcConnectCallback, Plci_RfcDisconnectCallback,
                             kRfcommMtu) == 0;
     },
     true},
    {"RfcommChannels",
     [] {
         Bt_SetProfileChannel(BT_PROFILE_DUN, 1);
         Bt_SetProfileChannel(BT_PROFILE_SPP, 2);
         Bt_SetProfileChannel(BT_PROFILE_OBEX_PUSH, 3);
         Bt_SetProfileChannel(BT_PROFILE_HEADSET_AG, 4);
         Bt_SetProfileChannel(BT_PROFILE_OBEX_FTP, 5);
         g_state.BnepRegistered = false;
         return true;
     },
     false},
    {"Bnep_Init", [] { return Bnep_Init() == 0; }, true},
    {"BnepChannels",
     [] {
         Bt_SetProfileChannel(BT_PROFILE_PAN_N, BT_PSM_BNEP);
         Bt_SetProfileChannel(BT_PROFILE_PAN_G, BT_PSM_BNEP);
         return true;
     },
     false},
    {"Hs_Init", [] { return Hs_Init() == 0; }, true},
    {"Cmtp_Init", [] { Bt_SetProfileChannel(BT_PROFILE_CIP, Cmtp_Init(Msg_CmtpCallbacks())); return true; }, false},
    {"Hcip_Init", [] { return Hcip_Init() == 0; }, true},
    {"Hcip_SetCallbacks", [] { Hcip_SetCallbacks(nullptr, Ncci_HcipEntered, Ncci_HcipLeft, kHcipBufferSize); return true; }, false},
    {"Ncci_Init", [] { return Ncci_Init(kNcciRecords) == 0; }, true},
    {"Hcrp_Init", [] { Hcrp_Init(); return true; }, true},
    {"Hcrp_Register",
     [] {
         Hcrp_Register(Plci_HcrpConnectCallback, Plci_HcrpDisconnectCallback);
         return true;
     },
     false},
};

// ---- Stack exit

struct ExitStep {
    PCSTR name;
    void (*run)();
};

const ExitStep kExitSteps[] = {
    {"Bt_ExitApplications", Bt_ExitApplications},
    {"Hcrp_Deregister", Hcrp_Deregister},
    {"Hcrp_Exit", Hcrp_Exit},
    {"Ncci_Exit", Ncci_Exit},
    {"Plci_Exit", Plci_Exit},
    {"Bt_ResetApplCount", Bt_ResetApplCount},
    {"Sdm_Exit", Sdm_Exit},
    {"ProfReg_Exit", ProfReg_Exit},
    {"Hcip_FreeBuffer", Hcip_FreeBuffer},
    {"Hcip_Exit", Hcip_Exit},
    {"Hm_Exit", Hm_Exit},
    {"Sdp_Exit", [] { Sdp_Exit(); }},
    {"RemStat_Exit", RemStat_Exit},
    {"Cmtp_Exit", Cmtp_Exit},
    {"Bnep_Deregister",
     [] {
         if (g_state.BnepRegistered) {
             Bnep_Deregister();
             g_state.BnepRegistered = false;
         }
     }},
    {"Bnep_Exit", Bnep_Exit},
    {"Hs_Exit", Hs_Exit},
    {"Rfc_Deregister", Rfc_Deregister},
    {"Rfc_Exit", Rfc_Exit},
    {"L2capExitHook", [] { Bt_Stub0(); }},
    {"L2cap_Exit", L2cap_Exit},
    {"Bt_ResetDeferredStart", Bt_ResetDeferredStart},
    {"Fw_Exit",
     [] {
         if (Stack_Variant().FirmwareService) {
             Fw_Exit();
         }
     }},
    {"Os_ExitTimers", Os_ExitTimers},
    {"Hci_TransportStop", [] { Hci_Link().exit(); }},
    {"ExitHook", [] { Bt_Stub0(); }},
};

// ---- Mailboxes

VOID ClearState() {
    g_state = {};
}

// The exit's controller reset has completed: the layers go down and "StackExit" is answered.
VOID FinishStackExit() {
    g_state.ExitDue = false;
    g_state.Initialised = false;
    Bt_StackExit();
    BtPendingAnswer pending = g_state.StackExit;
    ClearState();
    Bt_GiveAnswer(&pending, 0);
}

VOID AddInterface(ULONG value, ULONG self) {
    if (g_state.Interface.InUse != 0) {
        Bt_AnswerInterfaceRequest(1, self);
        return;
    }
    g_state.Interface = {1, 0, value};
    if (value == 0 || !g_state.Initialised || !g_state.Powered) {
        Bt_AnswerInterfaceRequest(1, self);
        return;
    }
    g_state.InterfaceAdd = {Bt_AnswerInterfaceRequest, self};
    if (Bt_DeviceStart() != 0) {
        Hci_Link().powerDown();  // the next add starts it again
        Bt_ClearInterface(&g_state.Interface);
        Bt_GiveAnswer(&g_state.InterfaceAdd, 1);
    }
}

// The message the request's handle names; null when it names none.
PUCHAR MessageOf(ULONG handle) {
    return static_cast<PUCHAR>(zeq::ResolveHandle(handle));
}

}  // namespace

// ---- Adapters

PULONG Bt_GetStackRequest() { return NextRequest(&CCapiController::NextStackRequest); }
VOID Bt_AnswerStackRequest(ULONG status, ULONG self) {
    CompleteRequest(&CCapiController::CompleteStackRequest, status, self);
}
PULONG Bt_GetInterfaceRequest() { return NextRequest(&CCapiController::NextInterfaceRequest); }
VOID Bt_AnswerInterfaceRequest(ULONG status, ULONG self) {
    CompleteRequest(&CCapiController::CompleteInterfaceRequest, status, self);
}
PULONG Bt_GetPowerRequest() { return NextRequest(&CCapiController::NextPowerRequest); }
VOID Bt_AnswerPowerRequest(ULONG status, ULONG self) {
    CompleteRequest(&CCapiController::CompletePowerRequest, status, self);
}
PULONG Bt_GetApplRequest() { return NextRequest(&CCapiController::NextApplRequest); }
VOID Bt_AnswerApplRequest(ULONG status, ULONG self) {
    CompleteRequest(&CCapiController::CompleteApplRequest, status, self);
}

VOID Bt_GiveAnswer(BtPendingAnswer* pending, ULONG status) {
    const BtPendingAnswer answer = *pending;
    *pending = {};
    if (answer.answer != nullptr) {
        answer.answer(status, answer.self);
    }
}

BtBringup& Bt_State() { return g_state; }

BtInterface* Bt_FindInterface(ULONG value) {
    BtInterface* record = &g_state.Interface;
    return record->InUse != 0 && record->Value == value ? record : nullptr;
}

VOID Bt_ClearInterface(BtInterface* record) {
    if (record == &g_state.Interface) {
        g_state.Interface = {};
    }
}

bool Bt_SchedulerRuns() {
    // An add that came before the init leaves its record marked, but no layer is up to run: the
    // deferred L2CAP start would fail on every pass and keep the stack thread spinning.
    const BtInterface* record = Bt_NextInterface(nullptr);
    return record != nullptr && record->Value != 0 && g_state.Initialised;
}

BtInterface* Bt_NextInterface(BtInterface* after) {
    return after == nullptr && g_state.Interface.InUse != 0 ? &g_state.Interface : nullptr;
}

// ---- The pass

LONG Bt_StackThreadBody() {
    if (g_state.ExitDue) {
        FinishStackExit();
        return 1;
    }
    if (Bt_ServeStackMailbox() != 0 || Bt_ServePowerMailbox() != 0 ||
        Bt_ServeInterfaceMailbox() != 0) {
        return 1;
    }
    if (!Bt_SchedulerRuns()) {
        return 0;
    }
    for (ULONG call = 0; call < kSchedulerCalls; ++call) {
        if (Bt_Schedule() == 0) {
            return 0;
        }
    }
    return 1;
}

ULONG Bt_ServeStackMailbox() {
    const PULONG view = Bt_GetStackRequest();
    if (view == nullptr) {
        return 0;
    }
    const ULONG self = view[1];
    switch (view[0]) {
        case kStackInit: {
            ClearState();
            g_state.Powered = true;
            const bool up = Bt_StackInit(0, 0) != 0;
            g_state.Initialised = up;
            Bt_AnswerStackRequest(up ? 0 : 1, self);
            break;
        }
        case kStackQueryExit:
            Bt_AnswerStackRequest(!g_state.Initialised || Bt_HasApplications() ? 1 : 0, self);
            break;
        case kStackExit:
            Bt_RequestStackExit(self);
            break;
        default:
            Bt_AnswerStackRequest(0, self);
            break;
    }
    return 1;
}

ULONG Bt_ServeInterfaceMailbox() {
    const PULONG view = Bt_GetInterfaceRequest();
    if (view == nullptr) {
        return 0;
    }
    const ULONG value = view[1];
    const ULONG self = view[2];
    switch (view[0]) {
        case kInterfaceAdd:
            AddInterface(value, self);
            break;
        case kInterfaceQuery: {
            const bool up = g_state.Initialised && g_state.Powered && Bt_FindInterface(value);
            Bt_AnswerInterfaceRequest(up ? 0 : 1, self);
            break;
        }
        case kInterfaceRemove:
            Bt_ClearInterface(Bt_FindInterface(value));
            Bt_AnswerInterfaceRequest(0, self);
            break;
        default:
            Bt_AnswerInterfaceRequest(0, self);
            break;
    }
    return 1;
}

ULONG Bt_ServePowerMailbox() {
    const PULONG view = Bt_GetPowerRequest();
    if (view == nullptr) {
        return 0;
    }
    const ULONG self = view[4];
    switch (view[0]) {
        case kPowerQueryDown:
            Bt_AnswerPowerRequest(g_state.Initialised && g_state.Powered ? 0 : 1, self);
            break;
        case kPowerDown:
            Bt_RequestPowerDown(self);
            break;
        case kPowerUp:
            Bt_PowerUp(view[3] != 0 ? 1 : 0);  // (0, woken flag, power-lost flag)
            g_state.Powered = true;
            Bt_AnswerPowerRequest(0, self);
            break;
        default:
            Bt_AnswerPowerRequest(0, self);
            break;
    }
    return 1;
}

ULONG Bt_ServeApplMailbox(PUCHAR* message, ULONG* length) {
    *message = nullptr;
    *length = 0;
    const PULONG view = Bt_GetApplRequest();
    if (view == nullptr) {
        return 0;
    }
    const ULONG applId = view[1] & 0xFFFF;
    const ULONG self = view[5];
    switch (view[0]) {
        case kApplRegister: {
            const bool allowed = view[2] != 0 && applId != 0 && g_state.Interface.InUse != 0 &&
                                 g_state.Initialised && g_state.Powered;
            Bt_AnswerApplRequest(allowed && Bt_RegisterApplication(applId) == 0 ? 0 : 1, self);
            break;
        }
        case kApplRelease:
            Bt_ReleaseApplication(applId);
            Bt_AnswerApplRequest(0, self);
            break;
        case kApplMessage:
            *message = MessageOf(view[4]);
            if (*message == nullptr) {
                Bt_AnswerApplRequest(1, self);  // the mailbox hands out its next message
                break;
            }
            *length = view[3];
            g_state.ApplMessage = {Bt_AnswerApplRequest, self};
            break;
        default:
            Bt_AnswerApplRequest(0, self);
            break;
    }
    return 1;
}

VOID Bt_CompleteApplMessage(ULONG status) {
    Bt_GiveAnswer(&g_state.ApplMessage, status);
}

// ---- Stack life

ULONG Bt_StackInit(ULONG, ULONG) {
    g_acceptedManufacturer = CDriverParameters().ManufacturerId(HM_MAKER_COMPANY_ID);
    WireLayers();
    for (const InitStep& step : kInitSteps) {
        const bool ok = Observe(step.name) && step.run();
        if (!ok && step.required) {
            ZEQ_TRACE(kTag, "Bt_StackInit: %s failed", step.name);
            return 0;
        }
    }
    return 1;
}

ULONG Bt_StackExit() {
    for (const ExitStep& step : kExitSteps) {
        Observe(step.name);
        step.run();
    }
    return 0;
}

ULONG Bt_AcceptedManufacturer() { return g_acceptedManufacturer; }

VOID Bt_SetStepObserver(BtStepObserver observer) { g_observer = observer; }
