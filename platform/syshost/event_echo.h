#pragma once
// The errors and warnings the host's drivers write to the machine's event log, said on standard
// error as well, in English with the message texts of the drivers ("syshost: stackhci: Error
// while activating the protocol stack. ..."), so that a person who starts the host sees what
// went wrong without a trace or the event viewer.
#include <string>

#include "platform/kernel/eventlog.h"

namespace zeq::syshost {

// The line said for an event, or empty for one that is neither an error nor a warning.
std::string EchoLine(const eventlog::EventRecord& record);

class EventEcho {
public:
    EventEcho();

private:
    eventlog::AppendWatch m_watch;
};

}  // namespace zeq::syshost
