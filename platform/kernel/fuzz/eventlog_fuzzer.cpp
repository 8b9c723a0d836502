// The event-log reader on arbitrary file contents: it takes whole records only and never reads
// past the bytes it is given; what it takes encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/eventlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<zeq::eventlog::EventRecord> records;
    const size_t used = zeq::eventlog::ParseEvents({data, size}, records);
    if (used > size) {
        std::abort();
    }
    size_t at = 0;
    for (const zeq::eventlog::EventRecord& record : records) {
        const std::vector<uint8_t> again = zeq::eventlog::EncodeEvent(record);
        if (again.empty() || at + again.size() > used ||
            std::memcmp(again.data(), data + at, again.size()) != 0) {
            std::abort();
        }
        at += again.size();
    }
    return at == used ? 0 : (std::abort(), 0);
}
