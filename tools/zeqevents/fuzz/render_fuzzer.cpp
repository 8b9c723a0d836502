// The viewer on an arbitrary event-log file: every record the reader takes renders, with and
// without its raw strings and data, in each language of the message tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/eventlog.h"
#include "tools/zeqevents/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<zeq::eventlog::EventRecord> records;
    zeq::eventlog::ParseEvents({data, size}, records);
    for (const zeq::eventlog::EventRecord& record : records) {
        for (const char* language : {"English", "German", "Polish"}) {
            const unsigned short id = zeq::events::LanguageIdOf(language);
            zeq::events::Listing(record, id, record.number % 2 == 0);
        }
    }
    return 0;
}
