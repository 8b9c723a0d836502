#pragma once
// A second process of the machine for the tests of windows across processes: the window peer
// (window_peer.cpp) started with its stdin and stdout on pipes. Closing its stdin ends it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/winuser.h"

namespace zeq::ui::test {

class PeerProcess {
public:
    // Starts the peer with these arguments; `asUser` runs it as that Linux account (uid, gid).
    explicit PeerProcess(std::vector<std::string> args,
                         std::optional<std::pair<uid_t, gid_t>> asUser = std::nullopt) {
        std::vector<char*> argv{const_cast<char*>(UI_WINDOW_PEER)};
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls between fork and exec: the test process has threads.
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (asUser && (::setgroups(0, nullptr) != 0 || ::setgid(asUser->second) != 0 ||
                           ::setuid(asUser->first) != 0)) {
                ::_exit(90);
            }
            ::execv(UI_WINDOW_PEER, argv.data());
            ::_exit(91);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~PeerProcess() {
        if (m_in >= 0) {
            ::close(m_in);
        }
        if (m_pid > 0) {
            // It ends when its stdin closes; one that hangs is killed.
            for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                ::usleep(20000);
            }
            if (::kill(m_pid, SIGKILL) == 0) {
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // The next line it printed, or nullopt when none came within the time.
    std::optional<std::string> Line(int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const size_t nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[512];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // The window of a "window" peer, from its "ready" line.
    HWND Window() {
        const std::optional<std::string> line = Line();
        unsigned long handle = 0;
        int pid = 0;
        if (!line || std::sscanf(line->c_str(), "ready %lx %d", &handle, &pid) != 2) {
            return nullptr;
        }
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

}  // namespace zeq::ui::test
