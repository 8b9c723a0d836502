#pragma once
// vradio's socket side: each connection to the listening Unix socket is one adapter's USB
// link (platform/usb/usbwire.h). The first frame must be kAttach with the adapter's options; the
// answer is kArrival with its descriptors, or kRefused with the reason. Closing the connection
// removes the adapter from the air.
//
// One thread serves every connection and never waits for one host: what an adapter sends waits
// in its connection's queue until the host takes it, and a host that lets more than
// kMaxQueuedOutput bytes wait is dropped (traced). Completions of the air's timers are queued
// from the clock's thread, which wakes the serving thread.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

#include "sim/radio/air.h"

namespace zeq::radio {

inline constexpr size_t kMaxQueuedOutput = 1 << 20;

class VradioServer {
public:
    explicit VradioServer(Air& air);
    ~VradioServer();
    VradioServer(const VradioServer&) = delete;
    VradioServer& operator=(const VradioServer&) = delete;

    // Takes the socket at path and listens. Refused, with the reason, when another vradio serves
    // it or is starting on it (a lock beside it, path + ".lock") or any program answers on it,
    // and when something other than a socket is there; only a stale socket (nobody answers on it)
    // is replaced.
    bool Listen(const std::string& path, std::string* error);
    // Serves until stop becomes true.
    void Run(const std::atomic<bool>& stop);

private:
    class Connection;
    bool Lock(const std::string& path, std::string* error);
    bool ClearStale(const std::string& path, std::string* error);
    void Accept();
    void Wake();
    void DropClosed();

    Air& m_air;
    int m_listen = -1;
    int m_lock = -1;
    int m_wake[2] = {-1, -1};  // a byte in it wakes the serving thread
    std::string m_path;
    dev_t m_device = 0;  // of the socket this server made, removed at its end if still there
    ino_t m_inode = 0;
    std::map<int, std::unique_ptr<Connection>> m_connections;
};

}  // namespace zeq::radio
