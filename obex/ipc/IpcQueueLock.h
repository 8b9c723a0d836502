#pragma once
// A lock word in a queue's shared block: 0 when free, else the process id of its holder. A holder
// keeps it for the few instructions of one put or one get, so a waiter spins and then yields
// rather than sleeping in the kernel. A holder whose process has ended is replaced, and the new
// holder is told so: the block may hold half of the change the ended one was making.
#include <cstdint>

#include "platform/win32/windows.h"

enum class IpcLockTaken {
    No,                  // the time ran out
    Yes,                 // from a holder that let go, or from nobody
    FromAnEndedProcess,  // the last holder's process ended holding it
};

// Takes the word for process `me` (this one's id, which the caller keeps: asking the system for
// it on every message costs more than the message) within timeoutMs; taken from an ended process,
// that process's id goes to endedHolder when given.
IpcLockTaken AcquireIpcLock(uint32_t& word, DWORD me, DWORD timeoutMs,
                            DWORD* endedHolder = nullptr);
void ReleaseIpcLock(uint32_t& word);
