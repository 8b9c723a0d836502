#pragma once
// btvirt (bluez-test-tools) in server mode, in a private user and mount namespace of its own:
// its sockets have fixed paths under /tmp, which a tmpfs of that namespace keeps private. Its
// sockets are reached from outside through /proc/PID/root.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace zeq::usb::test {

// The build's library of shims for btvirt (btvirt_shims.cpp): beside this program's directory
// (bin/../lib); empty when the build has none.
inline std::string ShimsLibrary() {
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string library(self, length > 0 ? static_cast<size_t>(length) : 0);
    library = library.substr(0, library.rfind('/') + 1) + "../lib/libbtvirt_shims.so";
    return access(library.c_str(), R_OK) == 0 ? library : std::string();
}

// In btvirt's child before it execs: btvirt is to preload the shims. btvirt mounts a /tmp of its
// own before it starts, which hides a build folder under /tmp, so the library is preloaded through
// a descriptor kept open across the exec, not through its path.
inline void PreloadShims() {
    const std::string library = ShimsLibrary();
    const int fd = library.empty() ? -1 : open(library.c_str(), O_RDONLY);  // inherited by btvirt
    if (fd >= 0) {
        setenv("LD_PRELOAD", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
    }
}

// Whether process pid has the shims mapped.
inline bool HasShims(pid_t pid) {
    FILE* maps = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    if (maps == nullptr) {
        return false;
    }
    char line[PATH_MAX + 128];
    bool found = false;
    while (!found && fgets(line, sizeof line, maps) != nullptr) {
        found = strstr(line, "libbtvirt_shims.so") != nullptr;
    }
    fclose(maps);
    return found;
}

// Ends the btvirt of that process. btvirt that ended by itself before is named on standard error,
// so that a test that failed with it says why.
inline void EndBtvirt(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr,
                "btvirt ended by itself during the test, killed by signal %d (%s): a fault of btvirt, the "
                "third-party controller emulator, not of the code under test\n",
                WTERMSIG(status), strsignal(WTERMSIG(status)));
    } else {
        fprintf(stderr,
                "btvirt ended by itself during the test with exit status %d: its controllers went with it\n",
                WEXITSTATUS(status));
    }
}

class Btvirt {
public:
    Btvirt() {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // btvirt ends with the test, even when the test is killed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(1);
            }
            PreloadShims();
            execlp("unshare", "unshare", "-rm", "sh", "-c", "mount -t tmpfs tmpfs /tmp && exec btvirt -s",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid < 0) {
            m_why = "no process for btvirt";
            return;
        }
        // unshare and sh exec in place: the pid becomes btvirt's.
        struct stat st{};
        for (int i = 0; i < 500; ++i) {
            if (stat(BredrSocket().c_str(), &st) == 0) {
                return;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_why = "the kernel refused a private user and mount namespace, or btvirt is missing";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_why = "btvirt made no socket";
    }
    ~Btvirt() { Stop(); }
    // Ends btvirt: every controller it serves goes with it.
    void Stop() {
        if (m_pid > 0) {
            EndBtvirt(m_pid);
            m_pid = -1;
        }
    }
    Btvirt(const Btvirt&) = delete;
    Btvirt& operator=(const Btvirt&) = delete;

    bool Running() const { return m_why.empty(); }
    // Whether btvirt has not ended (one that ended stays for Stop to reap and name).
    bool Alive() const {
        siginfo_t ended{};
        return m_pid > 0 && waitid(P_PID, static_cast<id_t>(m_pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               ended.si_pid == 0;
    }
    // Stops btvirt for that long and lets it go on: an emulator that gets no processor.
    void Stall(std::chrono::milliseconds time) const {
        if (m_pid > 0 && kill(m_pid, SIGSTOP) == 0) {
            std::this_thread::sleep_for(time);
            kill(m_pid, SIGCONT);
        }
    }
    // Whether btvirt runs with the shims, as it does wherever the build has them.
    bool HasShims() const { return m_pid > 0 && test::HasShims(m_pid); }
    const std::string& Why() const { return m_why; }
    // The BR/EDR controller server: each connection is a new controller.
    std::string BredrSocket() const { return "/proc/" + std::to_string(m_pid) + "/root/tmp/bt-server-bredr"; }

private:
    pid_t m_pid = -1;
    std::string m_why;
};

}  // namespace zeq::usb::test
