#pragma once
// A Unix stream socket to a device's far end, with a reader thread: what the socket backends
// (the simulated adapter's wire, the H4 bridge) share. Every wait for the far end before the
// reader runs is bounded and can be interrupted.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace zeq::usb {

// Ends the waits of a link early: raised by another thread or a signal handler (a host that
// stops while its adapter starts).
class WaitInterrupt {
public:
    WaitInterrupt();
    ~WaitInterrupt();
    WaitInterrupt(const WaitInterrupt&) = delete;
    WaitInterrupt& operator=(const WaitInterrupt&) = delete;

    // Async-signal-safe; every wait that polls Fd() ends, now and later.
    void Raise();
    // Readable once raised; -1 when none could be made (waits then end by their time only).
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// How long a link waits for its far end, and what ends the wait early.
struct LinkWait {
    std::chrono::milliseconds limit{5000};
    int interruptFd = -1;  // readable: give up at once
};

class SocketLink {
public:
    using BytesHandler = std::function<void(std::span<const uint8_t>)>;
    using ClosedHandler = std::function<void()>;

    enum class ReadResult : uint8_t { kData, kClosed, kTimedOut, kInterrupted, kFailed };

    SocketLink() = default;
    ~SocketLink();
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    // Connects within the wait; false with the reason in plain English.
    bool Connect(const std::string& path, const LinkWait& wait, std::string* error);
    // Writes every byte (one writer at a time); false when the link is broken. A far end that
    // takes nothing for as long as the connect's wait is let go: the link is ended, and the
    // reader reports it closed.
    bool Write(std::span<const uint8_t> bytes);
    // Before the reader runs: some bytes into buffer (count in *received) by the deadline.
    ReadResult ReadUntil(std::chrono::steady_clock::time_point deadline, int interruptFd, uint8_t* buffer,
                         size_t size, size_t* received);
    // From now on every read's bytes go to onBytes on the reader thread; onClosed runs once when
    // the far end is gone (not when Close ends the link).
    void StartReader(BytesHandler onBytes, ClosedHandler onClosed);
    // Ends the link and waits for the reader; never called on the reader thread.
    void Close();

private:
    void ReadLoop(BytesHandler onBytes, ClosedHandler onClosed);

    int m_fd = -1;
    std::mutex m_writeLock;
    std::thread m_reader;
    bool m_closing = false;
};

}  // namespace zeq::usb
