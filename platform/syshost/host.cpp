#include "platform/syshost/host.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/machine.h"
#include "platform/base/trace.h"
#include "platform/syshost/session.h"

namespace zeq::syshost {
namespace {

TraceTag kTag("syshost");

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

}  // namespace

struct SocketServer::Running {
    explicit Running(std::unique_ptr<Session> s) : session(std::move(s)) {}
    std::unique_ptr<Session> session;
    std::thread thread;
};

std::filesystem::path MachineSocketPath() { return MachineRoot() / "run" / "syshost.sock"; }

SocketServer::SocketServer(reg::Registry& registry, ServiceManager* services)
    : m_registry(registry), m_services(services) {}
SocketServer::~SocketServer() { Stop(); }

bool SocketServer::Start(const std::filesystem::path& socketPath) {
    std::error_code ec;
    std::filesystem::create_directories(socketPath.parent_path(), ec);
    const std::filesystem::path staging = socketPath.string() + ".new";
    m_listener = Listen(staging);
    if (m_listener < 0 || rename(staging.c_str(), socketPath.c_str()) != 0) {
        ZEQ_TRACE(kTag, "cannot listen on %s: %s", socketPath.c_str(), std::strerror(errno));
        Stop();
        return false;
    }
    m_path = socketPath;
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void SocketServer::Stop() {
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

void SocketServer::AcceptLoop() {
    for (;;) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        Reap(false);
        const std::optional<RequestorRecord> requestor = ReadRequestor(fd);
        if (!requestor) {
            close(fd);
            continue;
        }
        auto running = std::make_unique<Running>(std::make_unique<Session>(fd, *requestor, m_registry, m_services));
        Session* session = running->session.get();
        running->thread = std::thread([session] { session->Serve(); });
        std::lock_guard lk(m_lock);
        m_sessions.push_back(std::move(running));
    }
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
