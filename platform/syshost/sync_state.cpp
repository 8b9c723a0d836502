#include "platform/syshost/sync_state.h"

namespace zeq::syshost {

void InitSyncState(SyncState& state, const SyncStart& start) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&state.lock, &attr);
    pthread_mutexattr_destroy(&attr);
    state.kind = static_cast<uint32_t>(start.kind);
    switch (start.kind) {
    case ObjectKind::Event:
        state.count = start.count != 0 ? 1 : 0;
        state.manualReset = start.extra != 0 ? 1 : 0;
        break;
    case ObjectKind::Semaphore:
        state.count = start.count;
        state.maximum = start.extra;
        break;
    case ObjectKind::Mutex:
        if (start.count != 0) {
            state.ownerPid = start.pid;
            state.ownerTid = start.extra;
            state.recursion = 1;
        }
        break;
    default:
        break;
    }
}

}  // namespace zeq::syshost
