#include "platform/syshost/host.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/base/trace.h"
#include "platform/kernel/ntstatus.h"
#include "platform/registry/principals.h"
#include "platform/syshost/protocol.h"
#include "platform/syshost/session.h"

namespace zeq::syshost {
namespace {

TraceTag kHostTag("syshost");

int Listen(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) {
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0666) != 0 || listen(fd, 64) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// SYSTEM and the Administrators: their sessions draw on the whole number.
bool Privileged(uid_t uid) { return reg::IsSystemOrAdministrator(reg::PrincipalForUid(uid)); }

}  // namespace

struct SocketServer::Running {
    Running(std::unique_ptr<Session> s, uid_t u) : session(std::move(s)), uid(u) {}
    std::unique_ptr<Session> session;
    std::thread thread;
    const uid_t uid;
};

std::filesystem::path MachineSocketPath() { return MachineRoot() / "run" / "syshost.sock"; }

SocketServer::SocketServer(reg::Registry& registry, ServiceManager* services, size_t maxSessions,
                           RootDevices* devices)
    : m_registry(registry), m_services(services), m_devices(devices), m_maxSessions(maxSessions) {
    KeInitializeEvent(&m_stopping, NotificationEvent, FALSE);
}
SocketServer::~SocketServer() { Stop(); }

bool SocketServer::Start(const std::filesystem::path& socketPath) {
    std::error_code ec;
    std::filesystem::create_directories(socketPath.parent_path(), ec);
    const std::filesystem::path staging = socketPath.string() + ".new";
    m_listener = Listen(staging);
    if (m_listener < 0 || rename(staging.c_str(), socketPath.c_str()) != 0) {
        ZEQ_TRACE(kHostTag, "cannot listen on %s: %s", socketPath.c_str(), std::strerror(errno));
        Stop();
        return false;
    }
    m_path = socketPath;
    KeClearEvent(&m_stopping);
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void SocketServer::Stop() {
    KeSetEvent(&m_stopping, IO_NO_INCREMENT, FALSE);
    if (m_listener >= 0) {
        shutdown(m_listener, SHUT_RDWR);
    }
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    if (m_listener >= 0) {
        close(m_listener);
        m_listener = -1;
    }
    Reap(true);
    if (!m_path.empty()) {
        unlink(m_path.c_str());
        m_path.clear();
    }
}

// Ends only when Stop shuts the listener down. Any other failure (descriptors or memory
// exhausted) is traced and tried again after a rest: the host goes on serving.
void SocketServer::AcceptLoop() {
    while (KeReadStateEvent(&m_stopping) == 0) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(fd);
        } else if (errno != EINTR && errno != ECONNABORTED && KeReadStateEvent(&m_stopping) == 0) {
            ZEQ_TRACE(kHostTag, "accept: %s; again in %lld ms", std::strerror(errno),
                      static_cast<long long>(kAcceptBackOffMs));
            LARGE_INTEGER rest;
            rest.QuadPart = -MsToClock(kAcceptBackOffMs);
            KeWaitForSingleObject(&m_stopping, Executive, KernelMode, FALSE, &rest);
        }
    }
}

void SocketServer::Admit(int fd) {
    Reap(false);
    const std::optional<RequestorRecord> requestor = ReadRequestor(fd);
    if (!requestor) {
        close(fd);
        return;
    }
    const char* beyond;
    {
        std::lock_guard lk(m_lock);
        beyond = Beyond(requestor->uid);
    }
    if (beyond != nullptr) {
        ZEQ_TRACE(kHostTag, "process %d (uid %u) refused: %s", static_cast<int>(requestor->pid), requestor->uid, beyond);
        // 20 bytes fit the new socket's empty buffer: the write never blocks.
        WriteFrame(fd, EncodeReply(Reply{Op::Refused, 0, static_cast<uint32_t>(STATUS_TOO_MANY_SESSIONS), 0, {}}));
        close(fd);
        return;
    }
    auto running = std::make_unique<Running>(
        std::make_unique<Session>(fd, *requestor, m_registry, m_services, &m_objects, m_devices,
                                  m_restart ? &m_restart : nullptr),
        requestor->uid);
    Session* session = running->session.get();
    running->thread = std::thread([session] { session->Serve(); });
    std::lock_guard lk(m_lock);
    m_sessions.push_back(std::move(running));
}

const char* SocketServer::Beyond(uid_t uid) const {
    if (m_sessions.size() >= m_maxSessions) {
        return "the host serves as many processes as it may";
    }
    if (Privileged(uid)) {
        return nullptr;
    }
    const size_t share = std::max<size_t>(1, m_maxSessions / 8);
    if (m_sessions.size() + std::min(share, m_maxSessions - 1) >= m_maxSessions) {
        return "the remaining sessions are kept for SYSTEM and the Administrators";
    }
    const auto own = std::count_if(m_sessions.begin(), m_sessions.end(),
                                   [uid](const std::unique_ptr<Running>& r) { return r->uid == uid; });
    return static_cast<size_t>(own) >= share ? "the user holds its share of the sessions" : nullptr;
}

// Joins the sessions that ended (all of them, ended first, when `all`).
void SocketServer::Reap(bool all) {
    std::list<std::unique_ptr<Running>> ended;
    {
        std::lock_guard lk(m_lock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (all || (*it)->session->Finished()) {
                ended.push_back(std::move(*it));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& running : ended) {
        running->session->Shutdown();
        running->thread.join();
    }
}

}  // namespace zeq::syshost
