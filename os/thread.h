#pragma once
// System threads, thread priority and affinity, sleeping and the millisecond clock.
#include "os/sync.h"

// A system thread running procedure(context). Created with new; Destroy waits for the thread to
// end and frees the object.
class CSystemThread : public CPoolObject {
public:
    // Starts the thread and stores the creation status in *status. With pinToProcessor0 the thread
    // binds itself to processor 0 when the processor-pinning flag is set. A thread that could not
    // be created leaves the object without a thread; Destroy then does not wait.
    CSystemThread(PKSTART_ROUTINE procedure, PVOID context, NTSTATUS* status,
                  BOOLEAN pinToProcessor0);
    CSystemThread(const CSystemThread&) = delete;
    CSystemThread& operator=(const CSystemThread&) = delete;

    VOID Destroy();

private:
    ~CSystemThread() = default;
    static VOID Start(PVOID parameter);

    PETHREAD m_thread = nullptr;
    const PKSTART_ROUTINE m_procedure;
    PVOID const m_context;
    CNotificationEvent m_started;
    const BOOLEAN m_pin;
};

// The calling thread's priority and processor affinity.
VOID SetThreadPriority(KPRIORITY priority);
VOID SetThreadAffinity(KAFFINITY mask);
// A kernel timeout of ms milliseconds from now.
inline LARGE_INTEGER RelativeTimeout(ULONG ms) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10'000;
    return timeout;
}

// Waits the given time (kernel mode, not alertable). Below DISPATCH_LEVEL only.
VOID SleepMs(ULONG ms);
// Milliseconds since boot, in clock ticks: (tick count x time increment + 5000) / 10000.
ULONGLONG MsTime();
