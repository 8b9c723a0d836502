// The real-time layer's memory and software timers, on the driver library's pool and system
// timer. Apart from the rest of the layer, whose objects live in the callers' buffers.
#include "drivers/stack/rtos/rtos.h"

namespace {

// ---- software timers: one list, sorted by ascending expiry, between two sentinels

struct TimerList {
    OsTimer head;
    OsTimer tail;
};
TimerList g_timers = {{0, 0, 0, nullptr, 0, &g_timers.tail, nullptr},
                      {0, 0, 0, nullptr, 0, nullptr, &g_timers.head}};

OsTimer* FirstTimer() {
    return g_timers.head.next != &g_timers.tail ? g_timers.head.next : nullptr;
}

VOID Unlink(OsTimer* timer) {
    timer->prev->next = timer->next;
    timer->next->prev = timer->prev;
    timer->next = timer->prev = nullptr;
    timer->running = 0;
}

// Every record dropped from the list is left not running and without links: its owner may stop
// or start it again after a power cycle or a re-init without touching the list through links
// that lead nowhere.
VOID EmptyTimerList() {
    while (OsTimer* timer = FirstTimer()) {
        Unlink(timer);
    }
}

VOID ArmSystemTimer(ULONG ms) {
    Bt_StartSystemTimer(ms, Os_TimerExpired, 0);
}

VOID StopSystemTimer() {
    Bt_StartSystemTimer(0, nullptr, 0);
}

// The milliseconds from now until the expiry, 0 when it has passed.
ULONG DelayUntil(ULONGLONG expiry, ULONGLONG now) {
    return expiry > now ? static_cast<ULONG>(expiry - now) : 0;
}

}  // namespace

// ---- memory and strings

PVOID Os_Alloc(ULONG length) {
    return Bt_PoolAlloc(length);
}

PVOID Os_Calloc(ULONG count, ULONG size) {
    const ULONGLONG bytes = ULONGLONG{count} * size;
    return bytes <= 0xFFFFFFFF ? Bt_PoolAlloc(static_cast<ULONG>(bytes)) : nullptr;
}

int Os_Free(PVOID block) {
    FreeBuffer(block);
    return 0;
}

// ---- software timers

VOID Os_InitTimers() {
    CStackLockScope lock;
    EmptyTimerList();
}

VOID Os_ExitTimers() {
    CStackLockScope lock;
    EmptyTimerList();
    StopSystemTimer();
}

VOID Os_StartTimer(OsTimer* timer, ULONG ms, OsTimerCallback callback, ULONG_PTR userData) {
    CStackLockScope lock;
    if (timer->running != 0) {
        Os_StopTimer(timer);
    }
    timer->running = 1;
    timer->expiry = Bt_GetMilliseconds() + ms;
    timer->period = ms;
    timer->callback = callback;
    timer->userData = userData;
    OsTimer* behind = g_timers.head.next;
    while (behind != &g_timers.tail && behind->expiry <= timer->expiry) {
        behind = behind->next;
    }
    timer->next = behind;
    timer->prev = behind->prev;
    behind->prev->next = timer;
    behind->prev = timer;
    if (FirstTimer() == timer) {
        ArmSystemTimer(ms);
    }
}

VOID Os_StopTimer(OsTimer* timer) {
    CStackLockScope lock;
    if (timer == nullptr || timer->running == 0) {
        return;
    }
    if (FirstTimer() == timer) {
        if (timer->next == &g_timers.tail) {
            StopSystemTimer();
        } else {
            ArmSystemTimer(DelayUntil(timer->next->expiry, Bt_GetMilliseconds()));
        }
    }
    Unlink(timer);
}

VOID Os_TimerExpired(ULONG) {
    CStackLockScope lock;
    const ULONGLONG now = Bt_GetMilliseconds();
    for (OsTimer* timer = FirstTimer(); timer != nullptr && timer->expiry <= now;
         timer = FirstTimer()) {
        Unlink(timer);
        if (timer->callback != nullptr && timer->callback(timer, timer->userData) != 0) {
            Os_StartTimer(timer, timer->period, timer->callback, timer->userData);
        }
    }
    if (OsTimer* first = FirstTimer()) {
        ArmSystemTimer(DelayUntil(first->expiry, now));
    }
}
