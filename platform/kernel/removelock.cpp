// Remove locks: a count of the requests in flight on a device and the wait for them at removal.
#include "platform/base/clock.h"
#include "platform/base/trace.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"

namespace {

const zeq::TraceTag kRemoveLockTrace("removelock");

constexpr LONGLONG kClockTicksPerMinute = 60 * zeq::kClockTicksPerSecond;

// The acquire load pairs with the release store in IoReleaseRemoveLockAndWaitEx.
BOOLEAN IsRemoved(PIO_REMOVE_LOCK lock) {
    return __atomic_load_n(&lock->Removed, __ATOMIC_ACQUIRE);
}

// The count can reach zero only after removal has dropped the lock's own hold, so the event is not
// set in normal use.
void Release(PIO_REMOVE_LOCK lock) {
    if (InterlockedDecrement(&lock->IoCount) == 0) {
        KeSetEvent(&lock->RemoveEvent, IO_NO_INCREMENT, FALSE);
    }
}

}  // namespace

VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes,
                              ULONG HighWatermark, ULONG) {
    Lock->Removed = FALSE;
    // The lock's own hold, which keeps the count above zero until removal. Two requests in flight
    // make it 3.
    Lock->IoCount = 1;
    // A notification event stays set once signalled, so a release that comes before the wait is
    // not lost.
    KeInitializeEvent(&Lock->RemoveEvent, NotificationEvent, FALSE);
    Lock->AllocateTag = AllocateTag;
    Lock->MaxLockedMinutes = MaxLockedMinutes;
    Lock->HighWatermark = HighWatermark;
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line,
                               ULONG) {
    // Counted before the flag is read. The other way round, removal could see no holders and
    // finish between the check and the increment.
    const LONG count = InterlockedIncrement(&RemoveLock->IoCount);
    if (IsRemoved(RemoveLock)) {
        // The hold is given back here, so a caller that gets STATUS_DELETE_PENDING must not
        // release the lock. This may be the release that wakes the remover.
        Release(RemoveLock);
        return STATUS_DELETE_PENDING;
    }
    // A mark of 0 turns the check off. Passing the mark is only traced; the lock is still
    // acquired.
    if (RemoveLock->HighWatermark != 0 && static_cast<ULONG>(count) > RemoveLock->HighWatermark) {
        ZEQ_TRACE(
            kRemoveLockTrace, "remove lock %p: %d holders, above its mark of %u (tag %p at %s:%u)",
            static_cast<void*>(RemoveLock), count, RemoveLock->HighWatermark, Tag, File, Line);
    }
    return STATUS_SUCCESS;
}

VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID, ULONG) {
    Release(RemoveLock);
}

// The caller must hold the lock, as its hold is dropped here too. With one other request in flight
// the count goes 3, 2, 1 and the wait lasts until that request releases; with none it goes 2, 1, 0
// and there is no wait.
VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID, ULONG) {
    zeq::kernel::RequireIrqlAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait above PASSIVE_LEVEL");
    // Set before the holds are dropped, so new requests are turned away and the count can drain.
    __atomic_store_n(&RemoveLock->Removed, TRUE, __ATOMIC_RELEASE);
    InterlockedDecrement(&RemoveLock->IoCount);             // the caller's hold
    if (InterlockedDecrement(&RemoveLock->IoCount) == 0) {  // the lock's own
        return;
    }
    if (RemoveLock->MaxLockedMinutes != 0) {
        // A negative value is a time relative to now.
        LARGE_INTEGER limit;
        limit.QuadPart =
            -static_cast<LONGLONG>(RemoveLock->MaxLockedMinutes) * kClockTicksPerMinute;
        if (KeWaitForSingleObject(&RemoveLock->RemoveEvent, Executive, KernelMode, FALSE, &limit) !=
            STATUS_TIMEOUT) {
            return;
        }
        ZEQ_TRACE(kRemoveLockTrace, "remove lock %p still held by %d after %u minutes",
                  static_cast<void*>(RemoveLock),
                  __atomic_load_n(&RemoveLock->IoCount, __ATOMIC_ACQUIRE),
                  RemoveLock->MaxLockedMinutes);
    }
    // The time limit only produces a trace; the wait itself goes on until the last holder
    // releases.
    KeWaitForSingleObject(&RemoveLock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
