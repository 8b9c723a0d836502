#pragma once
// The FACILITY functions over the profile tests' fake core: a recording HCI manager (its pool,
// the commands posted, their completions run by the test) and recording stand-ins of the profile
// layers the functions reach. No test framework: the fuzzer links them too.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hm/hm_base.h"

namespace factest {

// The HCI manager's side.
struct FakeHm {
    uint32_t FreeRecords = 4;  // records the pool still gives
    bool PostFails = false;
    std::vector<HmRecord> Posted;  // in order; a completion run leaves it here
    uint32_t OwnedNames = 0;       // names copied and not yet freed
    std::vector<HmConnection> Links;  // Hm_ConnectionOfWord: word i + 1 is Links[i]
};
// A word for a pointer, as the HCI manager's handle table gives it.
uint32_t PointerWord(const void* pointer);
// The text of an owned name word.
std::string OwnedName(uint32_t word);

// The remote statistics layer.
struct FakeRemStat {
    bool Linked = false;
    uint32_t SendResult = 0;
    uint32_t Requester = 0;  // of the last request sent
};
FakeRemStat& RemStat();

// The other layers: their answers, and what they were asked ("kick 00:..:07", "speed 3 9600",
// "modem 3 4", "speaker 5", "mic 5", "echo 100", "hcrp 6", "passive-mode 0 1",
// "passive-answer 00:..:07 4 0") in proftest::Calls().
struct FakeLayers {
    std::map<uint32_t, BdAddr> DeviceIds;  // the HCI manager's PIN requests by device id
    uint32_t RfcResult = 0;
    uint32_t HeadsetResult = 0;
    uint32_t HcrpResult = 0;
    uint32_t HcrpUser = 0;
    HcrpCompletion HcrpDone = nullptr;
};
FakeLayers& Layers();
FakeHm& Hm();
// Runs the completion of the posted command `index` with the values and, last, its user word.
void Complete(size_t index, std::vector<uint32_t> values);
void ResetFacilityFakes();

}  // namespace factest
