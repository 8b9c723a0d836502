// What a few applications send the stack: random LISTEN, MANUFACTURER, unknown and raw messages,
// encoded and decoded by the codec and dispatched, between registrations and releases, over the
// real device database, SDP database, local records and profile records. After every
// application's release the SDP records, the server channels, the profile records, the device
// database's entries and the pool blocks are as at start.
//
// Input: operations, each a byte: bits 0-1 the application (1..3), bits 2-4 what:
//   0, 1  LISTEN (server, client): DeviceClassMask u32, Profile1 u32, u16 length and that many
//         bytes of Additional Profile Information
//   2     MANUFACTURER: ManuID u32, Class u32, Function u32, u8 length and that many bytes of ManuData
//   3     a message of another command: command u8, subcommand u8, u8 length and that many bytes
//   4     raw bytes: u16 length and that many bytes, the header's application id set as the
//         CAPI core sets it
//   5     the application's release (or its registration again once released)
//   6     the flash service's pending completions run, the clock advances by u16 ms
//   7     the local records' refresh
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/fw/fw_params.h"
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/tests/fuzz_struct.h"
#include "drivers/stack/msg/tests/profile_core_fakes.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "os/StackInterface.h"

// The profile tests' fake CAPI core (its application slots and the rest), SDP client and PLCI
// lookups, without what this harness takes from the real message interface (the output path, the
// release, the profile indications), with its pool behind the block count below and the
// privilege of the first two applications.
#define Bt_SendToApplication FakeCore_SendToApplication
#define Bt_ReleaseApplication FakeCore_ReleaseApplication
#define Bt_IndProfileDisconnect FakeCore_IndProfileDisconnect
#define Bt_IndProfileDisconnectRecord FakeCore_IndProfileDisconnectRecord
#define Bt_PoolAlloc FakeCore_PoolAlloc
#define FreeBuffer FakeCore_FreeBuffer
#define Bt_IsApplPrivileged FakeCore_IsApplPrivileged
#include "drivers/stack/msg/tests/fake_appl_slots.cpp"     // NOLINT(bugprone-suspicious-include)
#include "drivers/stack/msg/tests/profile_core_fakes.cpp"  // NOLINT(bugprone-suspicious-include)
#undef Bt_SendToApplication
#undef Bt_ReleaseApplication
#undef Bt_IndProfileDisconnect
#undef Bt_IndProfileDisconnectRecord
#undef Bt_PoolAlloc
#undef FreeBuffer
#undef Bt_IsApplPrivileged

namespace {

using zeq::stack::test::FuzzInput;
using zeq::stack::test::FuzzStruct;

constexpr uint32_t kAppls = 3;

long g_liveBlocks = 0;
uint32_t g_badOutput = 0;

// The flash service's completions wait until the harness runs them, as the loader would later;
// like the loader, it runs one operation at a time.
struct PendingFw {
    FwFlashCompletion Flash = nullptr;
    FwReadCompletion Read = nullptr;
    FwWriteCompletion Write = nullptr;
    ULONG_PTR FlashUser = 0, ReadUser = 0, WriteUser = 0;
};
PendingFw g_fw;
bool FwBusy() { return g_fw.Flash != nullptr || g_fw.Read != nullptr || g_fw.Write != nullptr; }
template <typename Completion>
ULONG Hold(Completion& slot, ULONG_PTR& userSlot, Completion completion, ULONG_PTR user) {
    if (FwBusy()) {
        return kFwNotReady;
    }
    slot = completion;
    userSlot = user;
    return 0;
}
uint8_t g_image[256];
bool g_registered[kAppls + 1];

}  // namespace

// ---- The pool, counted

PVOID Bt_PoolAlloc(ULONG size) {
    PVOID block = FakeCore_PoolAlloc(size);
    g_liveBlocks += block != nullptr ? 1 : 0;
    return block;
}
VOID FreeBuffer(PVOID block) {
    g_liveBlocks -= block != nullptr ? 1 : 0;
    FakeCore_FreeBuffer(block);
}

// The flash and parameter-block service takes the first two; the third is refused.
BOOLEAN Bt_IsApplPrivileged(ULONG applIndex) { return applIndex <= 2 ? TRUE : FALSE; }

// ---- The CAPI core's mailbox holds one message at a time; every message the stack sends
// decodes again

namespace {
const uint8_t* g_mailbox = nullptr;
uint32_t g_mailboxLength = 0;
}  // namespace

ULONG Bt_ServeApplMailbox(PUCHAR* message, ULONG* length) {
    if (g_mailbox == nullptr) {
        return 0;
    }
    *message = const_cast<PUCHAR>(g_mailbox);
    *length = g_mailboxLength;
    g_mailbox = nullptr;
    return 1;
}
VOID Bt_CompleteApplMessage(ULONG) {}

VOID Bt_PutApplMessage(const VOID* message) {
    const auto* bytes = static_cast<const uint8_t*>(message);
    BtMsgRecord decoded;
    if (BtMsg_Decode(&decoded, bytes, static_cast<uint32_t>(bytes[0] | bytes[1] << 8)) != 0) {
        ++g_badOutput;
    }
}

// ---- The PLCI, NCCI and FACILITY layers consume what reaches them

#define CONSUMING_HANDLER(name) \
    void name(BtMsgRecord*) {}
CONSUMING_HANDLER(Plci_ConnectReq)
CONSUMING_HANDLER(Plci_ConnectResp)
CONSUMING_HANDLER(Plci_ConnectActiveResp)
CONSUMING_HANDLER(Plci_DisconnectReq)
CONSUMING_HANDLER(Plci_DisconnectResp)
CONSUMING_HANDLER(Bt_FacilityReq)
CONSUMING_HANDLER(Bt_FacilityResp)
CONSUMING_HANDLER(Bt_ConnectB3Req)
CONSUMING_HANDLER(Bt_ConnectB3Resp)
CONSUMING_HANDLER(Bt_ConnectB3ActiveResp)
CONSUMING_HANDLER(Bt_DisconnectB3Req)
CONSUMING_HANDLER(Bt_DisconnectB3Resp)
CONSUMING_HANDLER(Bt_DataB3Req)
CONSUMING_HANDLER(Bt_DataB3Resp)
#undef CONSUMING_HANDLER
void Plci_Release(PlciRecord*, bool) {}

// ---- The flash service, the controller and the HCI manager

ULONG Fw_GetVersionText(PCHAR text) {
    std::memset(text, 0, kFwVersionTextSize);
    std::memcpy(text, "fuzz", 4);
    return 0;
}
ULONG Fw_ScheduleQuery() { return 0; }
ULONG Fw_GetImageBuffer(PUCHAR* buffer) {
    std::memset(g_image, 0xFF, sizeof(g_image));
    *buffer = g_image;
    return sizeof(g_image);
}
ULONG Fw_StartFlashUpdate(FwFlashCompletion completion, ULONG_PTR user) {
    return Hold(g_fw.Flash, g_fw.FlashUser, completion, user);
}
ULONG Fw_ReadParameterBlock(FwReadCompletion completion, ULONG_PTR user) {
    return Hold(g_fw.Read, g_fw.ReadUser, completion, user);
}
ULONG Fw_WriteParameterBlock(const FwParamRecord*, FwWriteCompletion completion, ULONG_PTR user) {
    return Hold(g_fw.Write, g_fw.WriteUser, completion, user);
}

void Hm_GetLocalInfo(uint8_t info[HM_LOCAL_INFO_SIZE]) { std::memset(info, 0xA5, HM_LOCAL_INFO_SIZE); }
namespace {
HmRecord g_hmRecord;
}  // namespace
HmRecord* Hm_AllocRecord() { return &g_hmRecord; }
void Hm_FreeRecord(HmRecord*) {}
int32_t Hm_Post(HmRecord*) { return 0; }
void Bt_IndNotifyLinkKey(const BdAddr&, const uint8_t*) {}
void Bt_SendDeferredFacility() {}

namespace {

// Runs what the flash service holds; a completion may start the next operation.
void CompleteFirmware() {
    while (FwBusy()) {
        const PendingFw pending = g_fw;
        g_fw = PendingFw{};
        if (pending.Flash != nullptr) {
            pending.Flash(0, pending.FlashUser);
        }
        if (pending.Read != nullptr) {
            pending.Read(0, nullptr, pending.ReadUser);
        }
        if (pending.Write != nullptr) {
            pending.Write(0, pending.WriteUser);
        }
    }
}

// The message goes the way of the application mailbox: decoded and dispatched.
void Deliver(const uint8_t* wire, uint32_t length) {
    g_mailbox = wire;
    g_mailboxLength = length;
    Bt_ProcessApplMessage();
}

void Send(BtMsgRecord& record) {
    static uint8_t wire[2048];
    if (BtMsg_Encode(&record, wire, sizeof(wire)) == 0) {
        Deliver(wire, wire[0] | wire[1] << 8);
    }
}

void Header(BtMsgRecord& record, uint16_t applId, uint8_t command, uint8_t subcommand) {
    record.ApplID = applId;
    record.Command = command;
    record.Subcommand = subcommand;
    record.MessageNumber = 1;
    record.Address = 1;
}

void Listen(uint16_t applId, bool client, FuzzInput& in) {
    BtMsgRecord record{};
    Header(record, applId, BT_LISTEN, BT_REQ);
    record.ListenReq.DeviceClassMask = in.U32();
    record.ListenReq.Profile1 = (in.U32() & ~1u) | (client ? 1u : 0u);
    const std::vector<uint8_t> information = FuzzStruct(in, in.U16());
    record.ListenReq.AdditionalProfileInformation = information.data();
    Send(record);
}

void Manufacturer(uint16_t applId, FuzzInput& in) {
    BtMsgRecord record{};
    Header(record, applId, BT_MANUFACTURER, BT_REQ);
    record.Manufacturer.ManuID = in.U32();
    record.Manufacturer.Class = in.U32();
    record.Manufacturer.Function = in.U32();
    const std::vector<uint8_t> data = FuzzStruct(in, in.U8());
    record.Manufacturer.ManuData = data.data();
    Send(record);
}

// A header of any command and subcommand with random parameter bytes.
void OtherCommand(uint16_t applId, FuzzInput& in) {
    uint8_t wire[8 + 255] = {};
    wire[4] = in.U8();
    wire[5] = in.U8();
    uint32_t length = in.U8();
    std::memcpy(wire + 8, in.Bytes(&length), length);
    const uint32_t total = 8 + length;
    wire[0] = static_cast<uint8_t>(total);
    wire[1] = static_cast<uint8_t>(total >> 8);
    wire[2] = static_cast<uint8_t>(applId);
    Deliver(wire, total);
}

void Raw(uint16_t applId, FuzzInput& in) {
    uint32_t length = in.U16() % 2049;
    std::vector<uint8_t> wire(in.Bytes(&length), in.data);
    if (wire.size() >= 4) {
        wire[2] = static_cast<uint8_t>(applId);
        wire[3] = 0;
    }
    Deliver(wire.data(), static_cast<uint32_t>(wire.size()));
}

void ToggleRegistration(uint16_t applId) {
    if (g_registered[applId]) {
        Bt_ReleaseApplication(applId);
    } else {
        proftest::Register(applId);
    }
    g_registered[applId] = !g_registered[applId];
}

uint32_t CountEntries() {
    uint32_t count = 0;
    DevDbEntryFields fields;
    for (const DevDbEntry* e = DevDb_GetEntry(nullptr, &fields); e != nullptr; e = DevDb_GetEntry(e, &fields)) {
        ++count;
    }
    return count;
}

uint32_t CountSdpRecords() {
    uint32_t count = 0;
    for (const SdpRecord* r = Sdp_Records(); r != nullptr; r = r->Next) {
        ++count;
    }
    return count;
}

uint32_t CountProfileRecords() {
    uint32_t count = 0;
    for (uint32_t state = PROFREG_STATE_CREATED; state <= PROFREG_STATE_DISCONNECT_ASKED; ++state) {
        for (const ProfConnRecord* r = nullptr; (r = ProfReg_NextInState(r, state)) != nullptr;) {
            ++count;
        }
    }
    return count;
}

struct Snapshot {
    long Blocks;
    uint32_t Channels, SdpRecords, ProfileRecords, Entries;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
    return Snapshot{g_liveBlocks, Rfc_CountFreeServerChannels(), CountSdpRecords(), CountProfileRecords(),
                    CountEntries()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    proftest::ResetFakes();
    Bt_ResetManufacturerService();
    Bt_WatchDeviceDatabase();
    g_badOutput = 0;
    g_fw = PendingFw{};
    const Snapshot start = Take();
    for (uint16_t applId = 1; applId <= kAppls; ++applId) {
        g_registered[applId] = false;
        ToggleRegistration(applId);
    }
    FuzzInput in{data, size};
    while (in.left != 0) {
        const uint8_t op = in.U8();
        const auto applId = static_cast<uint16_t>((op & 3) % kAppls + 1);
        const uint32_t what = op >> 2 & 7;
        if (what == 5 || (what <= 4 && !g_registered[applId])) {
            ToggleRegistration(applId);  // only a registered application puts messages
            continue;
        }
        switch (what) {
        case 0:
        case 1:
            Listen(applId, what == 1, in);
            break;
        case 2:
            Manufacturer(applId, in);
            break;
        case 3:
            OtherCommand(applId, in);
            break;
        case 4:
            Raw(applId, in);
            break;
        case 6:
            CompleteFirmware();
            proftest::Advance(in.U16());
            break;
        default:
            SdpRec_RemoveAppl();
            break;
        }
        Bt_SendDeferredIndications();
    }
    for (uint16_t applId = 1; applId <= kAppls; ++applId) {
        if (g_registered[applId]) {
            ToggleRegistration(applId);
        }
    }
    CompleteFirmware();
    Bt_SendDeferredIndications();
    if (!(Take() == start) || g_badOutput != 0) {
        __builtin_trap();  // something outlived every application, or an answer did not decode
    }
    proftest::ReleaseAll();
    return 0;
}
