#include "platform/syshost/system_event_request.h"

#include "platform/base/trace.h"
#include "platform/registry/principals.h"
#include "platform/syshost/protocol.h"
#include "platform/ui/system_events.h"

namespace zeq::syshost {
namespace {

const TraceTag kSystemEventRequestTag("syshost.power");

static_assert(kLastSystemEvent == static_cast<uint32_t>(ui::SystemEvent::EndSession));

}  // namespace

NTSTATUS BroadcastSystemEventFor(const RequestorRecord& requestor, uint32_t event, uint32_t& refused) {
    refused = 0;
    if (!reg::IsSystemOrAdministrator(reg::PrincipalForUid(requestor.uid))) {
        return STATUS_ACCESS_DENIED;
    }
    ZEQ_TRACE(kSystemEventRequestTag, "system event %u asked by process %d", event, static_cast<int>(requestor.pid));
    const ui::SystemEventOutcome outcome = ui::BroadcastSystemEvent(static_cast<ui::SystemEvent>(event));
    refused = static_cast<uint32_t>(outcome.refusedBy.size());
    return outcome.refused ? STATUS_CANCELLED : STATUS_SUCCESS;
}

}  // namespace zeq::syshost
