// The fakes of the profile records', SDP manager's and local records' tests and fuzzer.
#include "drivers/stack/msg/tests/profile_core_fakes.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/sdp_manager.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/stack_utils.h"
#include "os/StackInterface.h"
#include "os/mem.h"

namespace proftest {
namespace {

PlciRecord g_plcis[PLCI_COUNT];
FakeSdpClient g_client;
SdpResultCallback g_result = nullptr;
SdpConnectionCallback g_event = nullptr;
alignas(8) uint8_t g_connection[64];
ULONGLONG g_now = 0;
ULONGLONG g_due = 0;
CCallbackTimer::Callback g_timer = nullptr;
LONG g_lockDepth = 0;

void Record(const std::string& call) { Calls().push_back(call); }

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

}  // namespace

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

uint32_t& OutputFaults() {
    static uint32_t faults = 0;
    return faults;
}

BtApplRecord* Register(uint32_t applId, uint32_t maxLogicalConnection) {
    appltest::CoreRegister(applId, 7, 2048, maxLogicalConnection);
    Bt_RegisterApplication(applId);
    return Bt_FindApplication(applId);
}

PlciRecord& Plci(uint32_t index) { return g_plcis[index]; }

void Advance(uint32_t ms) {
    const ULONGLONG until = g_now + ms;
    while (g_timer != nullptr && g_due <= until) {
        g_now = g_due;
        CCallbackTimer::Callback timer = g_timer;
        g_timer = nullptr;
        ++g_lockDepth;  // timers run under the stack lock
        timer(0);
        --g_lockDepth;
    }
    g_now = until;
}

FakeSdpClient& SdpClient() { return g_client; }

SdpConnection* FakeConnection() { return reinterpret_cast<SdpConnection*>(g_connection); }

void ReportConnected() {
    g_client.Open = true;
    g_event(FakeConnection(), nullptr, SDP_EVENT_OPEN_OR_CLOSED, 0, 1);
}

void ReportClosed() {
    g_client.Open = false;
    g_event(FakeConnection(), nullptr, SDP_EVENT_OPEN_OR_CLOSED, 0, 0);
}

void ReportResult(SdpResultList* result) { g_result(FakeConnection(), 0, 0, result); }

BdAddr Address(uint8_t last) { return BdAddr{{last, 0, 0, 0, 0, 0}}; }

std::string Text(const BdAddr& address) {
    char text[BDADDR_TEXT_SIZE];
    BdAddr_Format(address, text);
    return text;
}

void ResetFakes() {
    appltest::ResetApplSlots();
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        g_plcis[i] = PlciRecord{};
        g_plcis[i].Value = (i + 1) * 256 + 1;
        g_plcis[i].HciHandle = -1;
    }
    g_client = FakeSdpClient{};
    g_now = 0;
    g_timer = nullptr;
    Calls().clear();
    OutputFaults() = 0;
    Os_InitTimers();
    Bt_InitApplCount();
    Sdp_RemoveAllRecords();
    Sdm_Init();
    ProfReg_Init();
    for (uint32_t p = 0; p < BT_PROFILE_COUNT; ++p) {
        Bt_SetProfileChannel(p, 0);
    }
    Bt_SetProfileChannel(BT_PROFILE_DUN, 1);
    Bt_SetProfileChannel(BT_PROFILE_SPP, 2);
    Bt_SetProfileChannel(BT_PROFILE_OBEX_PUSH, 3);
    Bt_SetProfileChannel(BT_PROFILE_HEADSET_AG, 4);
    Bt_SetProfileChannel(BT_PROFILE_OBEX_FTP, 5);
    Bt_SetProfileChannel(BT_PROFILE_CIP, 0x1001);
}

void ReleaseAll() {
    for (uint32_t applId = 1; applId <= kApplSlots; ++applId) {
        if (BtApplRecord* appl = Bt_FindApplication(applId)) {
            SdpRec_ReleaseAppl(appl);
            for (uint32_t p = 1; p < BT_APPL_PROFILES; ++p) {
                for (uint32_t set : {BT_SET_CLIENT, BT_SET_SERVER}) {
                    Bt_ApplClearProfile(appl, set, p);
                }
            }
            appl->InUse = 0;
        }
    }
    SdpRec_RemoveAppl();
    Sdm_Exit();
    ProfReg_Exit();
    Sdp_RemoveAllRecords();
    DevDb_Clear();
    Os_ExitTimers();
}

}  // namespace proftest

using namespace proftest;

// ---- The CAPI core

// The application slots are fake_appl_slots.cpp's.
BOOLEAN Bt_IsApplPrivileged(ULONG) { return FALSE; }
VOID Bt_SetStackBusy(ULONG busy) { Record("busy " + std::to_string(busy)); }
ULONGLONG Bt_GetMilliseconds() { return g_now; }
BOOLEAN Bt_StartSystemTimer(ULONG ms, CCallbackTimer::Callback callback, ULONG) {
    g_timer = callback;
    g_due = g_now + ms;
    return TRUE;
}
VOID Bt_Lock() { ++g_lockDepth; }
VOID Bt_Unlock() { --g_lockDepth; }
BOOLEAN Bt_IsLocked() { return g_lockDepth != 0; }
LONG Bt_LockDepth() { return g_lockDepth; }
LONG Bt_InterlockedAdd(LONG volatile* value, LONG addend) { return __atomic_add_fetch(value, addend, __ATOMIC_SEQ_CST); }
VOID CopyBytes(PVOID destination, const VOID* source, ULONG count) { std::memmove(destination, source, count); }
// Only the stack's exit releases every application; these tests release by hand.
uint32_t Bt_ReleaseApplication(uint32_t) { return 1; }

// ---- The output path: what an application would receive

uint32_t Bt_SendToApplication(const BtMsgRecord* record) {
    Bytes wire(2048);
    const BtInfo result = BtMsg_Encode(record, wire.data(), static_cast<uint32_t>(wire.size()));
    if (result != 0 || Bt_IsLocked()) {
        ++OutputFaults();
        return result;
    }
    wire.resize(wire[0] | wire[1] << 8);
    if (!appltest::AddSent(std::move(wire))) {
        ++OutputFaults();
    }
    return 0;
}

// ---- The PLCI layer and the FACILITY senders

PlciRecord* Plci_FindByValue(uint32_t value) {
    for (PlciRecord& plci : g_plcis) {
        if (plci.InUse != PLCI_FREE && plci.Value == value) {
            return &plci;
        }
    }
    return nullptr;
}

uint32_t Plci_Abort(uint32_t value) {
    Record("abort " + Hex(value));
    return 0;
}

void Plci_CloseSdpClient(const BdAddr& address) { Record("sdp-plcis-closed " + Text(address)); }

bool Bt_IndProfileDisconnect(uint32_t value, uint32_t info) {
    ProfConnRecord* record = ProfReg_FindByNcci(value);
    if (record == nullptr) {
        record = ProfReg_FindByPlci(value);
    }
    if (record == nullptr) {
        return false;
    }
    Record("profile-disconnect " + Hex(value) + " " + Hex(info));
    ProfReg_Delete(record);
    return true;
}

void Bt_IndProfileDisconnectRecord(ProfConnRecord* record, uint32_t info) {
    Record("profile-disconnect-record " + Hex(record->Slci) + " " + Hex(info));
    ProfReg_Delete(record);
}

// ---- The SDP client

uint32_t Sdp_ClientOpen(const BdAddr* address, SdpResultCallback result, SdpConnectionCallback event) {
    Record("open " + Text(*address));
    g_result = result;
    g_event = event;
    return g_client.OpenAnswer;
}

uint32_t Sdp_ClientSearch(SdpConnection*, const SdpUuid& uuid, uint32_t) {
    char text[16];
    std::snprintf(text, sizeof(text), "search %04x", uuid.Short);
    Record(text);
    return g_client.SearchAnswer;
}

void Sdp_ClientClose(SdpConnection* connection) {
    if (connection != nullptr) {
        Record("close");
    }
}

SdpConnection* Sdp_ClientConnection(const BdAddr&) { return g_client.Open ? FakeConnection() : nullptr; }
