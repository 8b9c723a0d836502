#include "platform/usb/socketlink.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeq::usb {

SocketLink::~SocketLink() { Close(); }

bool SocketLink::Connect(const std::string& path, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        *error = path + ": path too long for a socket";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        *error = path + ": " + std::strerror(errno);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return false;
    }
    return true;
}

bool SocketLink::Write(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> hold(m_writeLock);
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

long SocketLink::ReadSome(uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

void SocketLink::StartReader(BytesHandler onBytes, ClosedHandler onClosed) {
    m_reader = std::thread(&SocketLink::ReadLoop, this, std::move(onBytes), std::move(onClosed));
}

void SocketLink::ReadLoop(BytesHandler onBytes, ClosedHandler onClosed) {
    uint8_t buffer[16384];
    for (;;) {
        const long n = ReadSome(buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        onBytes({buffer, static_cast<size_t>(n)});
    }
    bool closing;
    {
        std::lock_guard<std::mutex> hold(m_writeLock);
        closing = m_closing;
    }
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
    if (m_reader.joinable()) {
        m_reader.join();
    }
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace zeq::usb
