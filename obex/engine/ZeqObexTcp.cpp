// ZeqObex.dll's TCP transport, from the machine's settings: sessions to the devices named by
// obex_tcp_peer go to their TCP address; obex_tcp_listen serves both servers on one port, each
// remote client sent to the server its CONNECT's Target names (File Transfer), else Object Push.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "obex/engine/ObexClientSession.h"
#include "obex/engine/ObexPacket.h"
#include "obex/engine/ZeqObexState.h"
#include "platform/base/machine_settings.h"

namespace zeq::obex {
namespace {

// How long a connection to a TCP peer, and a remote client's CONNECT, is waited for.
constexpr int kConnectWaitMs = 30000;

struct Peer {
    BYTE address[6];
    std::string host;
    std::string port;
};

std::vector<Peer> g_peers;  // set once, before the transport is in use

// "AA:BB:CC:DD:EE:FF", the highest byte first, into the address holder's byte order.
bool ParseDeviceAddress(const std::string& text, BYTE address[6]) {
    unsigned b[6];
    char end = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[5], &b[4], &b[3], &b[2], &b[1],
                    &b[0], &end) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) address[i] = static_cast<BYTE>(b[i]);
    return true;
}

// "HOST:PORT" or "[V6]:PORT".
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return !host.empty();
}

// Connects the blocking socket, waiting at most timeoutMs for a peer that does not answer.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    bool connected = connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = poll(&p, 1, timeoutMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    return connected && fcntl(fd, F_SETFL, flags) == 0;
}

// A socket connected to, or listening on, the address; -1 when none.
int OpenTcp(const std::string& host, const std::string& port, bool listening) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = listening ? AI_PASSIVE : 0;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int on = 1;
        const bool ok = listening
                            ? setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                                  bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 8) == 0
                            : ConnectWithin(fd, a->ai_addr, a->ai_addrlen, kConnectWaitMs);
        if (!ok) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

const Peer* FindPeer(const BYTE* address) {
    for (const Peer& p : g_peers) {
        if (std::memcmp(p.address, address, 6) == 0)
            return &p;
    }
    return nullptr;
}

int ConnectPeer(void*, ZEQOBEX_SERVICE, const BYTE* address) {
    const Peer* p = FindPeer(address);
    return p ? OpenTcp(p->host, p->port, false) : -1;
}

// The service the client's CONNECT asks for, read without taking it from the stream; false when
// no whole CONNECT came in time.
bool ServiceAsked(int fd, ZEQOBEX_SERVICE& service) {
    std::vector<uint8_t> peeked(kObexMaxPacket);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
    size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kConnectWaitMs) != 1)
            return false;
        const ssize_t n = recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
        if (n <= 0)
            return false;
        const size_t length = ObexPacketLength(peeked.data(), static_cast<size_t>(n));
        if (length != 0 && static_cast<size_t>(n) >= length) {
            ObexPacket packet;
            if (ParseObexPacket(peeked.data(), length, ObexPacketRole::Request, packet) !=
                    ObexParseResult::Ok ||
                packet.code != kObexConnect) {
                return false;
            }
            const ObexHeader* target = packet.Find(kObexHdrTarget);
            const bool ftp = target && target->length == sizeof kFolderBrowsingTarget &&
                             std::memcmp(target->data, kFolderBrowsingTarget, target->length) == 0;
            service = ftp ? ZEQOBEX_FTP : ZEQOBEX_PUSH;
            return true;
        }
        // A CONNECT split over segments: its rest is still on the way; the peeked bytes stay
        // readable, so waiting on the socket would not wait.
        if (static_cast<size_t>(n) == seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = static_cast<size_t>(n);
    }
    return false;
}

// Names a remote client by where it comes from.
std::string NameOf(const sockaddr_storage& from, socklen_t length) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, host, sizeof host, port,
                sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + port;
}

void Accept(int listening) {
    for (;;) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int fd =
            accept4(listening, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EBADF || errno == EINVAL || errno == ENOTSOCK))
            return;  // the listening socket is gone
        if (fd < 0)
            continue;
        std::thread([fd, name = NameOf(from, length)] {
            ZEQOBEX_SERVICE service = ZEQOBEX_PUSH;
            if (!ServiceAsked(fd, service)) {
                close(fd);
                return;
            }
            const BYTE none[8] = {};
            ServeStream(service, fd, none, name.c_str());
        }).detach();
    }
}

}  // namespace

bool IsTcpPeer(const BYTE* address) {
    return FindPeer(address) != nullptr;
}

ZEQOBEX_STREAM_CONNECT StartTcpTransport() {
    const MachineSettings settings = LoadMachineSettings();
    g_peers.clear();
    for (const std::string& line : settings.obexTcpPeers) {
        Peer p{};
        const size_t space = line.find(' ');
        if (space != std::string::npos && ParseDeviceAddress(line.substr(0, space), p.address) &&
            SplitHostPort(line.substr(line.find_first_not_of(' ', space)), p.host, p.port)) {
            g_peers.push_back(p);
        }
    }
    std::string host;
    std::string port;
    if (SplitHostPort(settings.obexTcpListen, host, port)) {
        const int listening = OpenTcp(host, port, true);
        if (listening >= 0)
            std::thread(Accept, listening).detach();
        if (listening < 0 && g_peers.empty())
            return nullptr;
    } else if (g_peers.empty()) {
        return nullptr;
    }
    return &ConnectPeer;
}

}  // namespace zeq::obex
