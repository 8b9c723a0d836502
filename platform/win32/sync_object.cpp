#include "platform/win32/sync_object.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/futex.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/fork_guard.h"
#include "platform/base/trace.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/handles.h"

namespace zeq::win32 {
namespace {

const TraceTag kTag("win32.objects");

// The calling thread as an owner; cleared in a forked child, whose thread has another id.
thread_local Owner t_owner{};
bool g_atforkInstalled = [] {
    pthread_atfork(nullptr, nullptr, [] { t_owner = Owner{}; });
    return true;
}();

std::mutex g_mutexesLock;
const bool g_forkGuarded = (GuardAcrossFork(ForkRank::Table, g_mutexesLock), true);
std::vector<std::weak_ptr<SyncPage>>& Mutexes() {
    static auto* mutexes = new std::vector<std::weak_ptr<SyncPage>>;
    return *mutexes;
}

}  // namespace

const Owner& CurrentOwner() {
    if (t_owner.tid == 0) {
        const pid_t pid = ::getpid();
        const pid_t tid = ::gettid();
        t_owner = Owner{pid, tid, ReadProcStat(pid, tid).startTime};
    }
    return t_owner;
}

ProcStat ReadProcStat(pid_t pid, pid_t tid) {
    char path[64];
    if (tid != 0) {
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
    } else {
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    }
    ProcStat stat;
    FILE* f = std::fopen(path, "re");
    if (!f) {
        return stat;
    }
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    if (!p) {
        return stat;
    }
    // After the command: field 3 (state), 4 (parent) ... 22 (start time).
    int field = 3;
    for (const char* tok = p + 2; tok && *tok && field <= 22; ++field) {
        if (field == 3) {
            stat.ended = *tok == 'Z' || *tok == 'X' || *tok == 'x';
        } else if (field == 4) {
            stat.parent = static_cast<pid_t>(std::strtol(tok, nullptr, 10));
        } else if (field == 22) {
            stat.startTime = std::strtoull(tok, nullptr, 10);
            stat.exists = true;
        }
        tok = std::strchr(tok, ' ');
        tok = tok ? tok + 1 : nullptr;
    }
    return stat;
}

bool Alive(pid_t pid, pid_t tid, uint64_t startTime) {
    const ProcStat stat = ReadProcStat(pid, tid);
    return stat.exists && !stat.ended && (startTime == 0 || stat.startTime == startTime);
}

std::shared_ptr<SyncPage> SyncPage::Unnamed(const syshost::SyncStart& start) {
    void* p = ::mmap(nullptr, syshost::kSyncPageSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    auto* state = static_cast<syshost::SyncState*>(p);
    syshost::InitSyncState(*state, start);
    return std::make_shared<SyncPage>(state, OrderKey{0, reinterpret_cast<uintptr_t>(p)}, nullptr);
}

std::shared_ptr<SyncPage> SyncPage::FromMemory(int fd, std::unique_ptr<NameHold> hold) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < syshost::kSyncPageSize) {
        return nullptr;
    }
    void* p = ::mmap(nullptr, syshost::kSyncPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    // Device and inode, not the address: every process takes a wait-all's locks in one order.
    return std::make_shared<SyncPage>(static_cast<syshost::SyncState*>(p),
                                      OrderKey{static_cast<uint64_t>(st.st_dev) + 1, st.st_ino}, std::move(hold));
}

SyncPage::SyncPage(syshost::SyncState* state, OrderKey key, std::unique_ptr<NameHold> hold)
    : m_state(state), m_key(key), m_hold(std::move(hold)) {}

SyncPage::~SyncPage() {
    ::munmap(m_state, syshost::kSyncPageSize);
    m_hold.reset();  // the name goes once the page is no longer ours
}

void SyncPage::lock() {
    if (pthread_mutex_lock(&m_state->lock) == EOWNERDEAD) {
        // A holder died inside the lock. Every change under it is a few stores that leave the
        // state usable; take the lock over.
        ZEQ_TRACE(kTag, "an object's lock holder died; recovering");
        pthread_mutex_consistent(&m_state->lock);
    }
}

void SyncPage::unlock() {
    // One wake serves every sleeper counted so far: it takes the count, so that the changes made
    // before the woken ones get to run do not each enter the kernel again. The count is taken
    // while the lock is held: a waiter counts itself only after it has tried the object under
    // this lock, so every sleeper counted here read the sequence before this change and its
    // sleep ends at this wake or at once. Taken after the unlock, it could take the count of a
    // waiter that had already seen this change and was about to sleep for the next one, which
    // would then wake nobody.
    const bool wake = std::exchange(m_changed, false) && __atomic_load_n(&m_state->waiters, __ATOMIC_SEQ_CST) != 0 &&
                      __atomic_exchange_n(&m_state->waiters, 0u, __ATOMIC_SEQ_CST) != 0;
    pthread_mutex_unlock(&m_state->lock);
    if (wake) {
        ::syscall(SYS_futex, &m_state->sequence, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
}

void SyncPage::Changed() {
    __atomic_add_fetch(&m_state->sequence, 1, __ATOMIC_SEQ_CST);
    m_changed = true;
}

std::shared_ptr<KernelObject> WaitableObjectOf(HANDLE handle) {
    std::shared_ptr<HandleObject> object = LookupHandle(handle);
    KernelObject* waitable = object ? object->AsKernelObject() : nullptr;
    if (!waitable) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::shared_ptr<KernelObject>(std::move(object), waitable);
}

reg::Sid SelfSid() { return PrincipalOf(::geteuid()).user; }

HANDLE MakeUnnamedHandle(ObjectType type, const syshost::SyncStart& start) {
    auto page = SyncPage::Unnamed(start);
    if (!page) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (type == ObjectType::Mutex) {
        RememberMutex(page);
    }
    return InsertHandle(std::make_shared<KernelObject>(type, std::move(page), SelfSid()));
}

bool OwnedBy(const syshost::SyncState& state, const Owner& who) {
    return state.ownerPid == who.pid && state.ownerTid == who.tid;
}

void Abandon(SyncPage& page) {
    syshost::SyncState& s = page.State();
    ZEQ_TRACE(kTag, "mutex abandoned by thread %d of %d", s.ownerTid, s.ownerPid);
    s.ownerPid = 0;
    s.ownerTid = 0;
    s.ownerStart = 0;
    s.recursion = 0;
    s.abandoned = 1;
    page.Changed();
}

void RememberMutex(const std::shared_ptr<SyncPage>& page) {
    std::lock_guard lk(g_mutexesLock);
    auto& mutexes = Mutexes();
    std::erase_if(mutexes, [](const std::weak_ptr<SyncPage>& m) { return m.expired(); });
    mutexes.push_back(page);
}

void AbandonAllOf(const Owner& owner) {
    std::vector<std::shared_ptr<SyncPage>> pages;
    {
        std::lock_guard lk(g_mutexesLock);
        for (const auto& m : Mutexes()) {
            if (auto page = m.lock()) {
                pages.push_back(std::move(page));
            }
        }
    }
    for (const auto& page : pages) {
        std::lock_guard lk(*page);
        if (OwnedBy(page->State(), owner)) {
            Abandon(*page);
        }
    }
}

DWORD NormalizeObjectName(const char* name, std::string& out) {
    std::string_view n(name);
    for (std::string_view ns : {"Global\\", "Local\\"}) {
        if (n.substr(0, ns.size()) == ns) {
            n.remove_prefix(ns.size());
            break;
        }
    }
    if (n.find('\\') != std::string_view::npos) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (n.size() >= kMaxObjectName) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    out.assign(n);
    return ERROR_SUCCESS;
}

}  // namespace zeq::win32
