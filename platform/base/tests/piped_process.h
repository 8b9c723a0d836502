#pragma once
// A program of the machine as a second process of a test, optionally as another Linux user:
// lines to its input, lines from its output, every wait bounded in real time. Closing its input
// asks it to end; one that does not end in time is killed.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeq::test {

class PipedProcess {
public:
    // Starts the program with these arguments; `asUser` runs it as that Linux account (uid, and
    // gid as its only group).
    PipedProcess(const std::string& path, const std::vector<std::string>& args,
                 std::optional<std::pair<uid_t, gid_t>> asUser = std::nullopt) {
        std::vector<std::string> words = {path};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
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
            if (asUser && (::setgroups(0, nullptr) != 0 ||
                           ::setresgid(asUser->second, asUser->second, asUser->second) != 0 ||
                           ::setresuid(asUser->first, asUser->first, asUser->first) != 0)) {
                ::_exit(101);
            }
            ::execv(argv[0], argv.data());
            ::_exit(102);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~PipedProcess() {
        CloseInput();
        Wait(std::chrono::seconds(2));
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    void Send(const std::string& line) { Write(line + "\n"); }
    void Write(const std::string& text) { (void)!::write(m_in, text.data(), text.size()); }
    void CloseInput() {
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
        }
    }
    // The next line of its output, or nullopt when none came within the time or the output ended.
    // The bound is for a program that went wrong: a loaded machine can take many seconds to start one.
    std::optional<std::string> Line(int timeoutMs = 60000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const size_t nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            char chunk[512];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(m_out, chunk, sizeof chunk)) <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Its exit code, 128 + the signal that ended it, or -1 when it did not end within the bound
    // (it is killed then). Once it has ended, the same answer again.
    int Wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        if (!Ended(bound)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            m_status = -1;
        }
        return m_status;
    }
    // Whether it has ended within the bound (Wait then gives its status); one still running is
    // left running.
    bool Ended(std::chrono::milliseconds bound) {
        if (m_pid <= 0) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (done != m_pid) {
            return false;
        }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
    std::string m_buffer;
};

}  // namespace zeq::test
