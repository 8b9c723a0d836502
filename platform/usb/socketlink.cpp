/*
 * Carries bytes over a Unix stream socket to another process. Connect works without blocking,
 * under a deadline and an interrupt, then makes the socket blocking. ReadUntil serves a first
 * exchange on the caller's thread; after StartReader a thread of the link's own does the reading
 * and passes bytes to a handler. Write and Close share a lock, and a failed write shuts the socket
 * down, so that the reader notices and reports the loss.
 */
#include "platform/usb/socketlink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeq::usb {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A full backlog refuses a non-blocking connect at once (EAGAIN): tried again this often.
constexpr std::chrono::milliseconds kConnectRetry{20};

enum class Wait : uint8_t { kReady, kTimedOut, kInterrupted, kFailed };

// Waits for events on fd until the deadline or the interrupt. The socket waits run on the real
// monotonic clock: they wait for another process, which no virtual clock moves.
Wait WaitFor(int fd, short events, SteadyClock::time_point deadline, int interruptFd) {
    for (;;) {
        // Rounded up: 0.4 ms left becomes 1, where rounding down would report a timeout too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            return Wait::kTimedOut;
        }
        pollfd fds[2] = {{fd, events, 0}, {interruptFd, POLLIN, 0}};
        // Capped at a minute so that the count fits an int; a longer wait goes round the loop
        // again, as does one cut short by EINTR.
        const int n = ::poll(fds, interruptFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (n < 0 && errno != EINTR) {
            return Wait::kFailed;
        }
        // Tested first, so an interrupt wins over data that is ready at the same time.
        if (n > 0 && interruptFd >= 0 && fds[1].revents != 0) {
            return Wait::kInterrupted;
        }
        // An error or hangup counts as ready too; the caller's next call on the socket finds out
        // which it is.
        if (n > 0 && fds[0].revents != 0) {
            return Wait::kReady;
        }
    }
}

// Sleeps until the time, less when interruptFd becomes readable; true when it did.
bool Interrupted(int interruptFd, SteadyClock::time_point until) {
    // With interruptFd -1 poll ignores the entry, and this is a plain sleep.
    return WaitFor(interruptFd, POLLIN, until, -1) == Wait::kReady;
}

// Cut to tenths: 2500 ms gives "2.5 s", 3000 gives "3 s", 1250 gives "1.2 s".
std::string Seconds(std::chrono::milliseconds limit) {
    const auto tenths = limit.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

std::string ConnectFailure(const std::string& path, int error) {
    switch (error) {
    case ENOENT: return path + ": no such socket";
    case ECONNREFUSED: return path + ": nothing serves this socket";
    case ENOTSOCK: return path + ": not a socket";
    default: return path + ": " + std::strerror(error);
    }
}

}  // namespace

WaitInterrupt::WaitInterrupt() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitInterrupt::~WaitInterrupt() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Nothing here reads the counter back, so the descriptor stays readable and later waits on it end
// at once as well.
void WaitInterrupt::Raise() {
    const uint64_t one = 1;
    if (m_fd >= 0) {
        (void)!::write(m_fd, &one, sizeof one);
    }
}

SocketLink::~SocketLink() { Close(); }

bool SocketLink::Connect(const std::string& path, const LinkWait& wait, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal size is refused too, as the terminating zero needs a byte.
    if (path.size() >= sizeof(address.sun_path)) {
        *error = path + ": path too long for a socket";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        *error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    const auto deadline = SteadyClock::now() + wait.limit;
    int failure = 0;
    while (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved at once, before other calls can change errno.
        failure = errno;
        if (failure != EAGAIN && failure != EINTR) {
            break;
        }
        // A full backlog: the far end takes no connection now; again a little later.
        if (Interrupted(wait.interruptFd, std::min(deadline, SteadyClock::now() + kConnectRetry))) {
            *error = "interrupted while connecting to " + path;
            Close();
            return false;
        }
        if (SteadyClock::now() >= deadline) {
            *error = path + ": the socket took no connection within " + Seconds(wait.limit);
            Close();
            return false;
        }
        // Cleared for the next try: if that connects, an old EAGAIN would otherwise be taken for a
        // failure below.
        failure = 0;
    }
    if (failure != 0) {
        *error = ConnectFailure(path, failure);
        Close();
        return false;
    }
    // Connected: reads and writes block from here on (the reader thread and the writers), a
    // write no longer than the wait.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(wait.limit);
    // A limit of 2500 ms becomes 2 s and 500000 us.
    const timeval sendLimit{static_cast<time_t>(limit.count() / 1000000), static_cast<suseconds_t>(limit.count() % 1000000)};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    return true;
}

bool SocketLink::Write(std::span<const uint8_t> bytes) {
    // Held until all bytes are out, since send may take only a part and another writer's bytes
    // must not land in between.
    std::lock_guard<std::mutex> hold(m_writeLock);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed far end into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::shutdown(m_fd, SHUT_RDWR);  // broken, or the far end took nothing in time
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

SocketLink::ReadResult SocketLink::ReadUntil(SteadyClock::time_point deadline, int interruptFd, uint8_t* buffer,
                                             size_t size, size_t* received) {
    for (;;) {
        switch (WaitFor(m_fd, POLLIN, deadline, interruptFd)) {
        case Wait::kTimedOut: return ReadResult::kTimedOut;
        case Wait::kInterrupted: return ReadResult::kInterrupted;
        case Wait::kFailed: return ReadResult::kFailed;
        case Wait::kReady: break;
        }
        // The socket blocks by now; MSG_DONTWAIT keeps a wakeup without data from waiting past the
        // deadline.
        const ssize_t n = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0) {
            *received = static_cast<size_t>(n);
            return n == 0 ? ReadResult::kClosed : ReadResult::kData;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return ReadResult::kFailed;
        }
    }
}

void SocketLink::StartReader(BytesHandler onBytes, ClosedHandler onClosed) {
    m_reader = std::thread(&SocketLink::ReadLoop, this, std::move(onBytes), std::move(onClosed));
}

void SocketLink::ReadLoop(BytesHandler onBytes, ClosedHandler onClosed) {
    uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // The span points into this loop's buffer and holds only during the call.
        onBytes({buffer, static_cast<size_t>(n)});
    }
    bool closing;
    {
        std::lock_guard<std::mutex> hold(m_writeLock);
        closing = m_closing;
    }
    // Close sets m_closing before its shutdown, so an end it caused is not reported. A shutdown by
    // Write leaves the flag alone, and onClosed runs.
    if (!closing) {
        onClosed();
    }
}

void SocketLink::Close() {
    if (m_fd < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_writeLock);
        m_closing = true;
        ::shutdown(m_fd, SHUT_RDWR);
    }
    // The shutdown has woken the reader's recv. Joining comes before the descriptor is closed, or
    // the reader could receive on a number the system has already given to another file.
    if (m_reader.joinable()) {
        m_reader.join();
    }
    ::close(m_fd);
    // Makes a second Close, such as the destructor's, do nothing.
    m_fd = -1;
}

}  // namespace zeq::usb
