#include "platform/syshost/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/syshost/host.h"

namespace zeq::syshost {
namespace {

std::filesystem::path RunFile(const char* name) { return MachineRoot() / "run" / name; }

// Which process the pid file names.
std::string Holder() {
    std::ifstream in(RunFile("syshost.pid"));
    long pid = 0;
    return in >> pid && pid > 0 ? "process " + std::to_string(pid) : "still starting";
}

// A host answers on the machine's socket.
bool SocketAnswers() {
    const std::filesystem::path path = MachineSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        return false;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return answers;
}

}  // namespace

MachineLock::~MachineLock() {
    if (m_pidWritten) {
        unlink(RunFile("syshost.pid").c_str());
    }
    if (m_fd >= 0) {
        close(m_fd);  // drops the lock; the file stays for the next host
    }
}

bool MachineLock::Take(std::string* why) {
    const std::string root = MachineRoot().string();
    m_fd = open(RunFile("syshost.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        *why = "cannot open " + RunFile("syshost.lock").string() + ": " + std::strerror(errno);
        return false;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        *why = errno == EWOULDBLOCK
                   ? "the machine " + root + " has a system host already (" + Holder() + "); stop it first"
                   : "cannot lock " + RunFile("syshost.lock").string() + ": " + std::strerror(errno);
        return false;
    }
    if (SocketAnswers()) {
        *why = "a system host answers on " + MachineSocketPath().string() + " already; stop it first";
        return false;
    }
    return true;
}

bool MachineLock::WritePid() {
    m_pidWritten = WriteMachineFile(RunFile("syshost.pid"), std::to_string(getpid()) + "\n", 0644);
    return m_pidWritten;
}

}  // namespace zeq::syshost
