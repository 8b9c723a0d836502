// The FACILITY functions' lower layers, recording.
#include "drivers/stack/msg/tests/facility_fakes.h"

#include <array>

namespace factest {
namespace {

FakeHm g_hm;
std::array<HmRecord, 64> g_records;
size_t g_nextRecord = 0;
std::vector<HmCompletion> g_completions;

}  // namespace

FakeHm& Hm() { return g_hm; }

void Complete(size_t index, std::vector<uint32_t> values) {
    const HmRecord command = g_hm.Posted.at(index);
    values.push_back(command.w[HM_W_USER]);
    if (HmCompletion completion = Hm_WordCompletion(command.w[HM_W_COMPLETION]); completion != nullptr) {
        completion(values.data(), static_cast<uint32_t>(values.size()));
    }
}

void ResetFacilityFakes() {
    g_hm = FakeHm{};
    g_nextRecord = 0;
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
