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
};
FakeHm& Hm();
// Runs the completion of the posted command `index` with the values and, last, its user word.
void Complete(size_t index, std::vector<uint32_t> values);
void ResetFacilityFakes();

}  // namespace factest
