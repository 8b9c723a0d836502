#pragma once
// The waitable objects of a process: events, mutexes, semaphores, threads and processes. Each
// object's state is a page of its own (syshost::SyncState) that only its holders map: a named
// object's comes from the system host, which checks the object's list against the opener's
// principal before it hands the page over; an unnamed one's, a thread's and a process's are
// this process's own memory. Nothing another process could write without holding the object
// decides anything here.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/wintypes.h"
#include "platform/registry/security.h"
#include "platform/syshost/sync_state.h"
#include "platform/win32/handle_table.h"

namespace zeq::win32 {

// Events, mutexes and semaphores keep the values of syshost::ObjectKind.
enum class ObjectType : uint32_t { Event = 1, Mutex, Semaphore, Thread = 5, Process };

inline constexpr size_t kMaxObjectName = 260;  // with its NUL

// A thread as a mutex's owner: its process, its id and its kernel start time.
struct Owner {
    int32_t pid = 0;
    int32_t tid = 0;
    uint64_t start = 0;
};
// The calling thread.
const Owner& CurrentOwner();

// What keeps a named object's name for this process while its page is mapped (a reference at
// the host, or the hold on a name of this user's own); given back after the page is unmapped.
class NameHold {
public:
    virtual ~NameHold() = default;
};

// One mapping of an object's page. Lockable: the page's lock (robust: a holder that dies inside
// it leaves it usable). A change made under the lock is announced with Changed(); the unlock then
// wakes the waiters.
class SyncPage {
public:
    // Wait-all takes the locks of its objects in the order of these keys, the same in every
    // process: a named object's (device, inode) of its memory; an unnamed one's address.
    using OrderKey = std::pair<uint64_t, uint64_t>;

    // A page of this process's own, laid out as `start` asks.
    static std::shared_ptr<SyncPage> Unnamed(const syshost::SyncStart& start);
    // Maps the page of the descriptor (not taken); null when it cannot be mapped.
    static std::shared_ptr<SyncPage> FromMemory(int fd, std::unique_ptr<NameHold> hold);

    SyncPage(syshost::SyncState* state, OrderKey key, std::unique_ptr<NameHold> hold);
    ~SyncPage();
    SyncPage(const SyncPage&) = delete;
    SyncPage& operator=(const SyncPage&) = delete;

    syshost::SyncState& State() const { return *m_state; }
    const OrderKey& Key() const { return m_key; }
    uint32_t* Sequence() const { return &m_state->sequence; }

    void lock();
    void unlock();
    void Changed();

private:
    syshost::SyncState* const m_state;
    const OrderKey m_key;
    std::unique_ptr<NameHold> m_hold;
    bool m_changed = false;  // under the lock
};

// A handle's view of a waitable object.
class KernelObject : public HandleObject {
public:
    KernelObject(ObjectType type, std::shared_ptr<SyncPage> page, reg::Sid owner)
        : m_type(type), m_page(std::move(page)), m_owner(std::move(owner)) {}
    KernelObject* AsKernelObject() final { return this; }
    ObjectType Type() const { return m_type; }
    SyncPage& Page() const { return *m_page; }
    const std::shared_ptr<SyncPage>& SharedPage() const { return m_page; }
    // The principal that made it.
    const reg::Sid& Maker() const { return m_owner; }

private:
    const ObjectType m_type;
    const std::shared_ptr<SyncPage> m_page;
    const reg::Sid m_owner;
};

// The waitable object behind a handle; null and ERROR_INVALID_HANDLE for any other handle.
std::shared_ptr<KernelObject> WaitableObjectOf(HANDLE handle);

// The principal of this process.
reg::Sid SelfSid();

// Registers a handle for a new unnamed object of this process.
HANDLE MakeUnnamedHandle(ObjectType type, const syshost::SyncStart& start);

// Mutexes: the owner and the abandonment, under the page's lock.
bool OwnedBy(const syshost::SyncState& state, const Owner& who);
void Abandon(SyncPage& page);
// Every mutex of this process the thread owns is abandoned (a thread that ends).
void AbandonAllOf(const Owner& owner);
// A mutex's page, to be found by AbandonAllOf while it lives.
void RememberMutex(const std::shared_ptr<SyncPage>& page);

// Validates an object name: strips "Global\" or "Local\" (one namespace here), refuses other
// backslashes (ERROR_PATH_NOT_FOUND) and names too long (ERROR_FILENAME_EXCED_RANGE).
DWORD NormalizeObjectName(const char* name, std::string& out);

// What /proc tells of a process (tid 0) or one of its threads. The kernel start time tells a
// reused id apart; an ended one is a zombie that nobody has reaped yet.
struct ProcStat {
    bool exists = false;
    bool ended = false;
    pid_t parent = 0;
    uint64_t startTime = 0;
};
ProcStat ReadProcStat(pid_t pid, pid_t tid = 0);
// Whether the process (tid 0) or thread still runs; a start time of 0 is not compared.
bool Alive(pid_t pid, pid_t tid, uint64_t startTime);

}  // namespace zeq::win32
