#include "platform/syshost/eventlog_service.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/trace.h"
#include "platform/registry/principals.h"
#include "platform/syshost/payload.h"
#include "platform/syshost/service_wire.h"

namespace zeq::syshost {
namespace {

TraceTag kEventlogServiceTag("syshost.eventlog");

constexpr uint32_t kEventlogServiceErrorInvalidHandle = 6;
constexpr uint32_t kEventlogServiceErrorNotEnoughMemory = 8;
constexpr uint32_t kEventlogServiceErrorInvalidParameter = 87;
constexpr uint32_t kErrorLogFileFull = 1502;
// EVENTLOG_SUCCESS, ERROR, WARNING, INFORMATION, AUDIT_SUCCESS, AUDIT_FAILURE.
constexpr uint16_t kKnownTypes[] = {0, 1, 2, 4, 8, 16};

// What each ordinary principal wrote to the application log within the retention time, across
// the host's sessions.
class LogShares {
public:
    // Takes `bytes` of the principal's share at `now`; false when they do not fit.
    bool Take(uid_t uid, size_t bytes, int64_t now) {
        std::lock_guard hold(m_lock);
        Share& share = m_shares[uid];
        while (!share.written.empty() && share.written.front().first < now - eventlog::kRetention) {
            share.total -= share.written.front().second;
            share.written.pop_front();
        }
        if (share.total + bytes > kPrincipalLogShare) {
            return false;
        }
        share.written.emplace_back(now, bytes);
        share.total += bytes;
        return true;
    }
    // Gives back what Take took at `now` for an event that was not written.
    void GiveBack(uid_t uid, size_t bytes, int64_t now) {
        std::lock_guard hold(m_lock);
        Share& share = m_shares[uid];
        const auto taken = std::find(share.written.rbegin(), share.written.rend(), std::pair{now, bytes});
        if (taken != share.written.rend()) {
            share.total -= bytes;
            share.written.erase(std::next(taken).base());
        }
    }

private:
    struct Share {
        std::deque<std::pair<int64_t, size_t>> written;  // time written, bytes
        size_t total = 0;
    };
    std::mutex m_lock;
    std::map<uid_t, Share> m_shares;
};

LogShares& Shares() {
    static LogShares shares;
    return shares;
}

}  // namespace

EventLogService::EventLogService(uid_t uid)
    : m_uid(uid), m_privileged(reg::IsSystemOrAdministrator(reg::PrincipalForUid(uid))) {}

std::vector<uint8_t> EventLogService::Handle(const Request& request) {
    uint32_t error = 0;
    uint32_t information = 0;
    switch (request.op) {
    case Op::EventOpenSource:
        if (m_sources.size() >= kMaxEventSources) {
            error = kEventlogServiceErrorNotEnoughMemory;
        } else {
            information = m_nextHandle++;
            m_sources.emplace(information, UnitsOf(request.payload));
        }
        break;
    case Op::EventReport:
        error = Report(request);
        break;
    default:
        error = m_sources.erase(request.handle) == 1 ? 0 : kEventlogServiceErrorInvalidHandle;
        break;
    }
    return EncodeReply(Reply{request.op, request.tag, error, information, {}});
}

uint32_t EventLogService::Report(const Request& request) {
    const auto source = m_sources.find(request.handle);
    if (source == m_sources.end()) {
        return kEventlogServiceErrorInvalidHandle;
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
        return kEventlogServiceErrorInvalidParameter;
    }
    record.strings = std::move(body.strings);
    record.data = std::move(body.data);
    return Append(record);
}

uint32_t EventLogService::Append(const eventlog::EventRecord& record) {
    const size_t size = eventlog::EncodeEvent(record).size();
    if (size == 0) {
        return kEventlogServiceErrorInvalidParameter;  // larger than the log takes
    }
    if (!m_privileged && !Shares().Take(m_uid, size, record.timeWritten)) {
        ZEQ_TRACE(kEventlogServiceTag, "event of %s refused: user %u wrote its share of the log", Utf16ToUtf8(record.source).c_str(),
                  static_cast<unsigned>(m_uid));
        return kErrorLogFileFull;
    }
    std::string problem;
    if (!eventlog::AppendEvent(record, eventlog::ApplicationLogPath(), &problem,
                               m_privileged ? eventlog::kMaxLogSize : kOrdinaryLogRoom)) {
        ZEQ_TRACE(kEventlogServiceTag, "event of %s not written: %s", Utf16ToUtf8(record.source).c_str(), problem.c_str());
        if (!m_privileged) {
            Shares().GiveBack(m_uid, size, record.timeWritten);
        }
        return kErrorLogFileFull;
    }
    return 0;
}

}  // namespace zeq::syshost
