// Dispatcher objects and waits: events, semaphores, the wait lists and the waits themselves.
#include "platform/kernel/dispatcher.h"

#include <climits>

#include "platform/base/clock.h"
#include "platform/base/futex.h"
#include "platform/kernel/ke.h"
#include "platform/kernel/ob.h"

namespace zeq::kernel {
namespace {

bool IsSignalled(const DISPATCHER_HEADER* object) {
    return object->SignalState > 0;
}

void RequireDispatcherObject(const DISPATCHER_HEADER* object) {
    switch (object->Type) {
        case EventNotificationObject:
        case EventSynchronizationObject:
        case SemaphoreObject:
        case ThreadObject:
        case TimerNotificationObject:
        case TimerSynchronizationObject:
            return;
        default:
            BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "wait on something that is no dispatcher object",
                     reinterpret_cast<ULONG_PTR>(object), object->Type);
    }
}

// What satisfying a wait does to the object.
void Consume(DISPATCHER_HEADER* object) {
    switch (object->Type) {
        case EventSynchronizationObject:
        case TimerSynchronizationObject:
            object->SignalState = 0;
            break;
        case SemaphoreObject:
            --object->SignalState;
            break;
        default:  // notification events and timers, threads: stay signalled
            break;
    }
}

WaitBlock* FirstWaiter(const DISPATCHER_HEADER* object) {
    return static_cast<WaitBlock*>(object->WaitList);
}

void LinkWaitBlock(WaitBlock* block) {
    WaitBlock* head = FirstWaiter(block->object);
    if (head == nullptr) {
        block->next = block->prev = block;
        block->object->WaitList = block;
        return;
    }
    WaitBlock* tail = head->prev;
    block->next = head;
    block->prev = tail;
    tail->next = block;
    head->prev = block;
}

void UnlinkWaitBlock(WaitBlock* block) {
    DISPATCHER_HEADER* object = block->object;
    if (block->next == block) {
        object->WaitList = nullptr;
    } else {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        if (FirstWaiter(object) == block) {
            object->WaitList = block->next;
        }
    }
    block->next = block->prev = nullptr;
}

// Ends a thread's wait with the status; it runs again once the section ends.
void CompleteWait(KTHREAD* thread, NTSTATUS status, SignalSection& section) {
    for (ULONG i = 0; i < thread->waitCount; ++i) {
        UnlinkWaitBlock(&thread->waitBlocks[i]);
    }
    thread->waitStatus = status;
    thread->waiting = false;
    ThreadRunnable(thread);
    section.Release(thread);
}

// Lets a thread whose wait was satisfied go on. One that has not gone to sleep yet sees its word
// change and needs no wake-up call.
void LetGo(KTHREAD* thread) {
    uint32_t state = KTHREAD::kHeld;
    if (thread->waitState.compare_exchange_strong(state, KTHREAD::kReleased)) {
        return;
    }
    // Asleep, and so until released: the reference keeps its object for the wake-up call, as
    // the thread may end as soon as it sees the word change.
    ObReferenceObject(thread);
    thread->waitState.store(KTHREAD::kReleased);
    FutexWakeOne(thread->waitState);
    ObDereferenceObject(thread);
}

// The sleeping thread waits for its waker to let it go.
void AwaitRelease(KTHREAD* self) {
    while (self->waitState.load() == KTHREAD::kAsleep) {
        FutexWait(self->waitState, uint32_t{KTHREAD::kAsleep});
    }
}

// The waiting thread, outside the dispatcher lock: sleeps until its waker lets it go.
void SleepUntilReleased(KTHREAD* self) {
    uint32_t state = KTHREAD::kHeld;
    if (self->waitState.compare_exchange_strong(state, KTHREAD::kAsleep)) {
        AwaitRelease(self);
    }
}

// The waiting thread whose deadline is on the host's monotonic clock: sleeps until its waker lets
// it go or the deadline passes, and then ends its wait by itself, with no timer of the clock (a
// thread that waits with a timeout again and again, as a polling loop does, costs one sleep a
// wait).
void SleepUntilReleasedOrDue(KTHREAD* self, ClockTime due) {
    uint32_t state = KTHREAD::kHeld;
    if (!self->waitState.compare_exchange_strong(state, KTHREAD::kAsleep)) {
        return;
    }
    const timespec deadline{static_cast<time_t>(due / kClockTicksPerSecond),
                            static_cast<long>(due % kClockTicksPerSecond * 100)};
    while (self->waitState.load() == KTHREAD::kAsleep) {
        if (!FutexWaitUntil(self->waitState, uint32_t{KTHREAD::kAsleep}, deadline)) {
            break;
        }
    }
    if (self->waitState.load() != KTHREAD::kAsleep) {
        return;  // released by its waker
    }
    {
        SignalSection section;
        if (self->waiting) {
            self->waitState.store(KTHREAD::kHeld);  // awake: let go without a wake-up call
            CompleteWait(self, STATUS_TIMEOUT, section);
        }
    }
    // Satisfied by a waker first: it lets this thread go once its section ends.
    AwaitRelease(self);
}

// Index of the object that satisfies the wait now (consumed), or -1.
int TrySatisfy(DISPATCHER_HEADER* const* objects, ULONG count, WAIT_TYPE type) {
    if (type == WaitAny) {
        for (ULONG i = 0; i < count; ++i) {
            if (IsSignalled(objects[i])) {
                Consume(objects[i]);
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    for (ULONG i = 0; i < count; ++i) {
        if (!IsSignalled(objects[i])) {
            return -1;
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        Consume(objects[i]);
    }
    return 0;
}

// The waiter of this block can be satisfied now: do it.
bool SatisfyBlock(WaitBlock* block, SignalSection& section) {
    KTHREAD* thread = block->thread;
    if (thread->waitType == WaitAny) {
        Consume(block->object);
        CompleteWait(thread, STATUS_WAIT_0 + static_cast<NTSTATUS>(block->index), section);
        return true;
    }
    DISPATCHER_HEADER* objects[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < thread->waitCount; ++i) {
        objects[i] = thread->waitBlocks[i].object;
    }
    if (TrySatisfy(objects, thread->waitCount, WaitAll) < 0) {
        return false;
    }
    CompleteWait(thread, STATUS_WAIT_0, section);
    return true;
}

void TimeoutExpired(KTHREAD* thread, uint64_t serial) {
    {
        SignalSection section;
        if (thread->waiting && thread->waitSerial == serial) {
            CompleteWait(thread, STATUS_TIMEOUT, section);
        }
    }
    ObDereferenceObject(thread);
}

}  // namespace

std::mutex& DispatcherLock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: threads outlive static teardown
    return *lock;
}

SignalSection::~SignalSection() {
    KTHREAD* next = m_released;
    m_lock.unlock();
    while (next != nullptr) {
        KTHREAD* thread = next;
        next = thread->nextWoken;  // read before the thread may go on and wait again
        LetGo(thread);
    }
}

void SignalSection::Release(KTHREAD* thread) {
    thread->nextWoken = m_released;
    m_released = thread;
}

void SignalWaiters(DISPATCHER_HEADER* object, SignalSection& section) {
    bool satisfied = true;
    while (satisfied && IsSignalled(object) && object->WaitList != nullptr) {
        satisfied = false;
        WaitBlock* head = FirstWaiter(object);
        WaitBlock* block = head;
        do {
            if (SatisfyBlock(block, section)) {
                satisfied = true;  // the list changed: start over at its head
                break;
            }
            block = block->next;
        } while (block != head);
    }
}

int64_t DueTimeFromTimeout(LONGLONG timeout) {
    Clock& clock = GetClock();
    if (timeout < 0) {
        return clock.Now() + (timeout == LLONG_MIN ? LLONG_MAX : -timeout);
    }
    return timeout - clock.BootSystemTime();
}

// The one wait: on objects (count may be 0 for a plain delay) with an optional timeout.
static NTSTATUS Wait(ULONG count, DISPATCHER_HEADER* const* objects, WAIT_TYPE type,
                     PLARGE_INTEGER timeout, WaitBlock* blocks) {
    KTHREAD* self = CurrentThread();
    const bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (self->irql >= DISPATCH_LEVEL && !poll) {
        BugCheck(ATTEMPTED_SWITCH_FROM_DPC,
                 "wait with a timeout other than zero at DISPATCH_LEVEL or above", self->irql);
    }
    for (ULONG i = 0; i < count; ++i) {
        RequireDispatcherObject(objects[i]);
    }
    Clock& clock = GetClock();
    int64_t due = 0;
    std::unique_lock lk(DispatcherLock());
    if (count != 0) {
        const int index = TrySatisfy(objects, count, type);
        if (index >= 0) {
            return STATUS_WAIT_0 + index;
        }
    }
    if (timeout != nullptr) {
        due = DueTimeFromTimeout(timeout->QuadPart);
        if (poll || due <= clock.Now()) {
            return STATUS_TIMEOUT;
        }
    }

    for (ULONG i = 0; i < count; ++i) {
        blocks[i] = WaitBlock{nullptr, nullptr, self, objects[i], i};
        LinkWaitBlock(&blocks[i]);
    }
    self->waitBlocks = blocks;
    self->waitCount = count;
    self->waitType = type;
    self->waiting = true;
    self->waitState.store(KTHREAD::kHeld);
    const uint64_t serial = ++self->waitSerial;
    const bool selfTimed = timeout != nullptr && clock.IsHostMonotonic();
    Clock::TimerId timer = 0;
    if (timeout != nullptr && !selfTimed) {
        ObReferenceObject(self);  // for the timeout callback
        timer = clock.Schedule(due, [self, serial] { TimeoutExpired(self, serial); });
    }
    ThreadBlocked(self);
    lk.unlock();
    if (selfTimed) {
        SleepUntilReleasedOrDue(self, due);
    } else {
        SleepUntilReleased(self);
    }
    // The wait's blocks were unlinked by whoever satisfied it: nothing reaches them any more.
    const NTSTATUS status = self->waitStatus;
    self->waitBlocks = nullptr;
    self->waitCount = 0;
    if (timer != 0 && clock.Cancel(timer)) {
        ObDereferenceObject(self);
    }
    return status;
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

// ---- Events

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    Event->Header = DISPATCHER_HEADER{};
    Event->Header.Type =
        Type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject;
    Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    Event->Header.SignalState = State ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent above DISPATCH_LEVEL");
    SignalSection section;
    const LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    SignalWaiters(&Event->Header, section);
    return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
    std::lock_guard lk(DispatcherLock());
    Event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT Event) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent above DISPATCH_LEVEL");
    std::lock_guard lk(DispatcherLock());
    const LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PRKEVENT Event) {
    std::lock_guard lk(DispatcherLock());
    return Event->Header.SignalState;
}

// ---- Semaphores

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    Semaphore->Header = DISPATCHER_HEADER{};
    Semaphore->Header.Type = SemaphoreObject;
    Semaphore->Header.Size = sizeof(KSEMAPHORE) / sizeof(LONG);
    Semaphore->Header.SignalState = Count;
    Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore above DISPATCH_LEVEL");
    SignalSection section;
    const LONG previous = Semaphore->Header.SignalState;
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED,
                 "KeReleaseSemaphore beyond the limit: STATUS_SEMAPHORE_LIMIT_EXCEEDED",
                 static_cast<ULONG>(STATUS_SEMAPHORE_LIMIT_EXCEEDED),
                 reinterpret_cast<ULONG_PTR>(Semaphore), static_cast<ULONG_PTR>(previous),
                 static_cast<ULONG_PTR>(Adjustment));
    }
    Semaphore->Header.SignalState = previous + Adjustment;
    SignalWaiters(&Semaphore->Header, section);
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    std::lock_guard lk(DispatcherLock());
    return Semaphore->Header.SignalState;
}

// ---- Waits

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER Timeout) {
    DISPATCHER_HEADER* object = static_cast<DISPATCHER_HEADER*>(Object);
    WaitBlock block;
    return Wait(1, &object, WaitAny, Timeout, &block);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS ||
        (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr)) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED,
                 "KeWaitForMultipleObjects: count out of range or no wait block array", Count);
    }
    DISPATCHER_HEADER* objects[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < Count; ++i) {
        objects[i] = static_cast<DISPATCHER_HEADER*>(Object[i]);
    }
    WaitBlock ownBlocks[THREAD_WAIT_OBJECTS];
    WaitBlock* blocks =
        WaitBlockArray != nullptr ? reinterpret_cast<WaitBlock*>(WaitBlockArray) : ownBlocks;
    return Wait(Count, objects, WaitType, Timeout, blocks);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
    KTHREAD* self = CurrentThread();
    if (self->irql >= DISPATCH_LEVEL) {
        BugCheck(ATTEMPTED_SWITCH_FROM_DPC, "KeDelayExecutionThread at DISPATCH_LEVEL or above",
                 self->irql);
    }
    if (Interval->QuadPart == 0) {
        return STATUS_SUCCESS;
    }
    Wait(0, nullptr, WaitAny, Interval, nullptr);
    return STATUS_SUCCESS;
}
