#pragma once
// The local-service probe: which proxy services run on this host itself. Connects to the web
// proxy ports 3128, 8080 and 80 and the SOCKS port 1080 of 127.0.0.1, each told to the main
// window with its own message (1134-1137); the ports found are offered to the PAN peers.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/winsock2.h"

namespace pan {

class LocalServices {
public:
    LocalServices() = default;
    LocalServices(const LocalServices&) = delete;
    LocalServices& operator=(const LocalServices&) = delete;
    ~LocalServices() { Close(); }

    // check_for_local_service: a connect to each port, told to `window`.
    void Probe(HWND window);
    // A window message: false when it is no probe's. For a probe's notification the record is
    // marked, and *portsChanged says whether the HTTP proxy or SOCKS port changed.
    bool OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* portsChanged);
    // Every record's socket closed, the records gone (at shutdown).
    void Close();

    uint16_t HttpPort() const;
    uint16_t SocksPort() const;

private:
    struct Record {
        SOCKET Socket;
        HWND Window;
        UINT Message;
        uint32_t Address;
        uint16_t Port;
        bool Connected;
    };
    Record* Find(HWND window, UINT message);
    bool Recompute();

    mutable std::mutex m_lock;
    std::vector<Record> m_records;  // in creation order
    uint16_t m_http = 0;
    uint16_t m_socks = 0;
};

}  // namespace pan
