#include "platform/win32/threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/futex.h"
#include "platform/win32/sync_object.h"

namespace zeq::win32 {
namespace {

// The process side of a thread made by CreateThread; its page is the waitable object.
struct ThreadRecord {
    std::shared_ptr<SyncPage> page;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    pthread_t thread{};
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool finished = false;  // past its last use of the pthread (TerminateThread may not cancel it)
    LONG suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    DWORD tid = 0;
    DWORD exitCode = 0;
};

class ThreadHandle final : public KernelObject {
public:
    explicit ThreadHandle(std::shared_ptr<ThreadRecord> record)
        : KernelObject(ObjectType::Thread, record->page, SelfSid()), m_record(std::move(record)) {}
    ThreadRecord& Record() const { return *m_record; }
    const std::shared_ptr<ThreadRecord>& Shared() const { return m_record; }

private:
    std::shared_ptr<ThreadRecord> m_record;
};

thread_local std::shared_ptr<ThreadRecord> t_current;

// Signals a thread's handle with its exit code, unless it has ended already.
void SignalEnd(SyncPage& page, DWORD exitCode) {
    std::lock_guard lk(page);
    syshost::SyncState& s = page.State();
    if (s.count == 0) {
        s.exitCode = exitCode;
        s.count = 1;
        page.Changed();
    }
}

// The end of a thread, however it ends (return, ExitThread, termination): its mutexes are
// abandoned, then its handle becomes signalled with the exit code (whoever waited for the end
// finds them abandoned).
void Finish(ThreadRecord& r) {
    AbandonAllOf(CurrentOwner());
    SignalEnd(*r.page, r.exitCode);
    std::lock_guard lk(r.lock);
    r.finished = true;
}

void* Trampoline(void* arg) {
    auto* holder = static_cast<std::shared_ptr<ThreadRecord>*>(arg);
    std::shared_ptr<ThreadRecord> record = std::move(*holder);
    delete holder;
    ThreadRecord& r = *record;
    t_current = record;
    // Ends the thread however it ends, also when it is terminated while still suspended.
    struct Finisher {
        ThreadRecord& r;
        ~Finisher() { Finish(r); }
    } finisher{r};
    {
        std::unique_lock lk(r.lock);
        r.tid = static_cast<DWORD>(::gettid());
        r.started = true;
        r.changed.notify_all();
        r.changed.wait(lk, [&] { return r.suspendCount == 0; });
    }
    r.exitCode = r.start(r.parameter);
    return nullptr;
}

std::shared_ptr<ThreadHandle> ThreadOf(HANDLE handle) {
    if (handle == GetCurrentThread()) {
        if (!t_current) {
            SetError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return std::make_shared<ThreadHandle>(t_current);
    }
    return LookupAs<ThreadHandle>(handle);
}

// Thread-local storage: a slot's generation grows with every TlsAlloc, so a value stored under
// an earlier owner of the index reads as null.
constexpr DWORD kTlsSlots = 1088;
std::mutex g_tlsLock;
std::array<uint32_t, kTlsSlots> g_tlsGeneration{};  // odd while allocated
struct TlsValue {
    uint32_t generation = 0;
    LPVOID value = nullptr;
};
thread_local std::array<TlsValue, kTlsSlots> t_tls{};

uint32_t TlsGeneration(DWORD index) { return __atomic_load_n(&g_tlsGeneration[index], __ATOMIC_ACQUIRE); }

}  // namespace

std::shared_ptr<HandleObject> CurrentThreadObject() { return ThreadOf(GetCurrentThread()); }

}  // namespace zeq::win32

using namespace zeq::win32;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto record = std::make_shared<ThreadRecord>();
    record->page =
        SyncPage::Unnamed(zeq::syshost::SyncStart{static_cast<zeq::syshost::ObjectKind>(ObjectType::Thread), 0, 0, 0});
    if (!record->page) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    record->page->State().pid = ::getpid();
    record->page->State().exitCode = STILL_ACTIVE;
    record->start = start;
    record->parameter = parameter;
    record->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
    auto handle = std::make_shared<ThreadHandle>(record);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    }
    auto* arg = new std::shared_ptr<ThreadRecord>(record);
    const int r = pthread_create(&record->thread, &attr, Trampoline, arg);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        delete arg;
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock lk(record->lock);
        record->changed.wait(lk, [&] { return record->started; });
    }
    {
        std::lock_guard lk(*record->page);
        record->page->State().tid = static_cast<int32_t>(record->tid);
        record->page->State().startTime = ReadProcStat(::getpid(), static_cast<pid_t>(record->tid)).startTime;
    }
    if (threadId) {
        *threadId = record->tid;
    }
    return InsertHandle(std::move(handle));
}

VOID WINAPI ExitThread(DWORD exitCode) {
    if (t_current) {
        t_current->exitCode = exitCode;
    }
    pthread_exit(nullptr);
}

BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode) {
    auto handle = ThreadOf(thread);
    if (!handle) {
        return FALSE;
    }
    ThreadRecord& r = handle->Record();
    if (handle->Shared() == t_current) {
        ExitThread(exitCode);
    }
    SignalEnd(*r.page, exitCode);
    std::lock_guard lk(r.lock);
    if (!r.finished) {
        r.exitCode = exitCode;
        pthread_cancel(r.thread);
    }
    return TRUE;
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto handle = ThreadOf(thread);
    if (!handle || !exitCode) {
        return FALSE;
    }
    std::lock_guard lk(handle->Page());
    *exitCode = handle->Page().State().exitCode;
    return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
    auto handle = ThreadOf(thread);
    if (!handle) {
        return static_cast<DWORD>(-1);
    }
    ThreadRecord& r = handle->Record();
    std::lock_guard lk(r.lock);
    const DWORD previous = static_cast<DWORD>(r.suspendCount);
    if (r.suspendCount > 0 && --r.suspendCount == 0) {
        r.changed.notify_all();
    }
    return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
    auto handle = ThreadOf(thread);
    if (!handle) {
        return FALSE;
    }
    std::lock_guard lk(handle->Record().lock);
    handle->Record().priority = priority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
    auto handle = ThreadOf(thread);
    if (!handle) {
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard lk(handle->Record().lock);
    return handle->Record().priority;
}

DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

HANDLE WINAPI GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

VOID WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    struct Wake {
        uint32_t word = 0;
    };
    auto wake = std::make_shared<Wake>();
    zeq::Clock& clock = zeq::GetClock();
    zeq::Clock::TimerId timer = 0;
    if (milliseconds != 0xFFFFFFFF) {
        timer = clock.Schedule(clock.Now() + zeq::MsToClock(milliseconds), [wake] {
            __atomic_store_n(&wake->word, 1u, __ATOMIC_RELEASE);
            zeq::FutexWake(&wake->word, INT_MAX);
        });
    }
    struct CancelTimer {
        zeq::Clock& clock;
        zeq::Clock::TimerId id;
        ~CancelTimer() {
            if (id != 0) {
                clock.Cancel(id);
            }
        }
    } cancel{clock, timer};
    while (__atomic_load_n(&wake->word, __ATOMIC_ACQUIRE) == 0) {
        zeq::FutexWait(&wake->word, 0);
        pthread_testcancel();
    }
}

BOOL WINAPI SwitchToThread() { return sched_yield() == 0; }

DWORD WINAPI TlsAlloc() {
    std::lock_guard lk(g_tlsLock);
    for (DWORD i = 0; i < kTlsSlots; ++i) {
        if ((g_tlsGeneration[i] & 1) == 0) {
            __atomic_store_n(&g_tlsGeneration[i], g_tlsGeneration[i] + 1, __ATOMIC_RELEASE);
            return i;
        }
    }
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index) {
    std::lock_guard lk(g_tlsLock);
    if (index >= kTlsSlots || (g_tlsGeneration[index] & 1) == 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    __atomic_store_n(&g_tlsGeneration[index], g_tlsGeneration[index] + 1, __ATOMIC_RELEASE);
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD index) {
    if (index >= kTlsSlots || (TlsGeneration(index) & 1) == 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetError(ERROR_SUCCESS);
    const TlsValue& v = t_tls[index];
    return v.generation == TlsGeneration(index) ? v.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
    if (index >= kTlsSlots || (TlsGeneration(index) & 1) == 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_tls[index] = TlsValue{TlsGeneration(index), value};
    return TRUE;
}
