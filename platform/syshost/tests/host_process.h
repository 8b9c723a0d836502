#pragma once
// A running system host for the tests: its own machine root, the test driver loaded, its trace
// in a file; stopped with SIGTERM.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/machine.h"

namespace zeq::syshost::test {

class HostProcess {
public:
    // moreArgs follow the drivers (an adapter, say). Untraced, the host runs with tracing off.
    explicit HostProcess(const std::filesystem::path& root, std::vector<std::string> moreDrivers = {},
                         const std::vector<std::string>& moreArgs = {}, bool traced = true)
        : m_root(root) {
        std::filesystem::create_directories(root);
        const std::string rootText = root.string();
        std::vector<std::string> args = {SYSHOST_PATH, "--foreground", "--root", rootText,
                                         "--driver", TEST_DRIVER};
        for (const std::string& driver : moreDrivers) {
            args.insert(args.end(), {"--driver", driver});
        }
        args.insert(args.end(), moreArgs.begin(), moreArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=1"};
        if (traced) {
            env.insert(env.end(), {"ZEQ_TRACE=syshost,pool", "ZEQ_TRACE_FILE=" + TracePath().string()});
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        m_ok = posix_spawn(&m_pid, SYSHOST_PATH, nullptr, nullptr, argv.data(), envp.data()) == 0 &&
               WaitFor([&] { return std::filesystem::exists(root / "run" / "syshost.sock"); });
    }
    ~HostProcess() {
        if (m_pid > 0) {
            Stop();
        }
    }

    bool Running() const { return m_ok; }
    // The process has not ended.
    bool Alive() const {
        int status = 0;
        return m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == 0;
    }
    // SIGTERM and the exit status (-1 when it did not exit normally).
    int Stop() {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path TracePath() const { return m_root / "trace.txt"; }
    std::string Trace() const {
        std::ifstream in(TracePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Polls (real time: another process works meanwhile) for up to ten seconds.
    template <class Condition>
    static bool WaitFor(Condition condition) {
        for (int i = 0; i < 1000; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::filesystem::path m_root;
    pid_t m_pid = -1;
    bool m_ok = false;
};

// Standard output of a shell command.
inline std::string CommandOutput(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    if (pipe) {
        pclose(pipe);
    }
    return out;
}

// A test suite's machine: a root of its own (removed at the end) and one running host for all
// its tests.
class SuiteHost {
public:
    void Start(const std::string& name) {
        root = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        SetMachineRoot(root);
        host = std::make_unique<HostProcess>(root);
    }
    void Stop() {
        host.reset();
        std::filesystem::remove_all(root);
    }
    bool Running() const { return host && host->Running(); }

    std::filesystem::path root;
    std::unique_ptr<HostProcess> host;
};

}  // namespace zeq::syshost::test
