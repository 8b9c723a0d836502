// Timers run on the process clock: each has a clock timer that, when it falls due, marks the
// timer due (a WM_TIMER is owed), wakes the thread and starts the next period at once. The
// WM_TIMER itself is made only when the thread asks for messages and nothing else is waiting,
// so periods that pass unanswered collapse into one message.
#include "platform/ui/timers.h"

#include <algorithm>

#include "platform/win32/sysinfo.h"

namespace zeq::ui {
namespace {

uint64_t g_nextSerial = 1;       // under the lock
UINT_PTR g_nextThreadTimer = 1;  // under the lock

void Fired(std::weak_ptr<ThreadQueue> owner, uint64_t serial);

Clock::TimerId ScheduleNext(const std::weak_ptr<ThreadQueue>& owner, Timer& t) {
    t.clock = &GetClock();
    return t.clock->Schedule(t.clock->Now() + t.period,
                             [owner, serial = t.serial] { Fired(owner, serial); });
}

void Fired(std::weak_ptr<ThreadQueue> owner, uint64_t serial) {
    UserGuard lk(UserLock());
    std::shared_ptr<ThreadQueue> queue = owner.lock();
    if (!queue) {
        return;
    }
    for (Timer& t : queue->timers) {
        if (t.serial == serial) {
            t.due = true;
            t.clockTimer = ScheduleNext(owner, t);
            queue->Arrived(QS_TIMER);
            return;
        }
    }
}

void Stop(Timer& t) {
    // A clock that has been replaced since (tests install their own) is not asked: its ids
    // mean nothing to the new one, and a callback it still runs finds no timer.
    if (t.clock == &GetClock()) {
        t.clock->Cancel(t.clockTimer);
    }
}

Timer* Find(ThreadQueue& queue, HWND window, UINT_PTR id) {
    for (Timer& t : queue.timers) {
        if (t.window == window && t.id == id) {
            return &t;
        }
    }
    return nullptr;
}

UINT_PTR NewThreadTimerId(ThreadQueue& queue) {
    for (;;) {
        const UINT_PTR id = g_nextThreadTimer++;
        if (id != 0 && !Find(queue, nullptr, id)) {
            return id;
        }
    }
}

// The queue whose timers the window's (or, without a window, the calling thread's) are; null
// with the last error for a window of another thread.
ThreadQueue* TimerQueue(HWND window) {
    ThreadQueue* current = CurrentQueue();
    if (!window || !current) {
        return current;
    }
    std::shared_ptr<Window> w = WindowOf(window);
    if (!w) {
        return nullptr;
    }
    if (w->queue.get() != current) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return current;
}

}  // namespace

void KillWindowTimers(ThreadQueue& queue, HWND window) {
    std::erase_if(queue.timers, [window](Timer& t) {
        if (t.window != window) {
            return false;
        }
        Stop(t);
        return true;
    });
}

void KillAllTimers(ThreadQueue& queue) {
    for (Timer& t : queue.timers) {
        Stop(t);
    }
    queue.timers.clear();
}

bool TakeDueTimer(ThreadQueue& queue, const MessageFilter& filter, bool remove, MSG& msg) {
    for (Timer& t : queue.timers) {
        if (t.due && filter.Matches(t.window, WM_TIMER)) {
            msg =
                MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), GetTickCount(), {}};
            t.due = t.due && !remove;
            return true;
        }
    }
    return false;
}

bool IsLiveTimerProc(const ThreadQueue& queue, HWND window, UINT_PTR id, TIMERPROC proc) {
    return std::any_of(queue.timers.begin(), queue.timers.end(), [&](const Timer& t) {
        return t.window == window && t.id == id && t.proc == proc;
    });
}

}  // namespace zeq::ui

using namespace zeq::ui;

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    UserGuard lk(UserLock());
    ThreadQueue* queue = TimerQueue(window);
    if (!queue) {
        return 0;
    }
    const UINT period = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    Timer* t = Find(*queue, window, id);  // thread timers never have id 0
    if (t) {
        Stop(*t);
    } else {
        queue->timers.push_back(
            Timer{window, window ? id : NewThreadTimerId(*queue), proc, 0, 0, nullptr, 0});
        t = &queue->timers.back();
    }
    t->proc = proc;
    t->period = zeq::MsToClock(period);
    t->serial = g_nextSerial++;
    t->due = false;
    t->clockTimer = ScheduleNext(queue->weak_from_this(), *t);
    return window ? (t->id != 0 ? t->id : 1) : t->id;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
    UserGuard lk(UserLock());
    ThreadQueue* queue = TimerQueue(window);
    if (!queue) {
        return FALSE;
    }
    Timer* t = Find(*queue, window, id);
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Stop(*t);
    queue->timers.erase(queue->timers.begin() + (t - queue->timers.data()));
    return TRUE;
}
