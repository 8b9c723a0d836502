#pragma once
// The application event log for one user process: its event sources (RegisterEventSourceA) and
// the events it reports, appended to the machine's application log by the system host, so that a
// program cannot write the log's file itself. Replies carry Win32 errors.
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/syshost/protocol.h"

namespace zeq::syshost {

// Event sources one process may hold open.
inline constexpr size_t kMaxEventSources = 64;

class EventLogService {
public:
    std::vector<uint8_t> Handle(const Request& request);

private:
    uint32_t Report(const Request& request);

    std::unordered_map<uint32_t, std::u16string> m_sources;
    uint32_t m_nextHandle = 1;
};

}  // namespace zeq::syshost
