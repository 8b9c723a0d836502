#include "platform/syshost/eventlog_service.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/trace.h"
#include "platform/kernel/eventlog.h"
#include "platform/syshost/payload.h"
#include "platform/syshost/service_wire.h"

namespace zeq::syshost {
namespace {

TraceTag kTag("syshost.eventlog");

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorLogFileFull = 1502;
// EVENTLOG_SUCCESS, ERROR, WARNING, INFORMATION, AUDIT_SUCCESS, AUDIT_FAILURE.
constexpr uint16_t kKnownTypes[] = {0, 1, 2, 4, 8, 16};

}  // namespace

std::vector<uint8_t> EventLogService::Handle(const Request& request) {
    uint32_t error = 0;
    uint32_t information = 0;
    switch (request.op) {
    case Op::EventOpenSource:
        if (m_sources.size() >= kMaxEventSources) {
            error = kErrorNotEnoughMemory;
        } else {
            information = m_nextHandle++;
            m_sources.emplace(information, UnitsOf(request.payload));
        }
        break;
    case Op::EventReport:
        error = Report(request);
        break;
    default:
        error = m_sources.erase(request.handle) == 1 ? 0 : kErrorInvalidHandle;
        break;
    }
    return EncodeReply(Reply{request.op, request.tag, error, information, {}});
}

uint32_t EventLogService::Report(const Request& request) {
    const auto source = m_sources.find(request.handle);
    if (source == m_sources.end()) {
        return kErrorInvalidHandle;
    }
    eventlog::EventRecord record;
    record.source = source->second;
    record.eventType = static_cast<uint16_t>(request.arg0);
    record.category = static_cast<uint16_t>(request.arg0 >> 16);
    record.eventId = request.arg1;
    record.timeWritten = GetClock().SystemTime();
    EventReportBody body;
    if (!DecodeEventReport(request.payload, body) ||
        std::find(std::begin(kKnownTypes), std::end(kKnownTypes), record.eventType) == std::end(kKnownTypes)) {
        return kErrorInvalidParameter;
    }
    record.strings = std::move(body.strings);
    record.data = std::move(body.data);
    if (eventlog::EncodeEvent(record).empty()) {
        return kErrorInvalidParameter;  // larger than the log takes
    }
    std::string problem;
    if (!eventlog::AppendEvent(record, eventlog::ApplicationLogPath(), &problem)) {
        ZEQ_TRACE(kTag, "event of %s not written: %s", Utf16ToUtf8(record.source).c_str(), problem.c_str());
        return kErrorLogFileFull;
    }
    return 0;
}

}  // namespace zeq::syshost
