#include "platform/syshost/window_message_request.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/base/trace.h"
#include "platform/ui/registered_messages.h"

namespace zeq::syshost {
namespace {

const TraceTag kWindowMessageRequestTag("syshost.messages");

std::mutex g_lock;
std::map<uid_t, uint32_t> g_added;  // new names registered for each principal

}  // namespace

NTSTATUS RegisterMessageFor(const RequestorRecord& requestor, std::span<const uint8_t> name, uint32_t& message) {
    const std::string text(name.begin(), name.end());
    message = ui::FindRegisteredMessage(text);
    if (message != 0) {
        return STATUS_SUCCESS;
    }
    std::lock_guard lk(g_lock);
    uint32_t& added = g_added[requestor.uid];
    if (added >= kNewMessagesPerPrincipal) {
        ZEQ_TRACE(kWindowMessageRequestTag, "uid %u had its %u new messages", unsigned(requestor.uid), kNewMessagesPerPrincipal);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    message = RegisterWindowMessageA(text.c_str());
    if (message == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    ++added;
    return STATUS_SUCCESS;
}

}  // namespace zeq::syshost
