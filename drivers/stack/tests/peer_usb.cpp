/*
 * Carries HCI traffic between the scripted USB transport and a controller, either the simulated
 * adapter in this process or btvirt behind a socket. A pump copies the stack's new packets under
 * the stack lock, releases it, and then sends them and takes the controller's packets through the
 * two virtual calls. It takes the lock again to complete posted requests. In between, packets are
 * in H4 form, with the type byte first; that byte is dropped where the USB endpoint or request
 * type already tells it. The simulated side is guarded by the air lock, and the socket side
 * rebuilds packets from a byte stream.
 */
#include "drivers/stack/tests/peer_usb.h"

#include "platform/usb/tests/btvirt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "os/StackInterface.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

namespace {

constexpr UCHAR kH4Command = 1, kH4Acl = 2, kH4Sco = 3, kH4Event = 4;

// Length of the whole H4 packet at the front of stream, 0 while it is incomplete, -1 when the
// type byte is not one a controller sends.
long H4Length(const Bytes& stream) {
    size_t header;
    switch (stream.empty() ? 0 : stream[0]) {
    case 0:
        return 0;
    case kH4Event:
        header = 3;
        break;
    case kH4Acl:
        header = 5;
        break;
    case kH4Sco:
        header = 4;
        break;
    default:
        return -1;
    }
    if (stream.size() < header)
        return 0;
    // Events and SCO hold a one-byte length at the end of the header, ACL a 16-bit one at offset
    // 3. An event starting 04 0E 04 is 3 + 4 = 7 bytes long, so with six bytes read the result is
    // still 0.
    size_t body = stream[0] == kH4Acl ? ReadLe16(&stream[3]) : stream[header - 1];
    return stream.size() < header + body ? 0 : static_cast<long>(header + body);
}

}  // namespace

bool PeerUsb::Pump() {
    std::vector<Bytes> out;
    Bt_Lock();
    // The counters are positions in the sent lists, so each packet is copied once. New commands go
    // ahead of new ACL data, whichever was submitted first.
    for (ULONG type : {kHciCommand, kAclDataOut})
        for (; m_forwarded[type] < sent[type].size(); ++m_forwarded[type])
            out.push_back(sent[type][m_forwarded[type]]);
    // ACL sends complete as soon as they are copied, without waiting for the controller. Commands
    // are not completed here.
    while (InFlightCount(kAclDataOut) != 0)
        CompleteOldest(kAclDataOut);
    Bt_Unlock();
    for (const Bytes& packet : out) {
        m_snoop.Write(packet, false);
        Send(packet);
    }
    for (Bytes& packet : Take()) {
        // Captured when taken, so a packet that then waits in the backlog is not written again on
        // a later pump.
        m_snoop.Write(packet, true);
        m_backlog.push_back(std::move(packet));
    }
    bool moved = !out.empty();
    Bt_Lock();
    while (!m_backlog.empty()) {
        const Bytes& packet = m_backlog.front();
        ULONG type = packet[0] == kH4Event ? kHciEvent : kAclDataIn;
        // Stops at the first packet without a posted request instead of looking past it, which
        // keeps events and ACL data in their order of arrival.
        if (InFlightCount(type) == 0)
            break;
        Receive(type, Bytes(packet.begin() + 1, packet.end()));
        m_backlog.pop_front();
        moved = true;
    }
    Bt_Unlock();
    return moved;
}

// ---- the simulated adapter

RadioUsb::RadioUsb(radio::Air& air, radio::Adapter& adapter, const std::string& capture)
    : PeerUsb(capture), m_air(air), m_adapter(adapter) {
    m_adapter.Attach(this);
}

RadioUsb::~RadioUsb() { m_adapter.Detach(); }

NTSTATUS RadioUsb::SetConfiguration(LONG value) {
    std::lock_guard lock(m_air.Lock());
    ScriptedUsb::SetConfiguration(value);
    loaderMode = m_adapter.LoaderMode();  // a loader has no ACL-out pipe
    m_adapter.Control(m_nextId++, radio::SetupPacket{0x00, 9, static_cast<uint16_t>(value), 0, 0}, {});
    // One transfer is kept posted on each in endpoint; its successful completion posts the next.
    Post(radio::kEpEvents);
    if (!m_adapter.LoaderMode())
        Post(radio::kEpAclIn);
    return 0;
}

void RadioUsb::Post(uint8_t endpoint) {
    uint32_t id = m_nextId++;
    // Recorded before the transfer is handed over, so that a completion arriving during the call
    // finds its type.
    m_posted[id] = endpoint == radio::kEpEvents ? kH4Event : kH4Acl;
    m_adapter.In(id, endpoint, 8192);
}

void RadioUsb::Send(const Bytes& packet) {
    std::lock_guard lock(m_air.Lock());
    std::span<const uint8_t> body(packet.data() + 1, packet.size() - 1);
    // Commands travel as a class request on the control endpoint. The ids used here are not
    // recorded, so OnComplete ignores their completions.
    if (packet[0] == kH4Command)
        m_adapter.Control(m_nextId++,
                          radio::SetupPacket{0x20, 0, 0, 0, static_cast<uint16_t>(body.size())}, body);
    else
        m_adapter.Out(m_nextId++, radio::kEpAclOut, body);
}

void RadioUsb::OnComplete(uint32_t id, radio::UsbStatus status, std::span<const uint8_t> data) {
    auto it = m_posted.find(id);
    if (it == m_posted.end())
        return;
    UCHAR type = it->second;
    m_posted.erase(it);
    // A failed transfer is not posted again, which ends reception on that endpoint until the next
    // SetConfiguration.
    if (status != radio::UsbStatus::kSuccess)
        return;
    Bytes packet{type};
    packet.insert(packet.end(), data.begin(), data.end());
    m_received.push_back(std::move(packet));
    Post(type == kH4Event ? radio::kEpEvents : radio::kEpAclIn);
}

std::vector<Bytes> RadioUsb::Take() {
    std::lock_guard lock(m_air.Lock());
    return std::exchange(m_received, {});
}

// ---- btvirt

namespace {

// A stream socket connected to the server at path, or -1.
int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

H4Socket::~H4Socket() {
    if (m_fd >= 0)
        close(m_fd);
}

// A server that went away (btvirt ending by its own fault) ends the send, not the test process.
void H4Socket::Send(const Bytes& packet) {
    size_t done = 0;
    while (done < packet.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        ssize_t n = send(m_fd, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            // The socket is non-blocking: when its buffer is full, wait up to a second for room,
            // then give up.
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return;
        }
    }
}

std::vector<Bytes> H4Socket::Take() {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
        UCHAR chunk[1024];
        ssize_t n;
        while ((n = read(m_fd, chunk, sizeof(chunk))) > 0)
            m_stream.insert(m_stream.end(), chunk, chunk + n);
    }
    std::vector<Bytes> packets;
    long length;
    // Cuts off every whole packet; an incomplete tail stays in the stream for the next call.
    while ((length = H4Length(m_stream)) > 0) {
        packets.emplace_back(m_stream.begin(), m_stream.begin() + length);
        m_stream.erase(m_stream.begin(), m_stream.begin() + length);
    }
    if (length < 0)
        m_stream.clear();  // lost the packet boundaries
    return packets;
}

BtvirtUsb::BtvirtUsb(const std::string& capture) : PeerUsb(capture) {
    // btvirt's server sockets have fixed names under /tmp: it runs with a /tmp of its own in a
    // mount namespace of its own, reached through its /proc root.
    m_pid = fork();
    if (m_pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        usb::test::PreloadShims();
        // Each program replaces the one before it, so the pid from fork ends up as btvirt's, and
        // the /proc path below leads to its private /tmp.
        execlp("unshare", "unshare", "-rm", "sh", "-c", "mount -t tmpfs none /tmp && exec btvirt -s -B",
               static_cast<char*>(nullptr));
        // Leaves without running the exit handlers copied from the test process.
        _exit(127);
    }
    if (m_pid < 0)
        return;
    m_server = "/proc/" + std::to_string(m_pid) + "/root/tmp/bt-server-bredr";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (access(m_server.c_str(), F_OK) != 0) {
        // Giving up, after five seconds or when the child has ended, leaves the socket null, and
        // Running() then reports false.
        if (std::chrono::steady_clock::now() > deadline || waitpid(m_pid, nullptr, WNOHANG) != 0)
            return;
        usleep(20000);
    }
    m_socket = ConnectController();
}

BtvirtUsb::~BtvirtUsb() {
    m_socket.reset();
    if (m_pid > 0) {
        usb::test::EndBtvirt(m_pid);
    }
}

void BtvirtUsb::Send(const Bytes& packet) {
    if (Running())
        m_socket->Send(packet);
}

std::vector<Bytes> BtvirtUsb::Take() {
    return Running() ? m_socket->Take() : std::vector<Bytes>{};
}

std::unique_ptr<H4Socket> ConnectH4(const std::string& server) {
    // With no server path the result is a socket that is not open, never a null pointer.
    return std::make_unique<H4Socket>(server.empty() ? -1 : ConnectTo(server));
}

std::unique_ptr<H4Socket> BtvirtUsb::ConnectController() const { return ConnectH4(m_server); }

}  // namespace zeq::stack::test
