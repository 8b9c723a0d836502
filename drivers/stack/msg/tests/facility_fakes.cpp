// The FACILITY functions' lower layers, recording.
#include "drivers/stack/msg/tests/facility_fakes.h"

#include <array>
#include <map>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/tests/profile_core_fakes.h"
#include "drivers/stack/tests/fake_completion_words.h"

namespace factest {
namespace {

FakeHm g_hm;
std::array<HmRecord, 64> g_records;
size_t g_nextRecord = 0;
zeq::stack::test::FakeCompletionWords g_completions;
std::vector<const void*> g_pointers;
std::map<uint32_t, std::string> g_names;
uint32_t g_nextName = 0x10000;
FakeRemStat g_remStat;
FakeLayers g_layers;

void Note(const std::string& call) { proftest::Calls().push_back(call); }

}  // namespace

FakeHm& Hm() { return g_hm; }
FakeRemStat& RemStat() { return g_remStat; }
FakeLayers& Layers() { return g_layers; }

uint32_t PointerWord(const void* pointer) {
    g_pointers.push_back(pointer);
    return static_cast<uint32_t>(g_pointers.size());
}

std::string OwnedName(uint32_t word) {
    auto found = g_names.find(word);
    return found != g_names.end() ? found->second : std::string();
}

void Complete(size_t index, std::vector<uint32_t> values) {
    const HmRecord command = g_hm.Posted.at(index);
    values.push_back(command.w[HM_W_USER]);
    if (HmCompletion completion = Hm_WordCompletion(command.w[HM_W_COMPLETION]); completion != nullptr) {
        completion(values.data(), static_cast<uint32_t>(values.size()));
    }
}

void ResetFacilityFakes() {
    g_hm = FakeHm{};
    g_remStat = FakeRemStat{};
    g_layers = FakeLayers{};
    g_nextRecord = 0;
    g_pointers.clear();
    g_names.clear();
}

}  // namespace factest

using namespace factest;

// ---- The HCI manager

HmRecord* Hm_AllocRecord() {
    if (g_hm.FreeRecords == 0) {
        return nullptr;
    }
    --g_hm.FreeRecords;
    HmRecord* record = &g_records[g_nextRecord++ % g_records.size()];
    record->w[0] = 0xDEADBEEF;  // the caller sets every word it uses
    return record;
}

void Hm_FreeRecord(HmRecord*) { ++g_hm.FreeRecords; }

int32_t Hm_Post(HmRecord* record) {
    if (g_hm.PostFails) {
        return -1;
    }
    g_hm.Posted.push_back(*record);
    ++g_hm.FreeRecords;  // the HCI manager returns it to its pool after the run
    return 0;
}

uint32_t Hm_CompletionWord(HmCompletion completion) {
    return g_completions.WordOf(completion);
}

HmCompletion Hm_WordCompletion(uint32_t word) {
    return g_completions.RoutineOf(word);
}

void* Hm_WordPointer(uint32_t word) {
    if (auto found = g_names.find(word); found != g_names.end()) {
        return found->second.data();
    }
    return word != 0 && word <= g_pointers.size() ? const_cast<void*>(g_pointers[word - 1]) : nullptr;
}

uint32_t Hm_CopyName(const char* text, size_t length) {
    g_names[++g_nextName] = std::string(text, length);
    ++g_hm.OwnedNames;
    return g_nextName;
}

void Hm_FreeOwned(uint32_t word) {
    if (g_names.erase(word) != 0) {
        --g_hm.OwnedNames;
    }
}

HmConnection* Hm_ConnectionOfWord(uint32_t word) {
    return word != 0 && word <= g_hm.Links.size() ? &g_hm.Links[word - 1] : nullptr;
}

// ---- The remote statistics layer

RemStatLink* RemStat_FindLink(const BdAddr&, uint32_t) {
    return g_remStat.Linked ? reinterpret_cast<RemStatLink*>(&g_remStat) : nullptr;
}

uint32_t RemStat_SendRequest(uint32_t, const BdAddr&, uint32_t requester) {
    g_remStat.Requester = requester;
    return g_remStat.SendResult;
}

// ---- The HCI manager's device ids, L2CAP, the profile layers and the PLCI layer's services

uint32_t Hm_LookupDeviceId(uint32_t id, BdAddr* address, bool remove) {
    auto& ids = g_layers.DeviceIds;
    auto found = ids.find(id);
    if (found == ids.end()) {
        return 1;
    }
    *address = found->second;
    if (remove) {
        ids.erase(found);
    }
    return 0;
}

uint32_t L2cap_KickPendingRequests(const BdAddr* address) {
    Note("kick " + proftest::Text(*address));
    return 0;
}

uint32_t Rfc_SetPortSpeed(RfcMux*, uint32_t word, uint32_t bitsPerSecond) {
    Note("speed " + std::to_string(word) + " " + std::to_string(bitsPerSecond));
    return g_layers.RfcResult;
}

uint32_t Rfc_SetModemStatus(RfcMux*, uint32_t word, uint32_t signals) {
    Note("modem " + std::to_string(word) + " " + std::to_string(signals));
    return g_layers.RfcResult;
}

uint32_t Hs_SetSpeakerGain(PlciRecord*, uint32_t gain) {
    Note("speaker " + std::to_string(gain));
    return g_layers.HeadsetResult;
}

uint32_t Hs_SetMicGain(PlciRecord*, uint32_t gain) {
    Note("mic " + std::to_string(gain));
    return g_layers.HeadsetResult;
}

void Cmtp_EchoTest(uint32_t size, CmtpSession*) { Note("echo " + std::to_string(size)); }

uint32_t Hcrp_SendControlRequest(HcrpConnection*, uint32_t pduId, const uint8_t*, uint32_t userValue,
                                 HcrpCompletion completion) {
    Note("hcrp " + std::to_string(pduId));
    g_layers.HcrpUser = userValue;
    g_layers.HcrpDone = completion;
    return g_layers.HcrpResult;
}

void Plci_SetPassiveMode(uint32_t profileId, uint32_t mode) {
    Note("passive-mode " + std::to_string(profileId) + " " + std::to_string(mode));
}

void Plci_AnswerPassiveConnect(const BdAddr& address, uint32_t profileId, uint32_t reason) {
    Note("passive-answer " + proftest::Text(address) + " " + std::to_string(profileId) + " " +
         std::to_string(reason));
}

bool Plci_IsProfileSupported(uint32_t profileId) {
    return profileId < 64 && (PLCI_SUPPORTED_PROFILES >> profileId & 1) != 0;
}
