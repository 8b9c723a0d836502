#include "platform/ndis/tap_wire.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/base/trace.h"

namespace zeq::ndis {
namespace {

TraceTag g_tapWireTrace("ndis");
constexpr int kPollMs = 200;
constexpr size_t kMaxFrame = 1522;

int OpenTap(const std::string& name, bool create, int* error) {
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (!create) {
        // Attach only: TUNSETIFF on a name that does not exist would create the interface.
        if (if_nametoindex(name.c_str()) == 0) {
            *error = ENODEV;
            ::close(fd);
            return -1;
        }
    }
    if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SetUp(const std::string& name) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

}  // namespace

std::unique_ptr<TapWire> TapWire::Open(const std::string& name, std::string* error) {
    if (name.empty() || name.size() >= IFNAMSIZ) {
        *error = "the interface name '" + name + "' is not a Linux interface name";
        return nullptr;
    }
    int attach_error = 0;
    int fd = OpenTap(name, false, &attach_error);
    if (fd < 0) {
        int create_error = 0;
        fd = OpenTap(name, true, &create_error);
        if (fd < 0) {
            *error = "the TAP interface " + name + " could not be opened (" +
                     std::strerror(attach_error) + ") nor created (" +
                     std::strerror(create_error) + "); create it once as root with: ip tuntap "
                     "add dev " + name + " mode tap user " + std::to_string(::getuid());
            return nullptr;
        }
        if (!SetUp(name)) {
            TraceLine(g_tapWireTrace, "tap %s: created, but could not be set up (%s)", name.c_str(),
                      std::strerror(errno));
        }
    }
    TraceLine(g_tapWireTrace, "tap %s: open", name.c_str());
    return std::unique_ptr<TapWire>(new TapWire(fd, name));
}

TapWire::~TapWire() {
    Detach();
    ::close(m_fd);
}

void TapWire::Attach(PDRIVER_OBJECT driver) {
    Detach();
    m_driver = driver;
    m_stop = false;
    m_reader = std::thread([this] { ReadFrames(); });
}

void TapWire::Detach() {
    m_stop = true;
    if (m_reader.joinable()) {
        m_reader.join();
    }
    m_driver = nullptr;
}

bool TapWire::SetAddress(const uint8_t mac[6]) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, m_name.c_str(), IFNAMSIZ - 1);
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
    const bool ok = ::ioctl(s, SIOCSIFHWADDR, &ifr) == 0;
    if (!ok) {
        TraceLine(g_tapWireTrace, "tap %s: MAC address not set (%s)", m_name.c_str(), std::strerror(errno));
    }
    ::close(s);
    return ok;
}

void TapWire::SetAlias(const std::string& alias) {
    std::ofstream out("/sys/class/net/" + m_name + "/ifalias");
    out << alias << "\n";
    if (!out) {
        TraceLine(g_tapWireTrace, "tap %s: alias not set", m_name.c_str());
    }
}

void TapWire::Received(const uint8_t* frame, size_t length) {
    if (::write(m_fd, frame, length) < 0) {
        TraceLine(g_tapWireTrace, "tap %s: frame of %zu bytes not written (%s)", m_name.c_str(), length,
                  std::strerror(errno));
    }
}

void TapWire::Status(NDIS_STATUS status) {
    int carrier = status == NDIS_STATUS_MEDIA_CONNECT ? 1 : 0;
    if (status != NDIS_STATUS_MEDIA_CONNECT && status != NDIS_STATUS_MEDIA_DISCONNECT) {
        return;
    }
    if (::ioctl(m_fd, TUNSETCARRIER, &carrier) < 0) {
        TraceLine(g_tapWireTrace, "tap %s: carrier not set (%s)", m_name.c_str(), std::strerror(errno));
    }
}

void TapWire::SendCompleted(NDIS_STATUS) {}

void TapWire::ReadFrames() {
    uint8_t frame[kMaxFrame + 64];
    while (!m_stop) {
        PDRIVER_OBJECT driver = m_driver;
        // While the adapter holds sends, the frames wait in the interface's queue.
        if (SendsHeld(driver)) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);
            continue;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        ssize_t n = ::read(m_fd, frame, sizeof(frame));
        if (n > 0) {
            SendFrame(driver, {Frame(frame, frame + n)});
        }
    }
}

}  // namespace zeq::ndis
