#pragma once
// One system host per machine. The host holds $ZEQ_ROOT/run/syshost.lock (flock) for as long as
// it runs, so a second host of the machine is refused with the first one's process id (from
// run/syshost.pid, written once the host serves and removed when it stops cleanly) instead of
// taking the socket from under it; a host that answers on the socket without the lock (the lock
// file was removed) refuses the second one too.
#include <string>

namespace zeq::syshost {

class MachineLock {
public:
    MachineLock() = default;
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Takes the machine of MachineRoot() for this process; false with the reason, in English,
    // when another host has it.
    bool Take(std::string* why);
    // Writes run/syshost.pid with this process's id, removed again when the lock is dropped.
    bool WritePid();

private:
    int m_fd = -1;
    bool m_pidWritten = false;
};

}  // namespace zeq::syshost
