#pragma once
// The FACILITY functions over the profile tests' fake core: a recording HCI manager (its pool,
// the commands posted, their completions run by the test) and recording stand-ins of the profile
// layers the functions reach. No test framework: the fuzzer links them too.
#include <cstdint>
#include <string>
#include <vector>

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
FakeHm& Hm();
// Runs the completion of the posted command `index` with the values and, last, its user word.
void Complete(size_t index, std::vector<uint32_t> values);
void ResetFacilityFakes();

}  // namespace factest
