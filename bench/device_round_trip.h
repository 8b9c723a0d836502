#pragma once
// The measured loop of a user process's round trip through a device across the system host's
// socket: one WRITE of the message, one READ of the answer, per iteration; then the handle goes.
// Beside it runs the floor: the same two exchanges of the same message between two processes over
// a plain Unix socket, in alternating blocks in the same run, and the ratio of the two.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/win32/windows.h"

// A child process that sends back whatever reaches it, for as long as its socket is open.
class UnixSocketEcho {
public:
    UnixSocketEcho() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return;
        }
        m_child = fork();
        if (m_child == 0) {
            close(pair[0]);
            Echo(pair[1]);
            _exit(0);
        }
        close(pair[1]);
        m_socket = m_child > 0 ? pair[0] : -1;
        if (m_child < 0) {
            close(pair[0]);
        }
    }
    ~UnixSocketEcho() {
        if (m_socket >= 0) {
            close(m_socket);
            waitpid(m_child, nullptr, 0);
        }
    }
    UnixSocketEcho(const UnixSocketEcho&) = delete;
    UnixSocketEcho& operator=(const UnixSocketEcho&) = delete;

    bool Ready() const { return m_socket >= 0; }

    // One exchange: the message out, as many bytes back.
    bool Exchange(const void* message, size_t size, char* answer) const {
        if (send(m_socket, message, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
            return false;
        }
        for (size_t got = 0; got < size;) {
            const ssize_t n = recv(m_socket, answer + got, size - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }

private:
    static void Echo(int socket) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
            if (n <= 0 || send(socket, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                return;
            }
        }
    }

    pid_t m_child = -1;
    int m_socket = -1;
};

// Wall time of `runs` runs of `op`, in nanoseconds.
template <class Op>
double WallNs(benchmark::IterationCount runs, Op op) {
    const auto start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < runs; ++i) {
        op();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Voluntary context switches of this process's threads so far.
inline long ProcessSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

inline void MeasureWriteReadAndClose(benchmark::State& state, HANDLE device, const void* message,
                                     DWORD size) {
    char answer[64];
    DWORD count = 0;
    const auto roundTrip = [&] {
        WriteFile(device, message, size, &count, nullptr);
        ReadFile(device, answer, sizeof answer, &count, nullptr);
        benchmark::DoNotOptimize(answer);
    };
    const long switches = ProcessSwitches();
    for (auto _ : state) {
        roundTrip();
    }
    state.SetItemsProcessed(state.iterations());
    // The caller's side of the hand-offs: the floor makes two (one per exchange).
    state.counters["switches"] =
        static_cast<double>(ProcessSwitches() - switches) / static_cast<double>(state.iterations());

    const UnixSocketEcho echo;
    std::vector<char> echoed(size);
    const auto floor = [&] {
        echo.Exchange(message, size, echoed.data());
        echo.Exchange(message, size, echoed.data());
    };
    if (echo.Ready()) {
        constexpr benchmark::IterationCount kBlock = 200;
        double ours = 0;
        double anchor = 0;
        for (benchmark::IterationCount done = 0; done < state.iterations(); done += kBlock) {
            ours += WallNs(kBlock, roundTrip);
            anchor += WallNs(kBlock, floor);
        }
        const auto runs = static_cast<double>((state.iterations() + kBlock - 1) / kBlock * kBlock);
        state.counters["floor_ns"] = anchor / runs;
        state.counters["x_floor"] = ours / anchor;
    }
    CloseHandle(device);
}
