#include "platform/base/fork_for_exec.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zeq {

// _Fork is fork() without the handlers; the child of a process with several threads is then left
// to async-signal-safe calls only.
pid_t ForkForExec() { return ::_Fork(); }

// The kernel's calls themselves: the C library's setuid and setgid would first ask every other
// thread the parent had to change too, under a lock of the thread list such a thread may have held
// at the fork. The child has one thread, so the kernel's calls change the whole process.
bool TakeUserInChild(uid_t uid, gid_t gid, ChildGroups groups) {
    return (groups == ChildGroups::Keep || ::syscall(SYS_setgroups, 0, nullptr) == 0) &&
           ::syscall(SYS_setgid, gid) == 0 && ::syscall(SYS_setuid, uid) == 0;
}

}  // namespace zeq
