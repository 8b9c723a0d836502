#pragma once
// SIGTERM and SIGINT of the system host, taken at any moment: blocked in every thread (make this
// before the host starts any thread) and received by one thread of their own. The first asks the
// host to stop: at once when it serves, after the start-up step under way otherwise (every wait
// for an adapter is bounded); a second one during start-up ends the process at once.
// A restart that a program asked for (the host's Op::Restart) ends the wait as well.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace zeq::syshost {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A stop was asked for.
    bool Requested() const;
    // Start-up is over: from now a signal only stops the host (cleanly).
    void Serving();
    // Called on the receiving thread when a stop arrives during start-up, to cut short a wait
    // under way (the adapter's); it must not block.
    void InterruptStartUpWith(std::function<void()> interrupt);
    // Until a stop or a restart is asked for; the signal's number, 0 for a restart.
    int Wait();
    // A restart asked for by the user `uid`, from any thread; a stop asked for before wins, and a
    // restart already asked for keeps its user.
    void AskRestart(uid_t uid);
    // The user of the restart asked for; none once taken.
    std::optional<uid_t> TakeRestart();

private:
    void Receive();

    int m_signals = -1;  // signalfd of SIGTERM and SIGINT
    int m_wake = -1;     // eventfd that ends the receiver
    std::thread m_receiver;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_signal = 0;
    bool m_serving = false;
    std::optional<uid_t> m_restartFor;
    std::function<void()> m_interrupt;
};

}  // namespace zeq::syshost
