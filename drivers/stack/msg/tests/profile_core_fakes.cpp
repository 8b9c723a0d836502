// The fakes of the profile records', SDP manager's and local records' tests and fuzzer.
#include "drivers/stack/msg/tests/profile_core_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

struct Slot {
    bool Registered = false;
    alignas(8) uint8_t Record[608] = {};
};

Slot g_slots[kApplSlots + 1];
alignas(8) uint8_t g_placeholder[608];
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

std::vector<Sent>& SentMessages() {
    static std::vector<Sent> sent;
    return sent;
}

BtApplRecord* Register(uint32_t applId, uint32_t maxLogicalConnection) {
    g_slots[applId] = Slot{};
    g_slots[applId].Registered = true;
    Bt_RegisterApplication(applId);
    BtApplRecord* appl = Bt_FindApplication(applId);
    appl->MaxLogicalConnection = maxLogicalConnection;
    return appl;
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
    for (Slot& slot : g_slots) {
        slot = Slot{};
    }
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
    SentMessages().clear();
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

PVOID Bt_GetApplStackRecord(ULONG applIndex) {
    return applIndex >= 1 && applIndex <= kApplSlots && g_slots[applIndex].Registered ? g_slots[applIndex].Record
                                                                                     : nullptr;
}
ULONG Bt_GetApplMaxBDataBlocks(ULONG) { return 7; }
ULONG Bt_GetApplMaxBDataLen(ULONG) { return 2048; }
BOOLEAN Bt_IsApplPrivileged(ULONG) { return FALSE; }
ULONG Bt_GetApplMaxLogicalConnections(ULONG) { return 2; }

BtApplIterator* Bt_FirstAppl(BtApplIterator* iterator) {
    iterator->index = 0;
    return Bt_NextAppl(iterator);
}

BtApplIterator* Bt_NextAppl(BtApplIterator* iterator) {
    if (++iterator->index > kApplSlots) {
        return nullptr;
    }
    std::memset(g_placeholder, 0, sizeof(g_placeholder));
    PVOID record = Bt_GetApplStackRecord(iterator->index);
    iterator->record = record != nullptr ? record : g_placeholder;
    return iterator;
}

PVOID Bt_PoolAlloc(ULONG size) { return std::calloc(1, size); }
VOID FreeBuffer(PVOID block) { std::free(block); }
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
    Sent sent;
    sent.Wire.resize(2048);
    const BtInfo result = BtMsg_Encode(record, sent.Wire.data(), static_cast<uint32_t>(sent.Wire.size()));
    if (result != 0 || Bt_IsLocked()) {
        ++OutputFaults();
        return result;
    }
    sent.Wire.resize(sent.Wire[0] | sent.Wire[1] << 8);
    if (BtMsg_Decode(&sent.Record, sent.Wire.data(), static_cast<uint32_t>(sent.Wire.size())) != 0) {
        ++OutputFaults();
    }
    SentMessages().push_back(std::move(sent));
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
