// Threads: the thread object of every thread that meets the executive, system threads, and the
// quiet accounting tests wait on.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"
#include "platform/kernel/ps.h"
#include "platform/kernel/testing.h"

namespace zeq::kernel {
namespace {

// Thrown by PsTerminateSystemThread, caught where the system thread started.
struct ThreadTermination {};

// Runs the destructor only: the object was built by placement new in memory from CreateObject, so
// that memory must not be deleted here.
void DeleteThread(PVOID object) {
    static_cast<KTHREAD*>(object)->~KTHREAD();
}

OBJECT_TYPE g_threadType{"Thread", 0x65726854 /* "Thre" */, DeleteThread};

// Starts at 1 so that the first id is 4 and none is the null handle.
std::atomic<ULONG_PTR> g_nextThreadId{1};

// Quiet accounting, under the dispatcher lock: counted threads that are running.
size_t g_running = 0;

// Detached threads may still notify while the process is exiting, when a static object could
// already be destroyed.
std::condition_variable& QuietChanged() {
    static auto* cv = new std::condition_variable;  // never destroyed
    return *cv;
}

// Returns null when there is no memory. The caller owns the first reference, which ThreadEnded
// later drops.
KTHREAD* NewThreadObject(bool inPool) {
    void* memory = CreateObject(&g_threadType, sizeof(KTHREAD), inPool);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* thread = new (memory) KTHREAD;
    thread->Header.Type = ThreadObject;
    thread->id = reinterpret_cast<HANDLE>(g_nextThreadId.fetch_add(1) * 4);
    return thread;
}

// The thread's end: its object becomes signalled; the thread's own reference goes.
void ThreadEnded(KTHREAD* thread) {
    {
        // The signal and the change to the running count belong to one section, because g_running
        // is guarded by the dispatcher lock. The reference is dropped after the section, since
        // that may destroy the header the section works on.
        SignalSection section;
        thread->Header.SignalState = 1;
        SignalWaiters(&thread->Header, section);
        ThreadBlocked(thread);
    }
    ObDereferenceObject(thread);
}

// Ends the object of a thread the executive did not create when the thread exits. Only such a
// thread touches it (its first CurrentThread), so the hot path reads t_currentThread alone.
struct ThreadSlot {
    // Set by AdoptForeignThread. It stays false in system threads, which SystemThreadMain ends
    // itself, so no thread is ended twice.
    bool foreign = false;
    ~ThreadSlot() {
        if (foreign && t_currentThread != nullptr) {
            KTHREAD* ending = t_currentThread;
            if (ending->irql >= DISPATCH_LEVEL) {
                // It would keep processor 0 for ever.
                BugCheck(IRQL_NOT_LESS_OR_EQUAL, "thread ended at DISPATCH_LEVEL or above",
                         ending->irql);
            }
            // Cleared first, because ThreadEnded may free the object.
            t_currentThread = nullptr;
            ThreadEnded(ending);
        }
    }
};
thread_local ThreadSlot t_slot;

void SystemThreadMain(KTHREAD* thread) {
    // Set before the start routine runs, so that CurrentThread finds this object and does not
    // adopt a second one for the same thread.
    t_currentThread = thread;
    try {
        thread->start(thread->startContext);
    } catch (const ThreadTermination&) {
    }
    // A plain return and PsTerminateSystemThread both arrive here, so the IRQL check and the end
    // of the object are the same for both.
    if (thread->irql != PASSIVE_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, "system thread ended at raised IRQL",
                 reinterpret_cast<ULONG_PTR>(thread->start), thread->irql);
    }
    t_currentThread = nullptr;
    ThreadEnded(thread);
}

}  // namespace

// The initial-exec model reads the variable at a fixed offset from the thread pointer, without a
// call. In a shared object this needs room in the static TLS block at load time.
constinit thread_local KTHREAD* t_currentThread __attribute__((tls_model("initial-exec"))) = nullptr;

KTHREAD* AdoptForeignThread() {
    KTHREAD* thread = NewThreadObject(false);
    if (thread == nullptr) {
        throw std::bad_alloc();
    }
    t_currentThread = thread;
    // This first use of t_slot in the thread also registers its destructor, which ends the object
    // when the thread exits.
    t_slot.foreign = true;
    return thread;
}

KTHREAD* AdoptCurrentThreadAsWorker(WorkQueue* queue) {
    KTHREAD* thread = CurrentThread();
    thread->queue = queue;
    // Raising g_running here as well would count the worker twice, and the count could not return
    // to 0.
    thread->counted = true;  // the spawner counted it as running already
    return thread;
}

// Call with the dispatcher lock held. A worker's queue is told only while an item is running. With
// two counted threads running, the first to block takes g_running from 2 to 1, and the second
// takes it to 0 and wakes the watchers.
void ThreadBlocked(KTHREAD* thread) {
    if (thread->queue != nullptr && thread->runningItem) {
        WorkerBlocked(thread->queue);
    }
    if (thread->counted && --g_running == 0) {
        NotifyQuietWatchers();
    }
}

// The reverse of ThreadBlocked, also under the dispatcher lock. The two must stay paired, or
// g_running drifts.
void ThreadRunnable(KTHREAD* thread) {
    if (thread->queue != nullptr && thread->runningItem) {
        WorkerRunnable(thread->queue);
    }
    if (thread->counted) {
        ++g_running;
    }
}

// Called under the dispatcher lock before the thread exists, so that nobody sees a quiet kernel
// between its creation and its first step.
void CountStartingThread() {
    ++g_running;
}

void NotifyQuietWatchers() {
    QuietChanged().notify_all();
}

// The predicate is tried at once and again after each notification, with the dispatcher lock held.
// That lock is not recursive, so the predicate must not call anything that takes it. The timeout
// is in real time, and false means it ran out.
bool WaitForQuiet(std::chrono::milliseconds timeout, const std::function<bool(size_t running)>& quiet) {
    std::unique_lock lk(DispatcherLock());
    return QuietChanged().wait_for(lk, timeout, [&quiet] { return quiet(g_running); });
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

POBJECT_TYPE g_psThreadType = &g_threadType;
POBJECT_TYPE* PsThreadType = &g_psThreadType;

PKTHREAD KeGetCurrentThread() {
    return CurrentThread();
}
PETHREAD PsGetCurrentThread() {
    return CurrentThread();
}
HANDLE PsGetCurrentThreadId() {
    return CurrentThread()->id;
}

// Changes the stored value only; the host thread's scheduling is not touched.
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetPriorityThread above DISPATCH_LEVEL");
    std::lock_guard lk(DispatcherLock());
    const KPRIORITY old = Thread->priority;
    Thread->priority = Priority;
    return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    std::lock_guard lk(DispatcherLock());
    return Thread->priority;
}

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES, HANDLE,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread above PASSIVE_LEVEL");
    KTHREAD* thread = NewThreadObject(true);
    if (thread == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // These fields are set before the host thread starts, because SystemThreadMain reads them
    // without a lock.
    thread->system = true;
    thread->counted = true;
    thread->start = StartRoutine;
    thread->startContext = StartContext;
    // The thread holds the object's first reference until it ends; the handle holds another.
    const HANDLE handle = InsertHandle(thread, DesiredAccess);
    {
        std::lock_guard lk(DispatcherLock());
        CountStartingThread();
    }
    try {
        // Nobody joins the host thread; whoever needs its end waits on the thread object.
        std::thread(SystemThreadMain, thread).detach();
    } catch (const std::system_error&) {
        // ZwClose drops the handle's reference; ThreadEnded drops the one the thread would have
        // held and takes back the count made above.
        ZwClose(handle);
        ThreadEnded(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *ThreadHandle = handle;
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid()));
        ClientId->UniqueThread = thread->id;
    }
    return STATUS_SUCCESS;
}

// Ends the thread by unwinding to SystemThreadMain, so destructors on the way run, and it returns
// only on failure. An adopted thread has no such handler and is refused. Code in between must not
// swallow the exception.
NTSTATUS PsTerminateSystemThread(NTSTATUS) {
    KTHREAD* self = CurrentThread();
    if (!self->system) {
        return STATUS_INVALID_PARAMETER;
    }
    if (self->irql != PASSIVE_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, "PsTerminateSystemThread at raised IRQL", self->irql);
    }
    throw ThreadTermination{};
}

NTSTATUS ZwSetInformationThread(HANDLE ThreadHandle, THREADINFOCLASS ThreadInformationClass,
                                PVOID ThreadInformation, ULONG ThreadInformationLength) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetInformationThread above PASSIVE_LEVEL");
    PVOID object;
    NTSTATUS status = ObReferenceObjectByHandle(ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType,
                                                KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* thread = static_cast<KTHREAD*>(object);
    switch (ThreadInformationClass) {
        case ThreadPriority:
            if (ThreadInformationLength != sizeof(KPRIORITY)) {
                status = STATUS_INFO_LENGTH_MISMATCH;
                break;
            }
            // KeSetPriorityThread takes the dispatcher lock itself, so it must not be held here.
            KeSetPriorityThread(thread, *static_cast<KPRIORITY*>(ThreadInformation));
            break;
        case ThreadAffinityMask: {
            if (ThreadInformationLength != sizeof(KAFFINITY)) {
                status = STATUS_INFO_LENGTH_MISMATCH;
                break;
            }
            const KAFFINITY mask = *static_cast<KAFFINITY*>(ThreadInformation);
            // With two processors the active mask is 3, so mask 4 is refused as 4 & ~3 is 4. Zero
            // is refused because a stored 0 means that no affinity was set.
            if (mask == 0 || (mask & ~KeQueryActiveProcessors()) != 0) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            std::lock_guard lk(DispatcherLock());
            thread->affinity = mask;
            break;
        }
        default:
            status = STATUS_INVALID_INFO_CLASS;
            break;
    }
    ObDereferenceObject(thread);
    return status;
}

ULONG KeGetCurrentProcessorNumber() {
    KTHREAD* self = CurrentThread();
    if (self->irql >= DISPATCH_LEVEL) {
        return 0;
    }
    // The lowest allowed processor: affinity 6 gives 1. The builtin is undefined for 0, which
    // ThreadAffinity replaces with the active mask.
    return static_cast<ULONG>(__builtin_ctzll(zeq::ThreadAffinity(self)));
}

namespace zeq {

KPRIORITY ThreadPriority(PKTHREAD thread) {
    return KeQueryPriorityThread(thread);
}

// A thread that has set no affinity holds 0 and is reported as allowed on every active processor,
// for instance 3 when there are two.
KAFFINITY ThreadAffinity(PKTHREAD thread) {
    std::lock_guard lk(kernel::DispatcherLock());
    return thread->affinity != 0 ? thread->affinity : KeQueryActiveProcessors();
}

bool IsSystemThread(PKTHREAD thread) {
    return thread->system;
}

}  // namespace zeq
