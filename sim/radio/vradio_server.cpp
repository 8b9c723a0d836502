/*
 * Serves simulated adapters to hosts over a Unix socket, one adapter per connection. Listen must
 * succeed before Run, whose single thread polls the listening socket, a wake-up pipe and the
 * connections. Bytes from a host become frames, then messages, then calls on its adapter. Answers
 * return through the port callbacks, are encoded into an output buffer and sent at once as far as
 * the socket takes them; the rest waits until poll reports room. Callbacks may also come from
 * timers of the air, so the air lock guards the output state and the pipe interrupts the poll.
 */
#include "sim/radio/vradio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/trace.h"
#include "platform/usb/usbwire.h"
#include "sim/radio/air.h"
#include "sim/radio/usb_device.h"

namespace zeq::radio {

using usb::DecodeWireMessage;
using usb::EncodeWireMessage;
using usb::WireFrameReader;
using usb::WireMessage;
using usb::WireText;
using usb::WireType;

namespace {

const TraceTag kTrace("vradio");

constexpr size_t kCompactAfter = 65536;  // sent bytes kept at the front of a queue at most

bool SocketAddress(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    // The terminating zero needs a place too: with the 108 bytes Linux gives sun_path, a path of
    // 107 characters fits and one of 108 does not.
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string Failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

// One host's link: decodes its frames into USB requests and queues what the adapter answers.
// Everything but the descriptor is guarded by the air lock: the adapter answers with it held.
class VradioServer::Connection final : public UsbHostPort {
public:
    Connection(VradioServer& server, int fd) : m_server(server), m_air(server.m_air), m_fd(fd) {}
    ~Connection() override {
        std::lock_guard guard(m_air.Lock());
        // The adapter forgets this port before the connection goes away, and the lock keeps a
        // timer of the air from calling into it meanwhile.
        if (m_adapter != nullptr) {
            m_adapter->Detach();
            m_air.RemoveAdapter(*m_adapter);
        }
        close(m_fd);
    }

    // False when the connection is to be closed.
    bool Receive() {
        uint8_t buf[8192];
        const ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            // A result of 0 means the host closed its end, so the connection ends; an interrupted
            // or empty read just waits for the next poll.
            return n < 0 && (errno == EINTR || errno == EAGAIN);
        }
        m_reader.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        while (auto body = m_reader.Next()) {
            const auto m = DecodeWireMessage(*body);
            if (!m) {
                ZEQ_TRACE(kTrace, "malformed frame of %zu bytes: connection closed", body->size());
                return false;
            }
            std::lock_guard guard(m_air.Lock());
            // m_closed is looked at again because an answer queued while the request ran may have
            // failed to send and closed the link.
            if (!Handle(*m) || m_closed) {
                return false;
            }
        }
        return !m_reader.Broken();
    }

    // Hands the host what waits for it, as much as it takes now. Air lock held.
    void Flush() {
        while (m_sent < m_out.size()) {
            const ssize_t n = send(m_fd, m_out.data() + m_sent, m_out.size() - m_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                m_sent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                // The socket buffer is full: the rest stays in m_out, and Run asks for POLLOUT
                // while Waiting() holds.
                break;
            } else if (n == 0 || errno != EINTR) {
                Close();  // the host went away
                return;
            }
        }
        if (m_sent == m_out.size()) {
            m_out.clear();
            m_sent = 0;
        } else if (m_sent > kCompactAfter) {
            // Erasing moves the unsent bytes to the front, so it is put off until enough sent ones
            // pile up. With 70000 of 100000 bytes sent, the last 30000 move and m_sent restarts at
            // 0; with 60000 sent nothing moves yet.
            m_out.erase(m_out.begin(), m_out.begin() + static_cast<ptrdiff_t>(m_sent));
            m_sent = 0;
        }
    }
    // Air lock held.
    bool Waiting() const { return m_sent < m_out.size(); }
    bool Closed() const { return m_closed; }

    void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) override {
        WireMessage m;
        m.type = WireType::kComplete;
        m.id = id;
        m.status = status;
        m.data.assign(data.begin(), data.end());
        Queue(m);
    }
    void OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                       std::span<const uint8_t> data) override {
        WireMessage m;
        m.type = WireType::kIsoComplete;
        m.id = id;
        m.status = status;
        m.iso.assign(packets.begin(), packets.end());
        m.data.assign(data.begin(), data.end());
        Queue(m);
    }
    void OnRemoved() override {
        WireMessage m;
        m.type = WireType::kRemoved;
        Queue(m);
    }
    void OnArrival() override {
        WireMessage m;
        m.type = WireType::kArrival;
        // Read anew at each arrival, so m_adapter must be set before this is called; Attach sees
        // to that.
        m.data = m_adapter->DeviceDescriptorBytes();
        m.config = m_adapter->ConfigurationDescriptorBytes();
        Queue(m);
    }

private:
    bool Attach(const WireMessage& m) {
        std::string error;
        const auto options = ParseAdapterOptions(WireText(m.data), &error);
        if (!options || m_adapter != nullptr) {
            const std::string reason = options ? "an adapter is attached on this link already" : error;
            ZEQ_TRACE(kTrace, "attach refused: %s", reason.c_str());
            WireMessage refused;
            refused.type = WireType::kRefused;
            refused.data.assign(reason.begin(), reason.end());
            // Queue tries to send at once, which matters here: the false below ends the
            // connection, and whatever the socket has not taken by then is lost.
            Queue(refused);
            return false;
        }
        m_adapter = &m_air.CreateDevice(*options);
        m_adapter->Attach(this);
        ZEQ_TRACE(kTrace, "adapter %s attached in %s mode", FormatBdAddr(m_adapter->Address()).c_str(),
                  std::string(m_adapter->Mode()).c_str());
        // The device's own Attach announces nothing, so this message is what tells the host that
        // its attach worked.
        OnArrival();
        return true;
    }

    // False makes Receive fail and Run erase the connection, so a detach, a refused attach and an
    // unexpected message all end in the destructor, which takes the adapter off the air.
    bool Handle(const WireMessage& m) {
        if (m.type == WireType::kAttach) {
            return Attach(m);
        }
        if (m_adapter == nullptr) {
            return false;  // nothing but an attach before the adapter exists
        }
        switch (m.type) {
        case WireType::kDetach:
            return false;
        case WireType::kControl:
            m_adapter->Control(m.id, m.setup, m.data);
            return true;
        case WireType::kIn:
            m_adapter->In(m.id, m.endpoint, m.maxLength);
            return true;
        case WireType::kOut:
            m_adapter->Out(m.id, m.endpoint, m.data);
            return true;
        case WireType::kIsoIn:
            m_adapter->IsoIn(m.id, m.endpoint, m.packetCount, m.packetSize);
            return true;
        case WireType::kIsoOut:
            m_adapter->IsoOut(m.id, m.endpoint, m.packetCount, m.packetSize, m.data);
            return true;
        case WireType::kCancel:
            m_adapter->Cancel(m.id);
            return true;
        case WireType::kCyclePort:
            m_adapter->CyclePort();
            return true;
        default:
            return false;  // a device-to-host message from the host
        }
    }

    // Air lock held: from the serving thread or a timer of the air.
    void Queue(const WireMessage& m) {
        if (m_closed) {
            return;
        }
        EncodeWireMessage(m, m_out);
        Flush();
        // Flush may have closed the link, or sent everything; in both cases there is nothing left
        // to wait for.
        if (m_closed || !Waiting()) {
            return;
        }
        // Measured after the attempt to send and without the sent prefix, so only bytes the host
        // has really left untaken count against the limit.
        if (m_out.size() - m_sent > kMaxQueuedOutput) {
            ZEQ_TRACE(kTrace, "the host of adapter %s takes nothing: %zu bytes wait for it; its link is dropped",
                      m_adapter != nullptr ? FormatBdAddr(m_adapter->Address()).c_str() : "(none yet)",
                      m_out.size() - m_sent);
            Close();
            return;
        }
        // A poll already under way may not be watching this socket for POLLOUT; waking it makes
        // Run build its list again.
        m_server.Wake();  // the serving thread waits for the host to take it
    }

    // Ends the link: nothing more is queued; the serving thread removes the connection.
    void Close() {
        m_closed = true;
        m_out.clear();
        m_sent = 0;
        // Shut down but not closed: the descriptor is still the key in the server's map and may be
        // in the current poll list. Closing it here would let the kernel give the number to
        // something else; the destructor closes it.
        shutdown(m_fd, SHUT_RDWR);
        m_server.Wake();
    }

    VradioServer& m_server;
    Air& m_air;
    const int m_fd;
    // Null until an attach is accepted, and set at most once in the life of a connection.
    AirDevice* m_adapter = nullptr;
    WireFrameReader m_reader;    // the serving thread's
    std::vector<uint8_t> m_out;  // frames not yet taken by the host, from m_sent on
    size_t m_sent = 0;
    bool m_closed = false;
};

VradioServer::VradioServer(Air& air) : m_air(air) {}

VradioServer::~VradioServer() {
    // Connections go first, while the wake-up pipe that their Close writes to is still open.
    m_connections.clear();
    if (m_listen >= 0) {
        close(m_listen);
        struct stat st {};
        // The path is removed only if it still names the socket Listen bound; another program may
        // have put its own there since.
        if (lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) {
            unlink(m_path.c_str());
        }
    }
    if (m_lock >= 0) {
        unlink((m_path + ".lock").c_str());  // still held: a vradio starting now takes a new one
        close(m_lock);
    }
    for (const int fd : m_wake) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The lock beside the socket: one vradio at a time takes the socket, and none takes it from
// another that is still starting.
bool VradioServer::Lock(const std::string& path, std::string* error) {
    const std::string lockPath = path + ".lock";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *error = Failure(lockPath, errno);
            return false;
        }
        // The kernel drops this lock when the holder's descriptor goes, even after a crash, so a
        // leftover lock file alone blocks nobody.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            *error = path + ": another vradio serves this socket or is starting on it (" + lockPath + " is locked)";
            return false;
        }
        struct stat held {}, named {};
        // Between open and flock the previous holder may have unlinked the file. The lock would
        // then sit on a nameless inode while another vradio creates and locks a new file, so it
        // counts only if the path still leads to the same inode.
        if (fstat(fd, &held) == 0 && stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_lock = fd;
            return true;
        }
        close(fd);  // a vradio that ended removed the file it held: take the one there now
    }
    *error = lockPath + ": the lock file keeps changing; is another vradio starting?";
    return false;
}

// Nothing is removed but a socket nobody answers on.
bool VradioServer::ClearStale(const std::string& path, std::string* error) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at the path is refused below as something
    // other than a socket.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error = Failure(path, errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *error = path + ": there is a file that is not a socket; vradio replaces nothing but a stale socket";
        return false;
    }
    sockaddr_un address;
    SocketAddress(path, &address);
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The error is saved before close can overwrite errno.
    const int answered = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(probe);
    // EAGAIN from a non-blocking connect on a Unix socket means a full backlog, so somebody is
    // listening there.
    if (answered == 0 || answered == EAGAIN) {
        *error = path + ": a program serves this socket (another vradio?); it is not taken over";
        return false;
    }
    // Only a refused connection shows that no one listens. Another error, such as missing
    // permission, proves nothing, and the file stays.
    if (answered != ECONNREFUSED) {
        *error = Failure(path, answered);
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        *error = Failure(path, errno);
        return false;
    }
    return true;
}

bool VradioServer::Listen(const std::string& path, std::string* error) {
    sockaddr_un address;
    if (!SocketAddress(path, &address)) {
        *error = path + ": path too long for a socket";
        return false;
    }
    // Stored before anything is created, because the destructor derives both names it unlinks from
    // it.
    m_path = path;
    // The lock comes before the stale check: otherwise two starting instances could both find a
    // dead socket, and the slower one would unlink what the faster had just bound.
    if (!Lock(path, error) || !ClearStale(path, error)) {
        return false;
    }
    // Non-blocking at both ends: Wake must not stall while the air lock is held, and the drain
    // loop in Run ends when the pipe is empty.
    if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        *error = Failure("no wake-up pipe", errno);
        return false;
    }
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct stat st {};
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 16) != 0 || lstat(path.c_str(), &st) != 0) {
        *error = Failure("cannot listen on " + path, errno);
        return false;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

void VradioServer::Wake() {
    const uint8_t byte = 1;
    (void)!write(m_wake[1], &byte, 1);  // a full pipe wakes the thread as well
}

void VradioServer::Accept() {
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        // The descriptor serves as key without clashes, since its number is free for reuse only
        // after the old connection's destructor has closed it.
        m_connections[fd] = std::make_unique<Connection>(*this, fd);
    }
}

void VradioServer::DropClosed() {
    std::lock_guard guard(m_air.Lock());
    // A link closed inside a callback cannot destroy itself there, so it is only marked, and
    // removed here before the next poll list is built.
    std::erase_if(m_connections, [](const auto& entry) { return entry.second->Closed(); });
}

void VradioServer::Run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        DropClosed();
        // Slots 0 and 1 are fixed; connections start at index 2, where the loop below begins.
        std::vector<pollfd> fds = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        {
            std::lock_guard guard(m_air.Lock());
            for (const auto& [fd, c] : m_connections) {
                // POLLOUT is asked for only while output waits; an idle socket is nearly always
                // writable and would make poll return at once, over and over.
                fds.push_back({fd, static_cast<short>(POLLIN | (c->Waiting() ? POLLOUT : 0)), 0});
            }
        }
        // A signal usually interrupts the poll; the 200 ms limit covers one that arrives between
        // the test of stop and this call.
        if (poll(fds.data(), fds.size(), 200) <= 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            uint8_t drain[64];
            while (read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            Accept();
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            const auto it = m_connections.find(fds[i].fd);
            if (it == m_connections.end()) {
                continue;
            }
            if (fds[i].revents & POLLOUT) {
                std::lock_guard guard(m_air.Lock());
                it->second->Flush();
            }
            // A hang-up goes through Receive as well, so frames the host sent before leaving are
            // still read before recv reports the end.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !it->second->Receive()) {
                m_connections.erase(it);
            }
        }
    }
}

}  // namespace zeq::radio
