#pragma once
// The kernel core: IRQL, spin locks, dispatcher objects (events, semaphores, timers, threads) and
// waits, DPCs, time, processors and interlocked operations.
//
// One processor at DISPATCH_LEVEL. Every thread has its own IRQL. A thread that raises to
// DISPATCH_LEVEL or above takes "processor 0", a lock that only one thread holds at a time; a
// thread that lowers below DISPATCH_LEVEL first runs the queued DPCs (as the DPC software interrupt
// would on that processor) and then gives processor 0 back. So all code at DISPATCH_LEVEL and above
// (DPCs, timer routines, spin-lock holders) runs as on one processor, while threads below
// DISPATCH_LEVEL run freely and concurrently.
//
// Time is the platform's one clock (zeq::GetClock()): every timeout and timer is a clock timer,
// so on a VirtualClock a wait with a timeout ends, and a kernel timer fires, when the test advances
// the clock past its due time (inside VirtualClock::Advance, on the test's thread).
//
// Misuse that Windows answers with a bugcheck (a wait at DISPATCH_LEVEL, raising to a lower IRQL,
// releasing a spin lock not held) stops the process loudly through KeBugCheckEx.
#include <cstddef>

#include "platform/base/winnt.h"
#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"

using CCHAR = char;
using PVOID64 = void*;

// ---------------------------------------------------------------------------------------------
// IRQL

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define CLOCK1_LEVEL 28
#define CLOCK2_LEVEL 28
#define IPI_LEVEL 29
#define POWER_LEVEL 30
#define HIGH_LEVEL 31

// IRQL of the calling thread. Threads the executive did not create start at PASSIVE_LEVEL.
KIRQL KeGetCurrentIrql();
// Raises to NewIrql and stores the previous IRQL. NewIrql below the current IRQL is a bugcheck
// (IRQL_NOT_GREATER_OR_EQUAL); equal is allowed. Reaching DISPATCH_LEVEL takes processor 0
// (the caller blocks while another thread holds it).
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
// Lowers to NewIrql. NewIrql above the current IRQL is a bugcheck (IRQL_NOT_LESS_OR_EQUAL).
// Going below DISPATCH_LEVEL runs the queued DPCs at DISPATCH_LEVEL, then releases processor 0.
VOID KeLowerIrql(KIRQL NewIrql);
// KeRaiseIrql(DISPATCH_LEVEL) answering the previous IRQL; a bugcheck above DISPATCH_LEVEL.
KIRQL KeRaiseIrqlToDpcLevel();

// Bugcheck codes the executive raises.
#define IRQL_NOT_GREATER_OR_EQUAL 0x00000009
#define IRQL_NOT_LESS_OR_EQUAL 0x0000000A
#define SPIN_LOCK_ALREADY_OWNED 0x0000000F
#define SPIN_LOCK_NOT_OWNED 0x00000010
#define KMODE_EXCEPTION_NOT_HANDLED 0x0000001E
#define INVALID_WORK_QUEUE_ITEM 0x00000096
#define ATTEMPTED_SWITCH_FROM_DPC 0x000000B8
#define BAD_POOL_CALLER 0x000000C2
#define TIMER_OR_DPC_INVALID 0x000000C7
#define IRQL_UNEXPECTED_VALUE 0x000000C8
#define WORKER_THREAD_RETURNED_AT_BAD_IRQL 0x000000E1

// Stops the system: prints "*** STOP" with the code, the four parameters and the executive's
// reason to standard error and aborts the process (tests catch it with EXPECT_DEATH).
[[noreturn]] VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3,
                               ULONG_PTR P4);
[[noreturn]] VOID KeBugCheck(ULONG BugCheckCode);

// ---------------------------------------------------------------------------------------------
// Spin locks. Holding one means being at DISPATCH_LEVEL on processor 0, so no other holder can
// exist; the lock word records the holder so that misuse is caught: acquiring a lock the thread
// already holds (SPIN_LOCK_ALREADY_OWNED), releasing one it does not hold (SPIN_LOCK_NOT_OWNED),
// the DPC-level forms below DISPATCH_LEVEL (IRQL_NOT_GREATER_OR_EQUAL).

using KSPIN_LOCK = ULONG_PTR;  // 0 when free, else the holding thread
using PKSPIN_LOCK = KSPIN_LOCK*;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL (a bugcheck above it), takes the lock, stores the previous IRQL.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
// Releases the lock and lowers to NewIrql (the IRQL the acquire stored).
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// The same at DISPATCH_LEVEL or above, leaving the IRQL alone.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// ---------------------------------------------------------------------------------------------
// Dispatcher objects. Each begins with a DISPATCHER_HEADER, so any of them (and a thread object)
// can be passed to the waits. A signalled object satisfies waiters first in, first out; an
// auto-reset object (synchronization event or timer, semaphore) is consumed by the waiter it
// satisfies.

struct DISPATCHER_HEADER {
    UCHAR Type;        // one of the dispatcher object types below
    UCHAR Absolute;    // timers: the due time was absolute
    UCHAR Size;        // size of the object in 32-bit words
    UCHAR Inserted;    // timers: set and not yet expired
    LONG SignalState;  // > 0: signalled (a semaphore's count)
    PVOID WaitList;    // the executive's waiting threads; null when none
};

// Dispatcher object types (DISPATCHER_HEADER::Type).
#define EventNotificationObject 0
#define EventSynchronizationObject 1
#define SemaphoreObject 5
#define ThreadObject 6
#define TimerNotificationObject 8
#define TimerSynchronizationObject 9

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };
enum WAIT_TYPE { WaitAll, WaitAny };
enum KWAIT_REASON {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest
};
using KPROCESSOR_MODE = CCHAR;
enum MODE { KernelMode, UserMode, MaximumMode };
using KPRIORITY = LONG;

#define EVENT_INCREMENT 1
#define SEMAPHORE_INCREMENT 1
#define IO_NO_INCREMENT 0
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define MAXIMUM_PRIORITY 32

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

// Notification events stay signalled until cleared; synchronization events release one waiter
// and reset themselves.
VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Signals the event and answers its previous state (0 or 1). Callable at IRQL <= DISPATCH_LEVEL.
// Increment and Wait are accepted and have no effect here (there is no scheduler to boost, and
// the caller is never left at raised IRQL).
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
// Clears the event and answers its previous state.
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;  // SignalState is the count
    LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;
using PRKSEMAPHORE = KSEMAPHORE*;

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
// Adds Adjustment (> 0) to the count and answers the previous count. Passing the limit is what
// Windows raises STATUS_SEMAPHORE_LIMIT_EXCEEDED for; no driver handles that exception, so here it
// is a bugcheck (KMODE_EXCEPTION_NOT_HANDLED with that status as first parameter) and the count is
// unchanged. Callable at IRQL <= DISPATCH_LEVEL.
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// Room for the executive's record of one waited object; a caller waiting on more than
// THREAD_WAIT_OBJECTS objects passes an array of Count of them.
struct KWAIT_BLOCK {
    PVOID Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;
#define THREAD_WAIT_OBJECTS 3

// Waits until the object is signalled or the timeout passes. Timeout: null waits without end;
// negative is relative, positive an absolute system time (100-ns units since 1601), both on the
// platform clock; zero only tests. Answers STATUS_WAIT_0 or STATUS_TIMEOUT (alerts and APCs do not
// exist here). A wait with any timeout but zero at DISPATCH_LEVEL or above is a bugcheck
// (ATTEMPTED_SWITCH_FROM_DPC), never a hang.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// WaitAny answers STATUS_WAIT_0 + the index of the object that satisfied the wait (the lowest
// signalled index when several are); WaitAll answers STATUS_WAIT_0 once all are signalled at the
// same time, and only then consumes them. More than THREAD_WAIT_OBJECTS objects need
// WaitBlockArray; more than MAXIMUM_WAIT_OBJECTS is a bugcheck.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);

// ---------------------------------------------------------------------------------------------
// DPCs. A queued DPC runs at DISPATCH_LEVEL holding processor 0, in queue order: when the thread
// that holds processor 0 lowers below DISPATCH_LEVEL, or at once (before KeInsertQueueDpc returns)
// when queued below DISPATCH_LEVEL. A timer's DPC runs on the thread that fires the clock timer
// (the real clock's thread, or the test's thread inside VirtualClock::Advance).

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = VOID (*)(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                    PVOID SystemArgument2);

enum KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance };

struct KDPC {
    UCHAR Type;
    UCHAR Importance;  // HighImportance queues at the head
    USHORT Number;     // 0 when not targeted, else 32 + the target processor (recorded only:
                       // every DPC runs on processor 0)
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;  // non-null while queued
};

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Queues the DPC with the two arguments; FALSE (and the arguments are dropped) when it is queued
// already. Callable at any IRQL.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes the DPC off the queue; FALSE when it was not queued (it may be running).
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Records the target processor (Windows numbers them from 0).
VOID KeSetTargetProcessorDpc(PRKDPC Dpc, CCHAR Number);
VOID KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);
// Returns when every DPC queued before the call has run. Below DISPATCH_LEVEL only.
VOID KeFlushQueuedDpcs();

// ---------------------------------------------------------------------------------------------
// Timers: waitable, optionally periodic, optionally queueing a DPC when they expire (with the
// system time of the expiry in SystemArgument1 (low part) and SystemArgument2 (high part)).

struct KTIMER {
    DISPATCHER_HEADER Header;  // Inserted while set
    ULONGLONG DueTime;         // clock time of the next expiry
    LONG Period;               // milliseconds; 0 for a one-shot timer
    PKDPC Dpc;
    ULONGLONG ClockTimer;  // the platform clock's timer, 0 when none
    ULONGLONG Arming;      // the executive's number of the current setting, 0 when not set
};
using PKTIMER = KTIMER*;

VOID KeInitializeTimer(PKTIMER Timer);  // a notification timer
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// Sets the timer (clearing its signal state) to expire at DueTime (negative relative, positive
// absolute, in 100-ns units) and, with a period, every Period ms after; answers TRUE when it was
// set already (the earlier setting is replaced). A due time that has passed expires when the clock
// next runs what is due (on a VirtualClock: the next Advance or RunDue). Callable at IRQL <=
// DISPATCH_LEVEL.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Stops the timer; TRUE when it was set. A DPC it queued already stays queued.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// ---------------------------------------------------------------------------------------------
// Threads (the thread object is opaque; see ps.h for system threads).

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
using ETHREAD = KTHREAD;
using PETHREAD = KTHREAD*;
using KAFFINITY = ULONG_PTR;
using PKAFFINITY = KAFFINITY*;

// The calling thread's object; threads the executive did not create get one on first use.
PKTHREAD KeGetCurrentThread();
// Records the new priority (0..31) and answers the old one (8 for a new thread).
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
// Waits for the interval on the clock (negative relative, positive absolute); STATUS_SUCCESS.
// A bugcheck at DISPATCH_LEVEL or above.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);

// ---------------------------------------------------------------------------------------------
// Processors and time.

// Number of processors the system reports. Default 1: the executive runs everything at
// DISPATCH_LEVEL as on one processor, and a fixed answer keeps runs alike on every host. Tests set
// it (zeq::SetProcessorCount) to take the multiprocessor paths of drivers.
extern CCHAR KeNumberProcessors;
KAFFINITY KeQueryActiveProcessors();
// 0 at DISPATCH_LEVEL and above (processor 0); below it, the lowest processor of the thread's
// affinity.
ULONG KeGetCurrentProcessorNumber();

// Clock ticks since boot; one tick is KeQueryTimeIncrement() 100-ns units (15.625 ms).
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
// System time: 100-ns units since 1 January 1601 (UTC).
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// 100-ns units since boot.
ULONGLONG KeQueryInterruptTime();

