// Synchronous HCI commands: the pending record and the wait for its answer.
#include "drivers/stack/hci/hci_sync.h"

#include "os/StackInterface.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kTag("hcisync");

// The pending command and the wait state; all under the stack lock.
struct SyncState {
    USHORT opcode = 0;        // 0: no command pending
    PVOID result = nullptr;   // where the return values go
    ULONG* status = nullptr;  // the sender's status word
    ULONG sequence = 0;       // of the last command recorded
    ULONG answered = 0;       // sequence of the last command answered or aborted
    BOOLEAN wakeOwed = FALSE; // a match since the last wake
    BOOLEAN waitsEnabled = FALSE;
    LONG waiters = 0;
};
SyncState g_sync;

VOID ClearPendingLocked() {
    g_sync.opcode = 0;
    g_sync.result = nullptr;
    g_sync.status = nullptr;
}

// Marks the pending command aborted; true when there was one.
bool AbortPendingLocked() {
    if (g_sync.status == nullptr)
        return false;
    *g_sync.status = kHciStatusNoAnswer;
    ClearPendingLocked();
    g_sync.answered = g_sync.sequence;
    return true;
}

// Waits for the command of the given sequence until the deadline; false on a timeout.
bool WaitForAnswerLocked(ULONG sequence, ULONGLONG deadline) {
    while (g_sync.answered != sequence) {
        ULONGLONG now = Bt_GetMilliseconds();
        if (now >= deadline)
            return false;
        Bt_Unlock();
        // A token left by an earlier wake only loops once more.
        ULONG signalled = Bt_WaitStackSemaphore(static_cast<ULONG>(deadline - now));
        Bt_Lock();
        if (!signalled)
            return g_sync.answered == sequence;
    }
    return true;
}

}  // namespace

// ---- pending command record

VOID Hci_SetPendingCommand(PVOID result, ULONG* status, USHORT opcode) {
    CStackLockScope lock;
    g_sync.opcode = opcode;
    g_sync.result = result;
    g_sync.status = status;
    ++g_sync.sequence;
    g_sync.wakeOwed = FALSE;
}

ULONG Hci_MatchPendingCommand(PVOID* result, ULONG** status, USHORT opcode) {
    CStackLockScope lock;
    if (g_sync.status == nullptr || opcode != g_sync.opcode) {
        if (result != nullptr)
            *result = nullptr;
        return 0;
    }
    if (result != nullptr)
        *result = g_sync.result;
    if (status != nullptr)
        *status = g_sync.status;
    ClearPendingLocked();
    g_sync.answered = g_sync.sequence;
    g_sync.wakeOwed = TRUE;
    return 1;
}

VOID Hci_ForgetPendingCommand(const ULONG* status) {
    CStackLockScope lock;
    if (g_sync.status == status)
        ClearPendingLocked();
}

VOID Hci_AbortPendingCommand() {
    {
        CStackLockScope lock;
        if (!AbortPendingLocked())
            return;
    }
    Bt_SignalSyncWait();
}

VOID Hci_WaitCommandComplete() { Bt_WaitSync(); }

VOID Hci_SignalCommandComplete() {
    {
        CStackLockScope lock;
        if (!g_sync.wakeOwed)
            return;
        g_sync.wakeOwed = FALSE;
    }
    Bt_SignalSyncWait();
}

// ---- wait state

VOID Bt_InitSyncWait() {
    CStackLockScope lock;
    g_sync.waiters = 0;
    g_sync.waitsEnabled = TRUE;
}

VOID Bt_SignalSyncWait() {
    CStackLockScope lock;
    if (g_sync.waitsEnabled && g_sync.waiters > 0)
        Bt_SignalStackSemaphore();
}

ULONG Bt_WaitSync() {
    bool answered;
    {
        CStackLockScope lock;
        if (!g_sync.waitsEnabled)
            return 0;
        ++g_sync.waiters;
        answered = WaitForAnswerLocked(g_sync.sequence, Bt_GetMilliseconds() + kHciSyncTimeoutMs);
        --g_sync.waiters;
        if (!answered && g_sync.waitsEnabled) {
            // A controller that misses one answer is treated as gone.
            g_sync.waitsEnabled = FALSE;
            ZEQ_TRACE(kTag, "no answer to command 0x%04x within %u ms", g_sync.opcode,
                      kHciSyncTimeoutMs);
        }
    }
    if (!answered)
        Hci_AbortPendingCommand();
    return 1;
}

VOID Bt_CancelSyncWait() {
    CStackLockScope lock;
    if (g_sync.waiters != 0 && AbortPendingLocked())
        Bt_SignalStackSemaphore();
    g_sync.waitsEnabled = FALSE;
}

