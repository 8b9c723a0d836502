#include "pan/local_services.h"

#include <cerrno>
#include <cstring>

#include "pan/pan_log.h"

namespace pan {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
constexpr uint16_t kSocksPort = 1080;

struct ProbedPort {
    uint16_t Port;
    UINT Message;
};
constexpr ProbedPort kProbed[] = {{3128, 1134}, {8080, 1135}, {80, 1136}, {kSocksPort, 1137}};

bool IsHttpProxy(uint16_t port) { return port == 80 || port == 3128 || port == 8080; }

}  // namespace

LocalServices::Record* LocalServices::Find(HWND window, UINT message) {
    for (Record& r : m_records) {
        if (r.Window == window && r.Message == message) {
            return &r;
        }
    }
    return nullptr;
}

void LocalServices::Probe(HWND window) {
    for (const ProbedPort& p : kProbed) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s == INVALID_SOCKET) {
            errmsg("check_for_local_service: socket failed with %s", std::strerror(errno));
            continue;
        }
        if (WSAAsyncSelect(s, window, p.Message, FD_CONNECT) == SOCKET_ERROR) {
            errmsg("check_for_local_service: WSAAsyncSelect failed with %s", std::strerror(errno));
            closesocket(s);
            continue;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(p.Port);
        to.sin_addr.s_addr = htonl(kLoopback);
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof to)) == SOCKET_ERROR &&
            WSAGetLastError() != WSAEWOULDBLOCK) {
            errmsg("check_for_local_service: connect failed with %s (%d)", std::strerror(errno), WSAGetLastError());
            closesocket(s);
            continue;
        }
        std::lock_guard lock(m_lock);
        if (Record* r = Find(window, p.Message)) {
            if (r->Socket != INVALID_SOCKET) {
                closesocket(r->Socket);  // the last probe's connect never told its end
            }
            r->Socket = s;
        } else {
            m_records.push_back({s, window, p.Message, kLoopback, p.Port, false});
        }
    }
}

bool LocalServices::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* portsChanged) {
    *portsChanged = false;
    std::lock_guard lock(m_lock);
    Record* r = Find(window, message);
    if (r == nullptr) {
        return false;
    }
    if (r->Socket != static_cast<SOCKET>(wParam)) {
        return true;  // a socket the record no longer holds
    }
    closesocket(r->Socket);
    r->Socket = INVALID_SOCKET;
    const int event = WSAGETSELECTEVENT(lParam);
    const int error = WSAGETSELECTERROR(lParam);
    r->Connected = event == FD_CONNECT && error == 0;
    if (r->Connected) {
        PanTrace(LogInfo, "socket msg received: Port %d Connected", r->Port);
    } else {
        PanTrace(LogInfo, "socket msg received: Error = %d, Event = %d, Id=%d, Port=%d", error, event,
                 static_cast<int>(message), r->Port);
    }
    *portsChanged = Recompute();
    return true;
}

// The ports from the records in creation order (a later record wins); whether either changed.
bool LocalServices::Recompute() {
    uint16_t http = 0;
    uint16_t socks = 0;
    for (const Record& r : m_records) {
        if (r.Connected && IsHttpProxy(r.Port)) {
            http = r.Port;
        } else if (r.Connected && r.Port == kSocksPort) {
            socks = r.Port;
        }
    }
    const bool changed = http != m_http || socks != m_socks;
    m_http = http;
    m_socks = socks;
    return changed;
}

void LocalServices::Close() {
    std::lock_guard lock(m_lock);
    for (const Record& r : m_records) {
        if (r.Socket != INVALID_SOCKET) {
            closesocket(r.Socket);
        }
    }
    m_records.clear();
}

uint16_t LocalServices::HttpPort() const {
    std::lock_guard lock(m_lock);
    return m_http;
}

uint16_t LocalServices::SocksPort() const {
    std::lock_guard lock(m_lock);
    return m_socks;
}

}  // namespace pan
