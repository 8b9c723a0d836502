#pragma once
// A child that only takes its user and descriptors and execs another program. fork() runs every
// fork handler (fork_guard.h): in a sanitized build they take and free the runtime's locks, which
// costs the parent and the child each a copy of several megabytes. Such a child takes no lock
// before it execs, so it is forked without them.
#include <sys/types.h>

namespace zeq {

// Forks without running any fork handler. Until it execs or calls _exit, the child may call only
// async-signal-safe functions (dup2, open, close, execv, execve, execl, _exit, TakeUserInChild):
// no allocation, no lock, no stdio. Its arguments and environment are made before the fork.
pid_t ForkForExec();

// What a child that takes another user's ids does with the supplementary groups it inherited.
enum class ChildGroups { Keep, Drop };

// In a child of ForkForExec: takes the group and user ids (and drops the supplementary groups when
// asked) for the whole process, whose only thread it is. False when one was refused.
bool TakeUserInChild(uid_t uid, gid_t gid, ChildGroups groups);

}  // namespace zeq
