// The event-log entries of the driver, kept in memory and traced until the driver writes them to
// the system event log.
#include <mutex>
#include <vector>

#include "os/eventlog.h"
#include "os/testing.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kEventTrace("eventlog");

struct Recorded {
    std::mutex lock;
    std::vector<zeq::os::LoggedEvent> events;
};

Recorded& TheRecord() {
    static auto* record = new Recorded;  // never destroyed: entries may come during teardown
    return *record;
}

}  // namespace

VOID LogEventStatus(ULONG id, ULONG value) {
    ZEQ_TRACE(kEventTrace, "event %08X, dump %08X", id, value);
    Recorded& record = TheRecord();
    std::lock_guard lk(record.lock);
    record.events.push_back({id, value});
}

namespace zeq::os {

std::vector<LoggedEvent> LoggedEvents() {
    Recorded& record = TheRecord();
    std::lock_guard lk(record.lock);
    return record.events;
}

}  // namespace zeq::os
