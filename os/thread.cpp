// System threads, priority and affinity, sleeping and the millisecond clock.
#include "os/thread.h"

#include "os/startup.h"

// The new thread gets this as its parameter and may start before the constructor is done, so Start
// waits for m_started before it uses the object further.
CSystemThread::CSystemThread(PKSTART_ROUTINE procedure, PVOID context, NTSTATUS* status,
                             BOOLEAN pinToProcessor0)
    : m_procedure(procedure), m_context(context), m_pin(pinToProcessor0) {
    HANDLE handle;
    *status =
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Start, this);
    if (!NT_SUCCESS(*status)) {
        return;
    }
    PVOID thread;
    // Destroy waits on the thread object, and this reference keeps that object valid after the
    // handle is closed.
    if (NT_SUCCESS(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                             &thread, nullptr))) {
        m_thread = static_cast<PETHREAD>(thread);
    }
    m_started.Set();
    ZwClose(handle);
}

// Must not be called from the thread itself, which would then wait for its own end.
VOID CSystemThread::Destroy() {
    if (m_thread != nullptr) {
        KeWaitForSingleObject(m_thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(m_thread);
    }
    delete this;
}

VOID CSystemThread::Start(PVOID parameter) {
    auto* self = static_cast<CSystemThread*>(parameter);
    self->m_started.Wait();
    if (self->m_pin && g_processorPinning) {
        // Bit 0 of the mask stands for processor 0.
        SetThreadAffinity(1);
    }
    self->m_procedure(self->m_context);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID SetThreadPriority(KPRIORITY priority) {
    KeSetPriorityThread(KeGetCurrentThread(), priority);
}

VOID SetThreadAffinity(KAFFINITY mask) {
    ZwSetInformationThread(ZwCurrentThread(), ThreadAffinityMask, &mask, sizeof(mask));
}

VOID SleepMs(ULONG ms) {
    // Negative means relative, in units of 100 ns: 5 ms becomes -50'000.
    LARGE_INTEGER interval = RelativeTimeout(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

ULONGLONG MsTime() {
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    // Adding 5'000 rounds to the nearest millisecond: 3 ticks of 156'250 are 468'750 units, and
    // 473'750 / 10'000 gives 47.
    return (static_cast<ULONGLONG>(ticks.QuadPart) * KeQueryTimeIncrement() + 5'000) / 10'000;
}
