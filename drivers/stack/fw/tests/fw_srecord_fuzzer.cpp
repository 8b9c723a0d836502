// One S-record line of any bytes, as long as the input (NUL-padded lines end at their first NUL,
// others at the line's size): the parser must stay inside the line and inside a record's data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/stack/fw/fw_srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the line's bytes, so that a read past it is caught.
    std::vector<char> line(data, data + size);
    FwSrecord record{};
    const FwSrecordKind kind = Fw_SrecordParse(line.data(), static_cast<ULONG>(size), &record);
    if (kind == FwSrecordKind::kData && record.length > kFwMaxWriteData) {
        __builtin_trap();  // a record longer than one loader write carries
    }
    return 0;
}
