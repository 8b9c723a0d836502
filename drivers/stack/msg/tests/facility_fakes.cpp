// The FACILITY functions' lower layers, recording.
#include "drivers/stack/msg/tests/facility_fakes.h"

#include <array>
#include <map>

#include "drivers/stack/layer_entries.h"

namespace factest {
namespace {

FakeHm g_hm;
std::array<HmRecord, 64> g_records;
size_t g_nextRecord = 0;
std::vector<HmCompletion> g_completions;
std::vector<const void*> g_pointers;
std::map<uint32_t, std::string> g_names;
uint32_t g_nextName = 0x10000;
FakeRemStat g_remStat;

}  // namespace

FakeHm& Hm() { return g_hm; }
FakeRemStat& RemStat() { return g_remStat; }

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
    for (size_t i = 0; i < g_completions.size(); ++i) {
        if (g_completions[i] == completion) {
            return static_cast<uint32_t>(i + 1);
        }
    }
    g_completions.push_back(completion);
    return static_cast<uint32_t>(g_completions.size());
}

HmCompletion Hm_WordCompletion(uint32_t word) {
    return word != 0 && word <= g_completions.size() ? g_completions[word - 1] : nullptr;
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
