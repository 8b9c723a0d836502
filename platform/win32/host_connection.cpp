#include "platform/win32/host_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>

#include "platform/base/machine.h"
#include "platform/win32/ntstatus_error.h"

namespace zeq::win32 {
namespace {

std::string SocketPath() { return (MachineRoot() / "run" / "syshost.sock").string(); }

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::mutex g_connectionLock;
std::shared_ptr<HostConnection> g_connection;
// The sinks: a few slots, filled once each and never emptied, read without a lock.
constexpr size_t kMaxSinks = 4;
std::atomic<HostEventSink> g_eventSinks[kMaxSinks];
std::mutex g_sinksLock;

}  // namespace

void AddHostEventSink(HostEventSink sink) {
    std::lock_guard lk(g_sinksLock);
    for (std::atomic<HostEventSink>& slot : g_eventSinks) {
        if (slot.load() == sink) {
            return;
        }
        if (slot.load() == nullptr) {
            slot.store(sink);
            return;
        }
    }
}

std::shared_ptr<HostConnection> HostConnection::Get() {
    std::lock_guard lk(g_connectionLock);
    const std::string path = SocketPath();
    if (g_connection && g_connection->m_path == path) {
        std::lock_guard connectionLock(g_connection->m_lock);
        if (!g_connection->m_closed) {
            return g_connection;
        }
    }
    const int fd = Connect(path);
    g_connection = fd >= 0 ? std::shared_ptr<HostConnection>(new HostConnection(fd, path)) : nullptr;
    if (g_connection) {
        // The reader keeps the connection until it has ended every call.
        std::thread([self = g_connection] { self->ReaderLoop(); }).detach();
    }
    return g_connection;
}

HostConnection::HostConnection(int socket, std::string path) : m_socket(socket), m_path(std::move(path)) {}

void HostConnection::Start(syshost::Request request, const void* owner, Done done) {
    std::unique_lock lk(m_lock);
    if (m_closed) {
        HostReply ended = Ended(request.op);
        lk.unlock();
        done(std::move(ended));
        return;
    }
    request.tag = m_nextTag++;
    if (m_nextTag == 0) {
        m_nextTag = 1;  // tag 0 marks what the host sends unasked
    }
    m_waiting.emplace(request.tag, Waiting{owner, request.op, std::move(done)});
    // Sent under the lock: frames of two threads never interleave.
    if (!syshost::WriteFrame(m_socket, syshost::EncodeRequest(request))) {
        shutdown(m_socket, SHUT_RDWR);  // the reader ends every call
    }
}

HostReply HostConnection::Call(syshost::Request request) {
    std::promise<HostReply> reply;
    std::future<HostReply> answer = reply.get_future();
    Start(request, &reply, [&reply](HostReply&& r) { reply.set_value(std::move(r)); });
    return answer.get();
}

void HostConnection::Abandon(const void* owner) {
    std::vector<Done> lost;
    {
        std::lock_guard delivering(m_delivering);
        std::lock_guard lk(m_lock);
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->second.owner == owner) {
                lost.push_back(std::move(it->second.done));
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Done& done : lost) {
        done(LostReply());
    }
}

void HostConnection::ReaderLoop() {
    std::vector<uint8_t> frame;
    while (syshost::ReadFrame(m_socket, syshost::ReplyLength, frame)) {
        const std::optional<syshost::Reply> reply = syshost::DecodeReply(frame);
        if (!reply) {
            break;
        }
        if (reply->tag == 0 && reply->op == syshost::Op::Refused) {
            std::lock_guard lk(m_lock);
            m_refusal = reply->status;
            break;
        }
        if (reply->tag == 0) {
            for (std::atomic<HostEventSink>& slot : g_eventSinks) {
                if (HostEventSink sink = slot.load()) {
                    sink(*this, *reply);
                }
            }
            continue;
        }
        std::lock_guard delivering(m_delivering);
        Done done;
        {
            std::lock_guard lk(m_lock);
            const auto it = m_waiting.find(reply->tag);
            if (it == m_waiting.end()) {
                continue;  // abandoned meanwhile
            }
            done = std::move(it->second.done);
            m_waiting.erase(it);
        }
        done(HostReply{false, reply->status, reply->information,
                       std::vector<uint8_t>(reply->payload.begin(), reply->payload.end())});
    }
    LoseAll();
}

void HostConnection::LoseAll() {
    std::vector<std::pair<HostReply, Done>> lost;
    {
        std::lock_guard lk(m_lock);
        m_closed = true;
        for (auto& [tag, waiting] : m_waiting) {
            lost.emplace_back(Ended(waiting.op), std::move(waiting.done));
        }
        m_waiting.clear();
    }
    close(m_socket);
    std::lock_guard delivering(m_delivering);
    for (auto& [reply, done] : lost) {
        done(std::move(reply));
    }
}

HostReply HostConnection::Ended(syshost::Op op) const {
    if (m_refusal == 0) {
        return LostReply();
    }
    HostReply refused;
    refused.status = syshost::IsRegistryOp(op) ? ErrorFromNtStatus(m_refusal) : m_refusal;
    return refused;
}

}  // namespace zeq::win32
