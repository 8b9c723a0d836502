#pragma once
// Holds a critical section for the life of a scope.
#include "platform/win32/windows.h"

namespace classlib {

class CritSecLock {
public:
    explicit CritSecLock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
    ~CritSecLock() { LeaveCriticalSection(&m_section); }
    CritSecLock(const CritSecLock&) = delete;
    CritSecLock& operator=(const CritSecLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

}  // namespace classlib
