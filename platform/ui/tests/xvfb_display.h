#pragma once
// An X server of a test's own: Xvfb on a display number the server picks (so tests running at
// once never meet), and X tools run against it while the test's thread goes on handling its
// windows' messages. Every wait has a time-out; the server is stopped with the object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/fork_for_exec.h"
#include "platform/ui/winuser.h"

namespace zeq::ui::test {

using Deadline = std::chrono::steady_clock::time_point;
inline Deadline After(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}
inline bool Passed(Deadline d) {
    return std::chrono::steady_clock::now() >= d;
}

// Handles the calling thread's messages until `done` holds (true) or `ms` pass (false).
inline bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
    const Deadline end = After(ms);
    while (!done()) {
        if (Passed(end)) {
            return false;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        ::poll(nullptr, 0, 5);
    }
    return true;
}

// The path of a program on $PATH, empty when there is none.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    return {};
}

struct ChildRun {
    int status = -1;       // the wait status; -1 when it was killed at its time-out
    std::string output;    // standard output
};

// Runs argv (a program on $PATH) with `display` as DISPLAY, handling the calling thread's messages
// meanwhile; killed when it outlives `ms`.
inline ChildRun RunWithDisplay(const std::string& display, const std::vector<std::string>& argv,
                               int ms = 30000) {
    ChildRun run;
    const std::string program = FindProgram(argv.at(0));
    int out[2];
    if (program.empty() || ::pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::string displayVariable = "DISPLAY=" + display;
    const char* path = std::getenv("PATH");
    std::string pathVariable = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
    std::vector<char*> env{displayVariable.data(), pathVariable.data(), nullptr};
    const pid_t pid = ForkForExec();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execve(program.c_str(), args.data(), env.data());
        ::_exit(127);
    }
    ::close(out[1]);
    bool open = true;
    int status = 0;
    const bool ended = PumpUntil(
        [&] {
            pollfd fd{out[0], POLLIN, 0};
            while (open && ::poll(&fd, 1, 0) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n <= 0) {
                    open = false;
                } else {
                    run.output.append(buffer, static_cast<size_t>(n));
                }
            }
            return !open && ::waitpid(pid, &status, WNOHANG) == pid;
        },
        ms);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        status = -1;
    }
    ::close(out[0]);
    run.status = status;
    return run;
}

// Xvfb with a 24-bit screen of the given size and a black root window.
class Xvfb {
public:
    Xvfb(int width = 1024, int height = 768) {
        const std::string program = FindProgram("Xvfb");
        int number[2];
        if (program.empty() || ::pipe(number) != 0) {
            return;
        }
        ::fcntl(number[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(number[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const char* args[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                              screen.c_str(), "-nolisten", "tcp", "-br", nullptr};
        m_pid = ForkForExec();
        if (m_pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execv(program.c_str(), const_cast<char* const*>(args));
            ::_exit(127);
        }
        ::close(number[1]);
        std::string digits;
        const Deadline end = After(30000);
        pollfd p{number[0], POLLIN, 0};
        while (!Passed(end) && ::poll(&p, 1, 100) >= 0) {
            char c = 0;
            if ((p.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            if (::read(number[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            digits += c;
        }
        ::close(number[0]);
        if (!digits.empty()) {
            m_name = ":" + digits;
        }
    }
    ~Xvfb() {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        const Deadline end = After(10000);
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (Passed(end)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                return;
            }
            ::poll(nullptr, 0, 10);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", empty when the server did not start.
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

}  // namespace zeq::ui::test
