// What the driver library wrote to the machine's event log.
#include "os/testing.h"
#include "platform/base/byteorder.h"
#include "platform/kernel/eventlog.h"
#include "platform/kernel/testing.h"

namespace zeq::os {

std::vector<LoggedEvent> LoggedEvents() {
    WaitForWorkQueuesIdle();  // the error log writes on a worker thread
    std::vector<eventlog::EventRecord> records;
    eventlog::ReadEvents(eventlog::SystemLogPath(), records);
    std::vector<LoggedEvent> events;
    constexpr size_t kDump = offsetof(IO_ERROR_LOG_PACKET, DumpData);
    for (const eventlog::EventRecord& record : records) {
        const ULONG dump = record.data.size() >= kDump + 4 ? ReadLe32(&record.data[kDump]) : 0;
        events.push_back({record.eventId, dump});
    }
    return events;
}

}  // namespace zeq::os
