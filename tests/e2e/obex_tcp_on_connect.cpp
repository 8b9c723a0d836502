#include "tests/e2e/obex_tcp_on_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "obex/engine/ObexStream.h"

namespace zeq::e2e::test {
namespace {

constexpr int kLookMs = 200;  // how often a wait looks whether it was given up
constexpr auto kFirstConnection = std::chrono::minutes(5);
constexpr auto kReceiverListens = std::chrono::minutes(1);

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Carries the bytes between the two sockets; a side's end (or failure) is passed on as the end of
// what the other side reads. Returns once both ends were passed on, or when `stop` is set.
void Carry(int a, int b, const std::atomic<bool>& stop) {
    const int fds[2] = {a, b};
    bool open[2] = {true, true};
    while (!stop && (open[0] || open[1])) {
        pollfd p[2] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}};
        if (::poll(p, 2, kLookMs) < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || p[i].revents == 0) {
                continue;
            }
            uint8_t chunk[4096];
            const ssize_t n = ::read(fds[i], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || !zeq::obex::WriteAll(fds[1 - i], chunk, static_cast<size_t>(n))) {
                ::shutdown(fds[1 - i], SHUT_WR);
                open[i] = false;
            }
        }
    }
}

}  // namespace

ObexTcpOnConnect::ObexTcpOnConnect(std::filesystem::path folder) : m_folder(std::move(folder)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_why = "no listening socket on 127.0.0.1\n";
        m_done = true;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread(&ObexTcpOnConnect::Serve, this);
}

ObexTcpOnConnect::~ObexTcpOnConnect() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_listener >= 0) {
        ::close(m_listener);
    }
}

int ObexTcpOnConnect::Wait(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!m_done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool ended = m_done;
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (!m_receiver) {
        m_why += "no client connected\n";
        return -1;
    }
    const int status = ended ? m_receiver->Wait(std::chrono::seconds(10)) : m_receiver->Wait(std::chrono::seconds(0));
    if (!ended) {
        m_why += "the connection did not end\n";
    }
    m_why += "obex_tcp said:\n";
    while (const auto line = m_receiver->Line(1000)) {
        m_why += *line + "\n";
    }
    return ended ? status : -1;
}

void ObexTcpOnConnect::Serve() {
    const auto deadline = std::chrono::steady_clock::now() + kFirstConnection;
    int client = -1;
    while (client < 0 && !m_stop && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kLookMs) == 1) {
            client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    if (client >= 0) {
        m_receiver = std::make_unique<zeq::test::PipedProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "cd \"$0\" && exec obex_tcp", m_folder.string()});
        const int receiver = JoinReceiver();
        if (receiver >= 0) {
            Carry(client, receiver, m_stop);
            ::close(receiver);
        } else {
            m_why += "obex_tcp did not listen on 127.0.0.1:650\n";
        }
        ::close(client);
    }
    m_done = true;
}

int ObexTcpOnConnect::JoinReceiver() {
    const auto deadline = std::chrono::steady_clock::now() + kReceiverListens;
    const sockaddr_in address = Loopback(650);
    while (!m_stop && std::chrono::steady_clock::now() < deadline && !m_receiver->Ended(std::chrono::seconds(0))) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

}  // namespace zeq::e2e::test
