#pragma once
// hemi_test_peer as a real process of the machine, optionally as another Linux user: lines to its
// input, lines from its output, every wait bounded (ten seconds of real time).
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
#include <vector>

#include <gtest/gtest.h>

namespace zeq::hemi::test {

struct Credentials {
    uid_t uid;
    gid_t gid;  // the only group: no supplementary ones
};

class Peer {
public:
    explicit Peer(const std::vector<std::string>& args, std::optional<Credentials> as = std::nullopt) {
        std::vector<std::string> words = {PEER_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls between fork and exec.
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (as && (::setgroups(0, nullptr) != 0 || ::setresgid(as->gid, as->gid, as->gid) != 0 ||
                       ::setresuid(as->uid, as->uid, as->uid) != 0)) {
                ::_exit(101);
            }
            ::execv(PEER_PATH, argv.data());
            ::_exit(102);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Peer() {
        CloseInput();
        if (m_pid > 0 && Wait() < 0) {
            ADD_FAILURE() << "peer " << m_pid << " did not end";
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t Pid() const { return m_pid; }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(m_in, text.data(), text.size());
    }
    void CloseInput() {
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
        }
    }
    // The next line of output; "" when none came within ten seconds or the output ended.
    std::string ReadLine() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            char chunk[256];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(m_out, chunk, sizeof chunk)) <= 0) {
                return {};
            }
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Its exit code, 128 + the signal that ended it, or -1 when it did not end within ten seconds
    // (it is killed then).
    int Wait() {
        if (m_pid <= 0) {
            return m_status;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (done != m_pid) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_status = -1;
        } else {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        m_pid = -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
    std::string m_buffer;
};

}  // namespace zeq::hemi::test
