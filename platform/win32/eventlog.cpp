// The application event log's calls: requests to the machine's system host.
#include "platform/win32/eventlog.h"

#include <memory>

#include "platform/syshost/payload.h"
#include "platform/syshost/service_wire.h"
#include "platform/win32/ansi.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_handle.h"
#include "platform/win32/winsvc.h"

namespace zeq::win32 {
namespace {

using syshost::Op;

class EventSource final : public HostHandle {
public:
    EventSource(std::shared_ptr<HostConnection> host, uint32_t handle)
        : HostHandle(std::move(host), handle, Op::EventCloseSource) {}
};

}  // namespace
}  // namespace zeq::win32

using namespace zeq::win32;

HANDLE WINAPI RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
    if (sourceName == nullptr || *sourceName == '\0') {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<HostConnection> host = HostConnection::Get();
    const std::u16string source = AnsiToWide(sourceName);
    if (!host || (serverName != nullptr && *serverName != '\0')) {
        SetError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (source.size() > zeq::syshost::kMaxServiceText) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    zeq::syshost::PayloadWriter name;
    name.Units(source);
    const HostReply reply = host->Call(zeq::syshost::Request{Op::EventOpenSource, 0, 0, 0, 0, name.Out()});
    if (reply.lost || reply.status != ERROR_SUCCESS) {
        SetError(reply.lost ? RPC_S_SERVER_UNAVAILABLE : reply.status);
        return nullptr;
    }
    return InsertHandle(std::make_shared<EventSource>(std::move(host), reply.information));
}

BOOL WINAPI ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings,
                         DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    const auto source = LookupAs<EventSource>(eventLog);
    if (!source) {
        return FALSE;
    }
    zeq::syshost::EventReportBody body;
    for (WORD i = 0; i < numStrings; ++i) {
        if (strings == nullptr || strings[i] == nullptr) {
            SetError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        body.strings.push_back(AnsiToWide(strings[i]));
    }
    if (dataSize > 0 && rawData == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* data = static_cast<const uint8_t*>(rawData);
    body.data.assign(data, data + (rawData ? dataSize : 0));
    const std::vector<uint8_t> payload = zeq::syshost::EncodeEventReport(body);
    if (payload.size() > zeq::syshost::kMaxTransfer) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const HostReply reply = source->Call(Op::EventReport, type | (uint32_t{category} << 16), eventId, payload);
    const DWORD error = reply.lost ? RPC_S_SERVER_UNAVAILABLE : reply.status;
    SetError(error);
    return error == ERROR_SUCCESS;
}

BOOL WINAPI DeregisterEventSource(HANDLE eventLog) {
    if (!LookupAs<EventSource>(eventLog)) {
        return FALSE;
    }
    RemoveHandle(eventLog);
    return TRUE;
}
