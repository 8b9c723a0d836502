// The fake CAPI core and the recording stand-ins of the message interface's tests.
#include "drivers/stack/msg/tests/msg_fakes.h"

#include <cstdlib>
#include <cstring>
#include <deque>

#include "drivers/stack/bringup.h"
#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"
#include "os/StackInterface.h"

namespace msgtest {
namespace {

// Replaces the surroundings of the message layer: the core's mailbox and output, the request
// handlers, the flash service, the profile and device records and the HCI manager. Tests queue
// messages and preset results in Fw() and Layers(); many of the fakes append a line to Calls(),
// which gives one ordered trace across the layers. The state is static and shared by the tests, so
// MsgTest::SetUp resets it before it starts the layer.
std::deque<Bytes> g_mailbox;
// Owns the message last handed out, since the mailbox passes only a pointer.
Bytes g_current;
bool g_locked = false;
bool g_privileged[kApplSlots + 1];

void Record(const char* name) { Calls().push_back(name); }

}  // namespace

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

std::vector<uint32_t>& Completions() {
    static std::vector<uint32_t> completions;
    return completions;
}

void QueueMessage(const Bytes& message) { g_mailbox.push_back(message); }

void SetStackLocked(bool locked) { g_locked = locked; }
void SetPrivileged(uint32_t applId, bool privileged) { g_privileged[applId] = privileged; }

LayersFake& Layers() {
    static LayersFake fake;
    return fake;
}

FwFake& Fw() {
    static FwFake fake;
    return fake;
}

FwParamRecord* ParamList(const std::vector<std::pair<uint8_t, std::string>>& records) {
    FwParamRecord* list = nullptr;
    // Built from the back so that the list keeps the vector's order: for tags 1, 2 the node for 2
    // is made first, then 1 is put in front of it. An empty vector gives null. Each node is its
    // own Os_Alloc block and is freed singly.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        auto* record = static_cast<FwParamRecord*>(Os_Alloc(sizeof(FwParamRecord)));
        record->tag = it->first;
        // The length field is one byte, so a text must not exceed 255 bytes.
        record->length = static_cast<UCHAR>(it->second.size());
        std::memcpy(record->data, it->second.data(), it->second.size());
        record->next = list;
        list = record;
    }
    return list;
}

Bytes Encode(const BtMsgRecord& record) {
    Bytes wire(2048);
    EXPECT_EQ(BtMsg_Encode(&record, wire.data(), static_cast<uint32_t>(wire.size())), 0);
    // The first two bytes are the message's total length, low byte first: 0x2C, 0x01 gives 300.
    // The spare buffer behind it is cut off.
    wire.resize(wire[0] | wire[1] << 8);
    return wire;
}

void MsgTest::SetUp() {
    appltest::ResetApplSlots();
    g_mailbox.clear();
    Calls().clear();
    Completions().clear();
    g_locked = false;
    for (bool& privileged : g_privileged) {
        // Every application starts privileged; a test takes the right away with SetPrivileged.
        privileged = true;
    }
    Fw() = FwFake{};
    // Has to come before the initialisation below: a reset afterwards would wipe a callback stored
    // through DevDb_SetNotifications.
    Layers() = LayersFake{};
    Bt_InitApplCount();
    Bt_InitMessageLayer();
}

void MsgTest::TearDown() {
    Bt_ExitApplications();
    Bt_ResetApplCount();
}

}  // namespace msgtest

using namespace msgtest;

// ---- The CAPI core

// The application slots are fake_appl_slots.cpp's.

VOID Bt_PutApplMessage(const VOID* message) {
    const auto* bytes = static_cast<const uint8_t*>(message);
    // The size comes from the message's own length field, and the bytes are copied, so the
    // sender's buffer is not needed afterwards. A message that does not decode fails the test.
    EXPECT_TRUE(appltest::AddSent(Bytes(bytes, bytes + (bytes[0] | bytes[1] << 8))));
    // Names the entry AddSent has just appended, so it must follow that call.
    Calls().push_back("sent " + std::string(BtMsg_MessageName(&SentMessages().back().Record)));
}

BOOLEAN Bt_IsLocked() { return g_locked; }
LONG Bt_LockDepth() { return g_locked ? 1 : 0; }

ULONG Bt_ServeApplMailbox(PUCHAR* message, ULONG* length) {
    if (g_mailbox.empty()) {
        return 0;
    }
    // Copied out before the pop destroys the queued element; the pointer handed out holds until
    // the next message is served.
    g_current = g_mailbox.front();
    g_mailbox.pop_front();
    *message = g_current.data();
    *length = static_cast<ULONG>(g_current.size());
    return 1;
}

VOID Bt_CompleteApplMessage(ULONG status) { Completions().push_back(status); }

// ---- Recording stand-ins of the PLCI, NCCI and FACILITY layers

#define RECORDING_HANDLER(name) \
    void name(BtMsgRecord*) { Record(#name); }
RECORDING_HANDLER(Plci_ConnectReq)
RECORDING_HANDLER(Plci_ConnectResp)
RECORDING_HANDLER(Plci_ConnectActiveResp)
RECORDING_HANDLER(Plci_DisconnectReq)
RECORDING_HANDLER(Plci_DisconnectResp)
RECORDING_HANDLER(Bt_FacilityReq)
RECORDING_HANDLER(Bt_FacilityResp)
RECORDING_HANDLER(Bt_ConnectB3Req)
RECORDING_HANDLER(Bt_ConnectB3Resp)
RECORDING_HANDLER(Bt_ConnectB3ActiveResp)
RECORDING_HANDLER(Bt_DisconnectB3Req)
RECORDING_HANDLER(Bt_DisconnectB3Resp)
RECORDING_HANDLER(Bt_DataB3Req)
RECORDING_HANDLER(Bt_DataB3Resp)
#undef RECORDING_HANDLER

BOOLEAN Bt_IsApplPrivileged(ULONG applIndex) {
    // The bound is checked first, so an index past the last slot is unprivileged and never reads
    // the array.
    return applIndex <= kApplSlots && g_privileged[applIndex];
}

PVOID Os_Alloc(ULONG length) { return std::calloc(1, length); }
int Os_Free(PVOID block) {
    std::free(block);
    return 0;
}

// ---- The flash service and the controller

ULONG Fw_GetVersionText(PCHAR text) {
    // Clearing the whole field terminates any text shorter than it. The text is written even if
    // VersionResult reports a failure.
    std::memset(text, 0, kFwVersionTextSize);
    std::memcpy(text, Fw().VersionText.data(), Fw().VersionText.size());
    return Fw().VersionResult;
}
ULONG Fw_ScheduleQuery() { return Fw().QueryResult; }
ULONG Fw_GetImageBuffer(PUCHAR* buffer) {
    if (Fw().ImageBusy) {
        return 0;
    }
    // Refilled on each request, so nothing of an earlier image remains and bytes left unwritten
    // read 0xFF.
    std::fill(Fw().Image.begin(), Fw().Image.end(), 0xFF);
    *buffer = Fw().Image.data();
    return static_cast<ULONG>(Fw().Image.size());
}
ULONG Fw_StartFlashUpdate(FwFlashCompletion completion, ULONG_PTR user) {
    // The completion is kept only when the start succeeds. Nothing here calls it: the operation
    // stays pending until the holder of FlashDone runs it.
    if (Fw().FlashResult == 0) {
        Fw().FlashDone = completion;
        Fw().FlashUser = user;
    }
    return Fw().FlashResult;
}
ULONG Fw_ReadParameterBlock(FwReadCompletion completion, ULONG_PTR user) {
    // Counted before the result is looked at, so refused reads count as well.
    ++Fw().Reads;
    if (Fw().ReadResult == 0) {
        Fw().ReadDone = completion;
        Fw().ReadUser = user;
    }
    return Fw().ReadResult;
}
ULONG Fw_WriteParameterBlock(const FwParamRecord* list, FwWriteCompletion completion,
                             ULONG_PTR user) {
    Fw().Written.clear();
    for (; list != nullptr; list = list->next) {
        // Kept as text, tag 5 with "ab" as "5:ab", so the caller's list may be freed after the
        // call. A refused write is noted too.
        Fw().Written.push_back(std::to_string(list->tag) + ":" +
                               std::string(reinterpret_cast<const char*>(list->data), list->length));
    }
    if (Fw().WriteResult == 0) {
        Fw().WriteDone = completion;
        Fw().WriteUser = user;
    }
    return Fw().WriteResult;
}

void Hm_GetLocalInfo(uint8_t info[HM_LOCAL_INFO_SIZE]) {
    for (size_t i = 0; i < HM_LOCAL_INFO_SIZE; ++i) {
        // Each byte differs from its neighbours (0xA0, 0xA1, ...), so a shifted or shortened copy
        // shows.
        info[i] = static_cast<uint8_t>(0xA0 + i);
    }
}

// ---- Profile records, local records, device database, HCI manager

namespace {

// Overload for assembled text; a plain literal still picks the const char* one.
void Record(const std::string& call) { Calls().push_back(call); }

}  // namespace

void ProfReg_CleanupAppl(uint16_t applId) { Record("ProfReg_CleanupAppl(" + std::to_string(applId) + ")"); }
ProfConnRecord* ProfReg_FindByPlci(uint32_t value) {
    return value == Layers().RecordValue ? Layers().Record : nullptr;
}
ProfConnRecord* ProfReg_FindByNcci(uint32_t value) {
    // An NCCI has its connection number above the low 16 bits, so a RecordValue of 0x101 is found
    // only as a PLCI, while 0x10101 is found by both lookups.
    return value == Layers().RecordValue && value > 0xFFFF ? Layers().Record : nullptr;
}
void ProfReg_Delete(ProfConnRecord* record) {
    Record("ProfReg_Delete(" + std::to_string(record->Slci) + ")");
}
uint32_t SdpRec_Register(const BtMsgRecord& listen, BtApplRecord* appl, uint32_t mode) {
    Record(std::string(mode == SDPREC_CHECK ? "SdpRec_Register check(" : "SdpRec_Register apply(") +
           std::to_string(appl->ApplID) + "," + std::to_string(listen.ListenReq.Profile1) + ")");
    // A check and a failing apply both return here, before the application's profiles are touched.
    if (mode == SDPREC_CHECK || Layers().ApplyResult != 0) {
        return mode == SDPREC_CHECK ? Layers().CheckResult : Layers().ApplyResult;
    }
    // The chosen set becomes the requested one, unnamed.
    const uint32_t set = listen.ListenReq.Profile1 & 1;
    // Bit 0 chose the set, so profiles start at bit 1. Profile1 = 0x11 sets profile 4 in set 1 and
    // clears the others there; set 0 stays as it was.
    for (uint32_t p = 1; p < 32; ++p) {
        if ((listen.ListenReq.Profile1 >> p & 1) != 0) {
            Bt_ApplSetProfile(appl, set, p, "", 0);
        } else {
            Bt_ApplClearProfile(appl, set, p);
        }
    }
    return 0;
}
void SdpRec_RemoveAppl() { Record("SdpRec_RemoveAppl"); }
void SdpRec_ReleaseAppl(BtApplRecord* appl) {
    // InUse is part of the text so that a test can see whether the slot was still taken at the
    // time of the release.
    Record("SdpRec_ReleaseAppl(" + std::to_string(appl->ApplID) + ",in use " +
           std::to_string(appl->InUse) + ")");
}
uint32_t Rfc_CountFreeServerChannels() { return Layers().FreeChannels; }
void Plci_Release(PlciRecord* plci, bool withApplication) {
    Record("Plci_Release(" + std::to_string(plci->Value) + "," + std::to_string(withApplication) + ")");
}
uint32_t DevDb_Remove(uint32_t kind, DevDbName name, uint32_t value) {
    Record("DevDb_Remove(" + std::to_string(kind) + "," +
           std::string(reinterpret_cast<const char*>(name.Bytes), name.Length) + "," +
           std::to_string(value) + ")");
    return 0;
}
uint32_t DevDb_TakeChanged() {
    const uint32_t changed = Layers().DeviceDbChanged;
    // Reading takes the mark: a second call returns 0 until a test sets it again.
    Layers().DeviceDbChanged = 0;
    return changed;
}
void DevDb_SetNotifications(const DevDbNotifications& notifications) {
    Layers().NameListNotification = notifications.ProfileNameList;
}
void Bt_IndNotifyLinkKey(const BdAddr&, const uint8_t*) {}
void Bt_SendDeferredFacility() {}
ULONG Bt_NextId() {
    // Not reset by SetUp: the first id is 0x101 and the count runs on across tests.
    static ULONG id = 0x100;
    return ++id;
}

namespace {
HmRecord g_hmRecord;
}  // namespace

// All callers get the same record, uncleared and never null, so its content holds only until the
// next one fills it.
HmRecord* Hm_AllocRecord() { return &g_hmRecord; }
void Hm_FreeRecord(HmRecord*) {}
int32_t Hm_Post(HmRecord* record) {
    // Turned into text at once, because the shared record may be reused right after.
    Record("Hm_Post(" + std::to_string(record->w[HM_W_CODE]) + "," + std::to_string(record->w[3]) + ")");
    return 0;
}
