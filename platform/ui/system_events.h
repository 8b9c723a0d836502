#pragma once
// The system's power and session events, sent to every top-level window of the machine (the
// windows of every process, services' too for a caller who may reach them), one window after
// the other, each with SMTO_ABORTIFHUNG | SMTO_BLOCK and kSystemEventTimeoutMs; a window that
// does not answer in time agrees.
//   QuerySuspend: WM_POWERBROADCAST PBT_APMQUERYSUSPEND; when a window answers
//                 BROADCAST_QUERY_DENY the suspend is refused and every window asked hears
//                 PBT_APMQUERYSUSPENDFAILED.
//   Suspend:      PBT_APMSUSPEND.   Resume: PBT_APMRESUMESUSPEND.
//   EndSession:   WM_QUERYENDSESSION, then WM_ENDSESSION with TRUE when no window answered
//                 FALSE (the session ends), else FALSE; lParam 0 for both.
#include <vector>

#include "platform/ui/winuser.h"

namespace zeq::ui {

enum class SystemEvent { QuerySuspend, Suspend, Resume, EndSession };

inline constexpr UINT kSystemEventTimeoutMs = 5000;

struct SystemEventOutcome {
    bool refused = false;
    std::vector<HWND> refusedBy;  // the windows that refused a query
};

SystemEventOutcome BroadcastSystemEvent(SystemEvent event);

}  // namespace zeq::ui
