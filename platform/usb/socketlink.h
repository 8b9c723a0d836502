#pragma once
// A Unix stream socket to a device's far end, with a reader thread: what the socket backends
// (the simulated adapter's wire, the H4 bridge) share.
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace zeq::usb {

class SocketLink {
public:
    using BytesHandler = std::function<void(std::span<const uint8_t>)>;
    using ClosedHandler = std::function<void()>;

    SocketLink() = default;
    ~SocketLink();
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    bool Connect(const std::string& path, std::string* error);
    // Writes every byte (one writer at a time); false when the link is broken.
    bool Write(std::span<const uint8_t> bytes);
    // Blocking read before the reader runs; 0 at the end of the stream, -1 on error.
    long ReadSome(uint8_t* buffer, size_t size);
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
