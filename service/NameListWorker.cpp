#include "service/NameListWorker.h"

#include "service/StackLayer.h"

CNameListWorker::CNameListWorker() {
    m_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_wake && m_stopEvent) m_thread = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
}

CNameListWorker::~CNameListWorker() {
    m_stop = true;
    if (m_wake) SetEvent(m_wake);
    if (m_stopEvent) SetEvent(m_stopEvent);
    if (m_thread) {
        if (WaitForSingleObject(m_thread, 2000) != WAIT_OBJECT_0) TerminateThread(m_thread, 1);
        CloseHandle(m_thread);
    }
    if (m_wake) CloseHandle(m_wake);
    if (m_stopEvent) CloseHandle(m_stopEvent);
}

void CNameListWorker::Schedule(uint32_t connectionHandle) {
    m_connection = connectionHandle;
    SetEvent(m_wake);
}

DWORD WINAPI CNameListWorker::Entry(LPVOID self) {
    static_cast<CNameListWorker*>(self)->Run();
    return 0;
}

void CNameListWorker::Run() {
    for (;;) {
        WaitForSingleObject(m_wake, INFINITE);
        if (m_stop) return;
        WaitForSingleObject(m_stopEvent, kDelayMs);
        if (m_stop) return;
        if (StackConnection* connection = BtSvc_FindConnection(m_connection))
            BtSvc_ProfileNameList(connection, true, 0, nullptr);
    }
}
