#pragma once
// The profile name list query, debounced: each schedule names the management connection (the
// last one wins) and wakes the worker, which waits 500 ms more before it asks the stack, so a
// burst of schedules costs one query.
#include <atomic>
#include <cstdint>

#include "platform/win32/windows.h"

class CNameListWorker {
public:
    static constexpr DWORD kDelayMs = 500;

    CNameListWorker();
    CNameListWorker(const CNameListWorker&) = delete;
    CNameListWorker& operator=(const CNameListWorker&) = delete;
    // Sets the stop flag, wakes the worker and waits up to 2000 ms for it.
    ~CNameListWorker();

    // `connectionHandle` is the management connection's handle; it is looked up again when the
    // query goes out, so a connection gone meanwhile is not touched.
    void Schedule(uint32_t connectionHandle);

private:
    static DWORD WINAPI Entry(LPVOID self);
    void Run();

    HANDLE m_wake = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_connection{0};
};
