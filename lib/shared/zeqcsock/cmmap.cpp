// Named blocks of shared memory with their cross-process lock.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "lib/shared/zeqcsock/segment.h"
#include "lib/shared/zeqcsock/zeqcsock.h"

using zeq::csock::LockResult;
using zeq::csock::Segment;

struct CsockBlock {
    std::shared_ptr<Segment> segment;
};

namespace {

constexpr char kBlockKind = 'b';
constexpr size_t kLockArea = 64;  // the lock, then the caller's bytes
static_assert(sizeof(pthread_mutex_t) <= kLockArea);

void* LockOf(CMMAP_HANDLE h) { return h->segment->Payload(); }
void* DataOf(CMMAP_HANDLE h) { return static_cast<char*>(h->segment->Payload()) + kLockArea; }

// The real user of a process, from its status file.
bool RealUidOf(DWORD pid, uid_t& uid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/status", pid);
    FILE* f = std::fopen(path, "re");
    if (!f) {
        return false;
    }
    bool found = false;
    char line[256];
    unsigned value = 0;
    while (!found && std::fgets(line, sizeof line, f)) {
        found = std::sscanf(line, "Uid: %u", &value) == 1;
    }
    std::fclose(f);
    uid = value;
    return found;
}

}  // namespace

extern "C" {

CMMAP_HANDLE cmmap_mapmem(const char* name, DWORD size) {
    if (!name) {
        return nullptr;
    }
    auto segment = Segment::Open(kBlockKind, name, kLockArea + size,
                                 [](void* payload) { zeq::csock::InitSharedMutex(payload); });
    return segment ? new CsockBlock{std::move(segment)} : nullptr;
}

void* cmmap_lock_recovering(CMMAP_HANDLE handle, int* ownerDied) {
    if (ownerDied) {
        *ownerDied = 0;
    }
    if (!handle) {
        return nullptr;
    }
    switch (zeq::csock::LockSharedMutex(LockOf(handle))) {
        case LockResult::Locked:
            return DataOf(handle);
        case LockResult::OwnerDied:
            if (ownerDied) {
                *ownerDied = 1;
            }
            return DataOf(handle);
        case LockResult::Failed:
            break;
    }
    return nullptr;
}

void* cmmap_lock(CMMAP_HANDLE handle) { return cmmap_lock_recovering(handle, nullptr); }

void cmmap_unlock(CMMAP_HANDLE handle) {
    if (handle) {
        zeq::csock::UnlockSharedMutex(LockOf(handle));
    }
}

void cmmap_unmap(CMMAP_HANDLE handle) { delete handle; }

int cmmap_member_signalable(CMMAP_HANDLE handle, DWORD pid) {
    uid_t owner = 0;
    if (!handle || pid == 0 || !handle->segment->MappedBy(static_cast<pid_t>(pid)) || !RealUidOf(pid, owner)) {
        return 0;
    }
    return owner == ::geteuid() || zeq::csock::CallerIsSystem() ? 1 : 0;
}

}  // extern "C"
