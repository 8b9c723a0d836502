// Recording fakes of everything the PLCI layer calls.
#include "drivers/stack/msg/tests/plci_fakes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/sdp_manager.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/stack_utils.h"
#include "drivers/stack/tests/fake_completion_words.h"

namespace zeq::stack::test {
namespace {

PlciFakes* g_fakes = nullptr;
FakeCompletionWords g_completions;
std::vector<HmRecord*> g_records;  // records handed out, freed at reset
uint32_t g_nextId = 0;
SdpResultList g_resultList{};
L2capChannel g_channel{};

void Note(const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    Fakes().Log.emplace_back(line);
}

const char* MessageName(uint8_t command, uint8_t subcommand) {
    const bool conf = subcommand == BT_CONF;
    switch (command) {
        case BT_CONNECT: return conf ? "CONNECT_CONF" : "CONNECT_IND";
        case BT_CONNECT_ACTIVE: return "ACTIVE_IND";
        case BT_DISCONNECT: return conf ? "DISCONNECT_CONF" : "DISCONNECT_IND";
        default: return "OTHER";
    }
}

const FakeSdpRecord* RecordOf(const SdpResultList* result) {
    return result != nullptr && !Fakes().SdpRecords.empty() ? &Fakes().SdpRecords.front() : nullptr;
}

// A list of uint16 values (two bytes each, as given) or of uint8 values; freed by Sdp_FreeList.
SdpDataElement* NewList(const std::vector<uint8_t>& values, bool word) {
    SdpDataElement* head = nullptr;
    SdpDataElement** tail = &head;
    for (size_t i = 0; i < values.size(); i += word ? 2 : 1) {
        auto* element = new SdpDataElement{};
        element->Length = word ? 2 : 1;
        auto* bytes = new uint8_t[2]{values[i], word ? values[i + 1] : uint8_t{0}};
        element->Value = bytes;
        *tail = element;
        tail = &element->Next;
    }
    return head;
}

}  // namespace

BtApplRecord* PlciFakes::AddAppl(uint32_t applId, uint64_t serverProfiles) {
    for (BtApplRecord& appl : Appls) {
        if (appl.InUse == 0) {
            appl = {};
            appl.ApplID = static_cast<uint16_t>(applId);
            appl.InUse = 1;
            appl.ServerProfiles = serverProfiles;
            appl.MaxLogicalConnection = 2;
            return &appl;
        }
    }
    return nullptr;
}

std::string PlciFakes::Last(const std::string& prefix) const {
    for (auto it = Log.rbegin(); it != Log.rend(); ++it) {
        if (it->rfind(prefix, 0) == 0) {
            return *it;
        }
    }
    return {};
}

std::vector<std::string> PlciFakes::Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : Log) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

PlciFakes& Fakes() {
    static PlciFakes fallback;
    return g_fakes != nullptr ? *g_fakes : fallback;
}

void ResetPlciFakes() {
    delete g_fakes;
    g_fakes = new PlciFakes;
    g_fakes->Link.AclHandle = -1;
    g_nextId = 0;
    for (HmRecord* record : g_records) {
        delete record;
    }
    g_records.clear();
}

bool CompleteCommand(const HmRecord& command, const std::vector<uint32_t>& values) {
    const HmCompletion routine = g_completions.RoutineOf(command.w[HM_W_COMPLETION]);
    if (routine == nullptr) {
        return false;
    }
    routine(values.data(), static_cast<uint32_t>(values.size()));
    return true;
}

std::string AddressText(const BdAddr& address) {
    char text[BDADDR_TEXT_SIZE];
    BdAddr_Format(address, text);
    return text;
}

SdpResultList* FakeResultList() {
    if (Fakes().SdpRecords.empty()) {
        return nullptr;
    }
    g_resultList.Count = static_cast<uint32_t>(Fakes().SdpRecords.size());
    return &g_resultList;
}

}  // namespace zeq::stack::test

using zeq::stack::test::Fakes;
using zeq::stack::test::Note;

// ---- HCI manager

HmRecord* Hm_AllocRecord() {
    if (Fakes().HoldBlocks) {
        return nullptr;
    }
    auto* record = new HmRecord{};
    zeq::stack::test::g_records.push_back(record);
    return record;
}

void Hm_FreeRecord(HmRecord* record) {
    auto& records = zeq::stack::test::g_records;
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (*it == record) {
            records.erase(it);
            delete record;
            return;
        }
    }
}

int32_t Hm_Post(HmRecord* record) {
    Fakes().Commands.push_back(*record);
    switch (record->w[HM_W_CODE]) {
        case 2: Note("HM2 %#x", record->w[6]); break;
        case 4: Note("HM4 m%u", record->w[3]); break;
        case 11: Note("HM11 h%d", static_cast<int32_t>(record->w[1])); break;
        default: Note("HM%u", record->w[HM_W_CODE]); break;
    }
    Hm_FreeRecord(record);
    return 0;
}

void Hm_PutAddress(HmRecord* record, unsigned word, const BdAddr& address) {
    record->w[word] = static_cast<uint32_t>(address.b[0]) | address.b[1] << 8 | address.b[2] << 16 |
                      static_cast<uint32_t>(address.b[3]) << 24;
    record->w[word + 1] = static_cast<uint32_t>(address.b[4]) | address.b[5] << 8;
}

uint32_t Hm_CompletionWord(HmCompletion completion) {
    return zeq::stack::test::g_completions.WordOf(completion);
}

HmConnection* Hm_FindConnection(int32_t handle) {
    return handle != -1 && Fakes().Link.AclHandle == handle ? &Fakes().Link : nullptr;
}

// ---- Device database

const uint8_t* DevDb_GetLinkKey(const BdAddr& address, uint32_t* type) {
    static const uint8_t kKey[16] = {};
    *type = 0;
    return Fakes().LinkKeys.count(zeq::stack::test::AddressText(address)) != 0 ? kKey : nullptr;
}

DevDbEntry* DevDb_FindByAddress(const BdAddr& address) {
    static uint8_t entry[64];
    return Fakes().KnownDevices.count(zeq::stack::test::AddressText(address)) != 0
               ? reinterpret_cast<DevDbEntry*>(entry)
               : nullptr;
}

const uint8_t* DevDb_GetName(const BdAddr&) { return nullptr; }
uint32_t DevDb_GetClassOfDevice(const BdAddr&) { return 0x5A020C; }
void DevDb_SetClassOfDevice(const BdAddr&, uint32_t classOfDevice) { Note("COD %#x", classOfDevice); }

const BdAddr* DevDb_GetAddress(uint32_t, DevDbName, uint32_t) {
    return Fakes().HasClientDevice ? &Fakes().ClientDevice : nullptr;
}

const BdAddr* DevDb_FindByName(DevDbName name) {
    const auto it = Fakes().DevicesByName.find(std::string(reinterpret_cast<const char*>(name.Bytes), name.Length));
    return it != Fakes().DevicesByName.end() ? &it->second : nullptr;
}

const uint8_t* DevDb_GetEntryText(uint32_t, DevDbName, uint32_t) { return nullptr; }

// ---- Profile layers

uint32_t Rfc_AnswerSession(RfcMux*, uint32_t answer) {
    Note("RFC session %u", answer);
    return 0;
}

uint32_t Rfc_AcceptDlc(RfcMux*, uint32_t word, RfcDataReceived, RfcModemStatus, RfcDataSource, uint32_t,
                       uint32_t refuse) {
    Note(refuse != 0 ? "RFC refuse %#x" : "RFC accept %#x", word);
    return 0;
}

void Rfc_CloseDlc(RfcMux*, uint32_t word) { Note("RFC close %#x", word); }
L2capChannel* Rfc_GetL2capChannel(RfcMux*) { return &zeq::stack::test::g_channel; }

uint32_t Bnep_AnswerConnect(BnepConnection*, uint32_t refuse) {
    Note("BNEP answer %u", refuse);
    return 0;
}

void Bnep_Disconnect(BnepConnection*) { Note("BNEP close"); }
L2capChannel* Bnep_GetL2capChannel(BnepConnection*) { return &zeq::stack::test::g_channel; }
void Cmtp_AnswerConnect(L2capChannel*, uint32_t refuseCode) { Note("CMTP answer %u", refuseCode); }
void Cmtp_Disconnect(L2capChannel*) { Note("CMTP close"); }

uint32_t Hcrp_Connect(HcrpConnection** connection, const BdAddr*, uint32_t kind, uint32_t remotePsm, uint32_t) {
    static uint8_t fakeConnection[16];
    Note("HCRP connect %u psm %#x", kind, remotePsm);
    if (Fakes().HcrpConnectAnswer == 0) {
        *connection = reinterpret_cast<HcrpConnection*>(fakeConnection);
    }
    return Fakes().HcrpConnectAnswer;
}

uint32_t Hcrp_Disconnect(HcrpConnection*, uint32_t kind, uint32_t) {
    Note("HCRP close %u", kind);
    return 0;
}

void Hs_StartGateway(PlciRecord*) { Note("HS start"); }
void Hs_HangUp(PlciRecord*) { Note("HS hangup"); }
void Hs_DlcClosed(RfcMux*, uint32_t, uint32_t) { Note("HS closed"); }
void Hs_CloseAudio(PlciRecord*) { Note("HS audio"); }
void Hcip_Close() { Note("HCIP close"); }
void RemStat_DisconnectUnused(bool (*)(const BdAddr&)) {}

// ---- SDP results

uint32_t Sdp_ResultCount(const SdpResultList* result) { return result != nullptr ? result->Count : 0; }

int64_t Sdp_ResultPsm(const SdpResultList* result, uint32_t) {
    const auto* record = zeq::stack::test::RecordOf(result);
    return record != nullptr ? record->Psm : -1;
}

int64_t Sdp_ResultChannel(const SdpResultList* result, uint32_t) {
    const auto* record = zeq::stack::test::RecordOf(result);
    return record != nullptr ? record->Channel : -1;
}

SdpDataElement* Sdp_ResultAddlPsm(const SdpResultList* result, uint32_t) {
    const auto* record = zeq::stack::test::RecordOf(result);
    if (record == nullptr || record->DataPsm == 0) {
        return nullptr;
    }
    // A 16-bit number, kept in host order as the SDP database keeps them.
    const auto psm = static_cast<uint16_t>(record->DataPsm);
    uint8_t bytes[2];
    std::memcpy(bytes, &psm, sizeof bytes);
    return zeq::stack::test::NewList({bytes[0], bytes[1]}, true);
}

SdpDataElement* Sdp_ResultList0303(const SdpResultList* result, uint32_t) {
    const auto* record = zeq::stack::test::RecordOf(result);
    return record != nullptr ? zeq::stack::test::NewList(record->Formats, false) : nullptr;
}

int64_t Sdp_ResultPsmByName(const SdpResultList* result, const char*, uint32_t, uint32_t) {
    return Sdp_ResultPsm(result, 1);
}
int64_t Sdp_ResultChannelByName(const SdpResultList* result, const char*, uint32_t, uint32_t) {
    return Sdp_ResultChannel(result, 1);
}
SdpDataElement* Sdp_ResultAddlPsmByName(const SdpResultList* result, const char*, uint32_t, uint32_t) {
    return Sdp_ResultAddlPsm(result, 1);
}
SdpDataElement* Sdp_ResultList0303ByName(const SdpResultList* result, const char*, uint32_t, uint32_t) {
    return Sdp_ResultList0303(result, 1);
}

void Sdp_FreeList(SdpDataElement* list) {
    while (list != nullptr) {
        SdpDataElement* next = list->Next;
        delete[] static_cast<uint8_t*>(list->Value);
        delete list;
        list = next;
    }
}

void Sdp_FreeResultList(SdpResultList* result) {
    if (result != nullptr) {
        ++Fakes().FreedResultLists;
    }
}

// ---- Application registry and output

BtApplRecord* Bt_FindApplication(uint32_t applId) {
    for (BtApplRecord& appl : Fakes().Appls) {
        if (appl.InUse != 0 && appl.ApplID == applId) {
            return &appl;
        }
    }
    return nullptr;
}

BtApplRecord* Bt_NextApplInUse(const BtApplRecord* after) {
    auto& appls = Fakes().Appls;
    for (uint32_t i = after == nullptr ? 0 : static_cast<uint32_t>(after - appls) + 1; i < zeq::stack::test::kFakeApplications;
         ++i) {
        if (appls[i].InUse != 0) {
            return &appls[i];
        }
    }
    return nullptr;
}

BtApplRecord* Bt_FindManagementAppl() {
    for (BtApplRecord* appl = Bt_NextApplInUse(nullptr); appl != nullptr; appl = Bt_NextApplInUse(appl)) {
        if (Bt_GetManagementPlci(appl) != nullptr) {
            return appl;
        }
    }
    return nullptr;
}

PlciRecord* Bt_GetManagementPlci(const BtApplRecord* appl) {
    for (uint32_t value : appl->Plci) {
        PlciRecord* plci = value != 0 ? Plci_FindByValue(value) : nullptr;
        if (plci != nullptr && plci->ProfileId == BT_PROFILE_MANAGEMENT) {
            return plci;
        }
    }
    return nullptr;
}

uint32_t Bt_ApplAddPlci(uint32_t applId, PlciRecord* plci) {
    BtApplRecord* appl = Bt_FindApplication(applId);
    if (appl == nullptr) {
        return BT_INFO_NOT_REGISTERED;
    }
    for (uint32_t& slot : appl->Plci) {
        if (slot == 0) {
            slot = plci->Value;
            return 0;
        }
    }
    return BT_INFO_NO_PLCI_SLOT;
}

uint32_t Bt_ApplRemovePlci(uint32_t applId, PlciRecord* plci) {
    BtApplRecord* appl = Bt_FindApplication(applId);
    for (uint32_t& slot : appl != nullptr ? appl->Plci : Fakes().Appls[0].Plci) {
        if (appl != nullptr && slot == plci->Value) {
            slot = 0;
            return 0;
        }
    }
    return BT_INFO_PLCI_NOT_FOUND;
}

uint32_t Bt_ApplOwnsPlci(uint32_t applId, const PlciRecord* plci) {
    const BtApplRecord* appl = Bt_FindApplication(applId);
    if (appl == nullptr) {
        return 0;
    }
    for (uint32_t slot : appl->Plci) {
        if (slot == plci->Value) {
            return 1;
        }
    }
    return 0;
}

const char* Bt_ApplProfileName(const BtApplRecord*, uint32_t, uint32_t) { return nullptr; }
bool Bt_ApplPrivileged(uint32_t applId) { return Fakes().Privileged[applId]; }

uint32_t Bt_SendToApplication(const BtMsgRecord* record) {
    const char* name = zeq::stack::test::MessageName(record->Command, record->Subcommand);
    if (record->Command == BT_DISCONNECT && record->Subcommand == BT_IND) {
        Note("A%u %s %#x %#x", record->ApplID, name, record->Address, record->DisconnectInd.Reason);
    } else if (record->Command == BT_CONNECT && record->Subcommand == BT_IND) {
        Note("A%u %s %#x p%u", record->ApplID, name, record->Address, record->ConnectInd.ServiceIndication.Profile);
    } else if (record->Subcommand == BT_CONF) {
        Note("A%u %s %#x %#x", record->ApplID, name, record->Address, record->Info);
    } else {
        Note("A%u %s %#x", record->ApplID, name, record->Address);
    }
    return 0;
}

ULONG Bt_NextId() { return ++zeq::stack::test::g_nextId; }
bool Bt_IsValidProfile(ULONG profile) { return profile >= 1 && profile <= 63; }
ULONG ProfileChannelTable[BT_PROFILE_COUNT];

// ---- FACILITY indications

bool Bt_IndProfileDisconnect(uint32_t value, uint32_t info) {
    Note("PD %#x %#x", value, info);
    return true;
}

void Bt_IndProfileDisconnectRecord(ProfConnRecord*, uint32_t info) { Note("PDR %#x", info); }

bool Bt_IndPassiveConnectMode(uint32_t profileId, const BdAddr&) {
    Note("PASSIVE p%u", profileId);
    return Fakes().PassiveIndicationSent && (!Fakes().PassiveNeedsManagement || Bt_FindManagementAppl() != nullptr);
}

// ---- Profile records and the SDP manager

uint32_t ProfReg_Create(uint32_t, uint16_t, uint32_t, ProfConnRecord** record) {
    static uint8_t fakeRecord[16];
    *record = Fakes().ProfRegAnswer == 0x6708 ? nullptr : reinterpret_cast<ProfConnRecord*>(fakeRecord);
    return Fakes().ProfRegAnswer;
}

void ProfReg_BindPlci(ProfConnRecord*, uint32_t value) { Note("BIND %#x", value); }

ProfConnRecord* ProfReg_NextInState(const ProfConnRecord* after, uint32_t) {
    static uint8_t connected[16];
    return after == nullptr ? reinterpret_cast<ProfConnRecord*>(connected) : nullptr;
}

void Bt_IndProfileConnect(ProfConnRecord*) { Note("PROFILE CONNECT"); }

// Each profile's local record has the profile's number as its service class.
uint32_t ProfReg_LocalProfileToUuid(uint32_t profileId) { return profileId; }

uint32_t Sdp_FindRecordByChannel(uint32_t, SdpUuid* serviceClass) {
    *serviceClass = Sdp_Uuid16(static_cast<uint16_t>(Fakes().ServerChannelProfile));
    return Fakes().ServerChannelProfile != 0 ? 0x10000 : 0;
}

uint32_t Sdp_FindRecordByClass(const SdpUuid&, const char*, uint32_t) { return 0x10001; }

uint32_t Sdp_GetRecordName(uint32_t handle, const char** text, uint32_t* length) {
    static const char kName[] = "Local service";
    *text = kName;
    *length = sizeof(kName) - 1;
    return handle != 0 ? 0 : 1;
}

SdpUuid Sdp_Uuid16(uint16_t value) { return SdpUuid{2, value, {}}; }
uint32_t Sdp_UuidEqual(const SdpUuid& a, const SdpUuid& b) { return a.Short == b.Short ? 1 : 0; }

uint32_t Sdm_SearchForPlci(PlciRecord*, const SdpUuid& pattern, SdmSearchCallback) {
    Note("SDP %#x", pattern.Short);
    return 0;
}

void Sdm_Forget(const BdAddr&) { Note("SDP forget"); }
void Sdm_ForgetPlci(const PlciRecord*) {}

// ---- NCCI layer: it has no NCCI; a PLCI's disconnect is answered with its release at once.

void Ncci_OfferB3(PlciRecord*, L2capLink*, void*) { Note("NCCI offer"); }

void Ncci_DisconnectPlci(PlciRecord* plci) {
    Note("NCCI disconnect");
    Plci_QueueRelease(plci);
}

void Ncci_FreeAll(PlciRecord*) {}
void Ncci_FreePlci(PlciRecord*) {}
bool Ncci_LayerConnected(const void*, uint32_t word) {
    Note("NCCI up %#x", word);
    return false;
}
void Ncci_LayerDisconnected(const void*, uint32_t word, uint32_t reason) { Note("NCCI down %#x %#x", word, reason); }
