#pragma once
// The system host's test peer run as the user nobody (the tests of what another user may do run
// as root).
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/fork_for_exec.h"

namespace zeq::syshost::test {

// The exit status of the test peer's command, run as the user nobody.
inline int PeerAsNobody(const char* command, const char* argument) {
    const pid_t pid = ForkForExec();
    if (pid == 0) {
        if (!TakeUserInChild(65534, 65534, ChildGroups::Keep)) {
            _exit(90);
        }
        execl(SYSHOST_TEST_PEER, SYSHOST_TEST_PEER, command, argument, nullptr);
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zeq::syshost::test
