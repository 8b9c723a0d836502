#pragma once
// The system host's socket: $ZEQ_ROOT/run/syshost.sock, one session per connected process.
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/registry/registry.h"

namespace zeq::syshost {

class Session;
class ServiceManager;

class SocketServer {
public:
    // Sessions reach the machine's registry through `registry`, its service control manager
    // through `services` (when given).
    explicit SocketServer(reg::Registry& registry, ServiceManager* services = nullptr);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Listens on the path (made under a temporary name and renamed into place, so a client
    // that finds the path can connect) and accepts on a thread of its own. Mode 0666: every
    // principal of the machine reaches the host; opens are checked per request.
    bool Start(const std::filesystem::path& socketPath);
    // Stops accepting, ends every session (their opens closed) and removes the path.
    void Stop();

private:
    struct Running;

    void AcceptLoop();
    void Reap(bool all);

    reg::Registry& m_registry;
    ServiceManager* const m_services;
    std::filesystem::path m_path;
    int m_listener = -1;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::list<std::unique_ptr<Running>> m_sessions;
};

// The socket of the machine of MachineRoot().
std::filesystem::path MachineSocketPath();

}  // namespace zeq::syshost
