#pragma once
// The system host's socket: $ZEQ_ROOT/run/syshost.sock, one session per connected process.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/ke.h"
#include "platform/registry/registry.h"
#include "platform/syshost/object_service.h"

namespace zeq::syshost {

class Session;
class ServiceManager;
class RootDevices;

// How many processes the host serves at once; a connection beyond is refused (Op::Refused). One
// eighth (at least one) is kept for SYSTEM and the Administrators, and no other principal holds
// more than one eighth (at least one): a flood of one user's processes never shuts out the host's
// own tools or another user.
inline constexpr size_t kMaxSessions = 256;
// How long the acceptor rests after accept failed (descriptors or memory exhausted) before it
// tries again, on the platform clock.
inline constexpr int64_t kAcceptBackOffMs = 100;

// Takes a restart asked for by SYSTEM or an Administrator (Op::Restart), with the asker's user,
// on the asker's serving thread after its answer is out; it must not block.
using RestartHandler = std::function<void(uid_t)>;

class SocketServer {
public:
    // Sessions reach the machine's registry through `registry`, its service control manager
    // through `services` and its root devices through `devices` (when given); at most
    // `maxSessions` at once.
    explicit SocketServer(reg::Registry& registry, ServiceManager* services = nullptr,
                          size_t maxSessions = kMaxSessions, RootDevices* devices = nullptr);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Listens on the path (made under a temporary name and renamed into place, so a client
    // that finds the path can connect) and accepts on a thread of its own. Mode 0666: every
    // principal of the machine reaches the host; opens are checked per request.
    bool Start(const std::filesystem::path& socketPath);
    // Where restarts go (before Start); without a handler they are refused as not supported.
    void OnRestart(RestartHandler handler) { m_restart = std::move(handler); }
    // Stops accepting, ends every session (their opens closed) and removes the path.
    void Stop();

private:
    struct Running;

    void AcceptLoop();
    // Serves the connection, or refuses it when the host serves as many as it may.
    void Admit(int fd);
    // Under the lock. Why a new session of the uid would be one too many; null when it is not.
    const char* Beyond(uid_t uid) const;
    void Reap(bool all);

    reg::Registry& m_registry;
    ServiceManager* const m_services;
    RootDevices* const m_devices;
    RestartHandler m_restart;
    NamedObjects m_objects;  // the machine's named objects, held by its sessions
    const size_t m_maxSessions;
    std::filesystem::path m_path;
    int m_listener = -1;
    KEVENT m_stopping;  // set by Stop: ends the acceptor's rest
    std::thread m_acceptor;
    std::mutex m_lock;
    std::list<std::unique_ptr<Running>> m_sessions;
};

// The socket of the machine of MachineRoot().
std::filesystem::path MachineSocketPath();

}  // namespace zeq::syshost
