#include "platform/syshost/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace zeq::syshost {
namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signals = signalfd(-1, &set, SFD_CLOEXEC);
    if (m_signals < 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // nothing takes them: they end the host
    }
    m_wake = eventfd(0, EFD_CLOEXEC);
    m_receiver = std::thread(&StopSignals::Receive, this);
}

StopSignals::~StopSignals() {
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
    m_receiver.join();
    close(m_wake);
    close(m_signals);
}

void StopSignals::Receive() {
    for (;;) {
        pollfd fds[2] = {{m_signals, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;  // EINTR: nothing else can fail here
        }
        if (fds[1].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (read(m_signals, &info, sizeof info) != sizeof info) {
            continue;
        }
        std::lock_guard lk(m_lock);
        if (m_signal != 0 && !m_serving) {
            std::fprintf(stderr, "syshost: stopped during start-up\n");
            _exit(1);
        }
        if (m_signal == 0 && !m_serving) {
            std::fprintf(stderr, "syshost: stopping once the start-up step under way returns "
                                 "(signal again to stop at once)\n");
        }
        m_signal = static_cast<int>(info.ssi_signo);
        if (!m_serving && m_interrupt) {
            m_interrupt();
        }
        m_changed.notify_all();
    }
}

bool StopSignals::Requested() const {
    std::lock_guard lk(m_lock);
    return m_signal != 0;
}

void StopSignals::Serving() {
    std::lock_guard lk(m_lock);
    m_serving = true;
}

void StopSignals::InterruptStartUpWith(std::function<void()> interrupt) {
    std::lock_guard lk(m_lock);
    m_interrupt = std::move(interrupt);
}

int StopSignals::Wait() {
    std::unique_lock lk(m_lock);
    m_changed.wait(lk, [this] { return m_signal != 0 || m_restartFor.has_value(); });
    return m_signal;
}

void StopSignals::AskRestart(uid_t uid) {
    std::lock_guard lk(m_lock);
    if (m_signal == 0 && !m_restartFor) {
        m_restartFor = uid;
        m_changed.notify_all();
    }
}

std::optional<uid_t> StopSignals::TakeRestart() {
    std::lock_guard lk(m_lock);
    return std::exchange(m_restartFor, std::nullopt);
}

}  // namespace zeq::syshost
