// Power and session events to every top-level window of the machine.
#include "platform/ui/system_events.h"

#include <optional>

#include "platform/base/trace.h"
#include "platform/syshost/protocol.h"
#include "platform/win32/dbt.h"
#include "platform/win32/host_connection.h"
#include "platform/win32/ntstatus_error.h"
#include "platform/win32/privileges.h"

namespace zeq::ui {
namespace {

const TraceTag kTag("ui.across");

BOOL CALLBACK Collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindowsOfTheMachine() {
    std::vector<HWND> windows;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// The answer of one window; nullopt when it gave none in time.
std::optional<LRESULT> Ask(HWND window, UINT message, WPARAM wParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wParam, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                             kSystemEventTimeoutMs, &result)) {
        return std::nullopt;
    }
    return static_cast<LRESULT>(result);
}

void Tell(const std::vector<HWND>& windows, UINT message, WPARAM wParam) {
    for (HWND w : windows) {
        Ask(w, message, wParam);
    }
}

}  // namespace

SystemEventOutcome BroadcastSystemEvent(SystemEvent event) {
    const std::vector<HWND> windows = TopLevelWindowsOfTheMachine();
    SystemEventOutcome outcome;
    switch (event) {
        case SystemEvent::QuerySuspend:
            for (HWND w : windows) {
                if (Ask(w, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND) ==
                    static_cast<LRESULT>(BROADCAST_QUERY_DENY)) {
                    outcome.refusedBy.push_back(w);
                }
            }
            outcome.refused = !outcome.refusedBy.empty();
            if (outcome.refused) {
                Tell(windows, WM_POWERBROADCAST, PBT_APMQUERYSUSPENDFAILED);
            }
            break;
        case SystemEvent::Suspend:
            Tell(windows, WM_POWERBROADCAST, PBT_APMSUSPEND);
            break;
        case SystemEvent::Resume:
            Tell(windows, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND);
            break;
        case SystemEvent::EndSession:
            for (HWND w : windows) {
                if (Ask(w, WM_QUERYENDSESSION, 0) == FALSE) {
                    outcome.refusedBy.push_back(w);
                }
            }
            outcome.refused = !outcome.refusedBy.empty();
            Tell(windows, WM_ENDSESSION, outcome.refused ? FALSE : TRUE);
            break;
    }
    ZEQ_TRACE(kTag, "system event %d to %zu windows%s", static_cast<int>(event), windows.size(),
              outcome.refused ? ", refused" : "");
    return outcome;
}

}  // namespace zeq::ui

BOOL WINAPI ExitWindowsEx(UINT flags, DWORD) {
    if (flags != EWX_REBOOT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!zeq::win32::ShutdownPrivilegeEnabled()) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    const std::shared_ptr<zeq::win32::HostConnection> host = zeq::win32::HostConnection::Get();
    if (!host) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    const zeq::win32::HostReply reply = host->Call(zeq::syshost::Request{zeq::syshost::Op::Restart, 0, 0, 0, 0, {}});
    const DWORD error = reply.lost ? ERROR_NOT_READY : zeq::win32::ErrorFromNtStatus(reply.status);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}
