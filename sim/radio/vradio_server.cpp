#include "sim/radio/vradio_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/trace.h"
#include "sim/radio/adapter.h"
#include "platform/usb/usbwire.h"

namespace zeq::radio {

using usb::DecodeWireMessage;
using usb::EncodeWireMessage;
using usb::WireFrameReader;
using usb::WireMessage;
using usb::WireText;
using usb::WireType;

namespace {

const TraceTag kTrace("vradio");

}  // namespace

// One host's link: decodes its frames into USB requests and encodes what the adapter answers.
class VradioServer::Connection final : public UsbHostPort {
public:
    Connection(Air& air, int fd) : m_air(air), m_fd(fd) {}
    ~Connection() override {
        std::lock_guard guard(m_air.Lock());
        if (m_adapter != nullptr) {
            m_adapter->Detach();
            m_air.RemoveAdapter(*m_adapter);
        }
        close(m_fd);
    }

    // False when the connection is to be closed.
    bool Receive() {
        uint8_t buf[8192];
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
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
            if (!Handle(*m)) {
                return false;
            }
        }
        return !m_reader.Broken();
    }

    void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) override {
        WireMessage m;
        m.type = WireType::kComplete;
        m.id = id;
        m.status = status;
        m.data.assign(data.begin(), data.end());
        Send(m);
    }
    void OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                       std::span<const uint8_t> data) override {
        WireMessage m;
        m.type = WireType::kIsoComplete;
        m.id = id;
        m.status = status;
        m.iso.assign(packets.begin(), packets.end());
        m.data.assign(data.begin(), data.end());
        Send(m);
    }
    void OnRemoved() override {
        WireMessage m;
        m.type = WireType::kRemoved;
        Send(m);
    }
    void OnArrival() override {
        WireMessage m;
        m.type = WireType::kArrival;
        m.data = m_adapter->DeviceDescriptorBytes();
        m.config = m_adapter->ConfigurationDescriptorBytes();
        Send(m);
    }

private:
    bool Attach(const WireMessage& m) {
        std::string error;
        const auto options = ParseAdapterOptions(WireText(m.data), &error);
        if (!options || m_adapter != nullptr) {
            ZEQ_TRACE(kTrace, "attach refused: %s", options ? "adapter attached already" : error.c_str());
            return false;
        }
        m_adapter = &m_air.CreateAdapter(*options);
        m_adapter->Attach(this);
        ZEQ_TRACE(kTrace, "adapter %s attached in %s mode", FormatBdAddr(m_adapter->Address()).c_str(),
                  m_adapter->LoaderMode() ? "loader" : "operational");
        OnArrival();
        return true;
    }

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
        default:
            return false;  // a device-to-host message from the host
        }
    }

    void Send(const WireMessage& m) {
        m_out.clear();
        EncodeWireMessage(m, m_out);
        size_t done = 0;
        while (done < m_out.size()) {
            const ssize_t n = send(m_fd, m_out.data() + done, m_out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;  // the host went away; its connection closes on the next read
            }
            done += static_cast<size_t>(n);
        }
    }

    Air& m_air;
    const int m_fd;
    Adapter* m_adapter = nullptr;
    WireFrameReader m_reader;
    std::vector<uint8_t> m_out;
};

VradioServer::VradioServer(Air& air) : m_air(air) {}

VradioServer::~VradioServer() {
    m_connections.clear();
    if (m_listen >= 0) {
        close(m_listen);
        unlink(m_path.c_str());
    }
}

bool VradioServer::Listen(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        *error = "socket path too long";
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 16) != 0) {
        *error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    return true;
}

void VradioServer::Accept() {
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        m_connections[fd] = std::make_unique<Connection>(m_air, fd);
    }
}

void VradioServer::Serve(int fd) {
    if (!m_connections.at(fd)->Receive()) {
        m_connections.erase(fd);
    }
}

void VradioServer::Run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        std::vector<pollfd> fds = {{m_listen, POLLIN, 0}};
        for (const auto& [fd, c] : m_connections) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), 200) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            Accept();
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                Serve(fds[i].fd);
            }
        }
    }
}

}  // namespace zeq::radio
