#pragma once
// vradio's socket side: each connection to the listening Unix socket is one adapter's USB
// link (platform/usb/usbwire.h). The first frame must be kAttach with the adapter's options; the answer is
// kArrival with its descriptors. Closing the connection removes the adapter from the air.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "sim/radio/air.h"

namespace zeq::radio {

class VradioServer {
public:
    explicit VradioServer(Air& air);
    ~VradioServer();
    VradioServer(const VradioServer&) = delete;
    VradioServer& operator=(const VradioServer&) = delete;

    // Binds and listens on path (an old socket file there is replaced).
    bool Listen(const std::string& path, std::string* error);
    // Serves until stop becomes true.
    void Run(const std::atomic<bool>& stop);

private:
    class Connection;
    void Accept();
    void Serve(int fd);

    Air& m_air;
    int m_listen = -1;
    std::string m_path;
    std::map<int, std::unique_ptr<Connection>> m_connections;
};

}  // namespace zeq::radio
