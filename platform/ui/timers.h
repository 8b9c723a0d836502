#pragma once
// Timers of a thread's queue. All under the lock.
#include "platform/ui/thread_queue.h"

namespace zeq::ui {

void KillWindowTimers(ThreadQueue& queue, HWND window);
void KillAllTimers(ThreadQueue& queue);
// The WM_TIMER of the first due timer that passes the filter; with `remove` the timer is no
// longer due.
bool TakeDueTimer(ThreadQueue& queue, const MessageFilter& filter, bool remove, MSG& msg);
// True when a live timer of the queue carries this procedure under this window and id.
bool IsLiveTimerProc(const ThreadQueue& queue, HWND window, UINT_PTR id, TIMERPROC proc);

}  // namespace zeq::ui
