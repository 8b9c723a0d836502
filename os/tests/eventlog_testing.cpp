// What the driver library wrote to the machine's event log.
#include "os/testing.h"
#include "platform/base/byteorder.h"
#include "platform/kernel/testing.h"

namespace zeq::os {

std::vector<LoggedEvent> LoggedEvents() {
    std::vector<LoggedEvent> events;
    constexpr size_t kDump = offsetof(IO_ERROR_LOG_PACKET, DumpData);
    for (const eventlog::EventRecord& record : WrittenEvents()) {
        const ULONG dump = record.data.size() >= kDump + 4 ? ReadLe32(&record.data[kDump]) : 0;
        events.push_back({record.eventId, dump});
    }
    return events;
}

}  // namespace zeq::os
