#pragma once
// A lock word in a queue's shared block: 0 when free, else its holder: the holder's process id
// above, the low 32 bits of that process's start time below, so that a process which got an
// ended holder's id is not taken for it. A holder keeps the word for the few instructions of one
// put or one get, so a waiter spins and then yields rather than sleeping in the kernel. A holder
// whose process has ended is replaced, and the new holder is told so: the block may hold half of
// the change the ended one was making.
#include <cstdint>

#include "platform/win32/windows.h"

using IpcLockWord = uint64_t;

constexpr IpcLockWord IpcLockHolder(DWORD processId, uint32_t startStamp) {
    return IpcLockWord{processId} << 32 | startStamp;
}
constexpr DWORD IpcLockHolderProcess(IpcLockWord holder) {
    return static_cast<DWORD>(holder >> 32);
}

// This process as a lock's holder. The caller keeps it: asking the system on every message costs
// more than the message.
IpcLockWord ThisProcessAsIpcLockHolder();

enum class IpcLockTaken {
    No,                  // the time ran out
    Yes,                 // from a holder that let go, or from nobody
    FromAnEndedProcess,  // the last holder's process ended holding it
};

// Takes the word for `me` within timeoutMs; taken from an ended process, that holder goes to
// endedHolder when given.
IpcLockTaken AcquireIpcLock(IpcLockWord& word, IpcLockWord me, DWORD timeoutMs,
                            IpcLockWord* endedHolder = nullptr);
void ReleaseIpcLock(IpcLockWord& word);
