// The IPv4 routes of the caller's network namespace through rtnetlink, and its forwarding switch.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/win32/iphlpapi.h"
#include "platform/win32/iphlpapi_tables.h"

namespace {

constexpr DWORD kTypeDirect = 3;
constexpr DWORD kTypeIndirect = 4;
constexpr DWORD kNoMetric = 0xFFFFFFFF;
constexpr DWORD kProtoLocal = 2;    // made by the system for an address of its own
constexpr DWORD kProtoNetmgmt = 3;  // set by hand or by a program
constexpr size_t kReplyBuffer = 32 * 1024;

// A netlink route socket, closed with its holder.
class RouteSocket {
public:
    RouteSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (m_fd >= 0) {
            const timeval bound{5, 0};  // the kernel answers at once; never wait for ever
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        }
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;
    ~RouteSocket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool Valid() const { return m_fd >= 0; }
    bool Send(const nlmsghdr* request) const {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return sendto(m_fd, request, request->nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                      sizeof kernel) == static_cast<ssize_t>(request->nlmsg_len);
    }
    // One datagram of answers; its length, or -1.
    ssize_t Receive(std::vector<char>& buffer) const { return recv(m_fd, buffer.data(), buffer.size(), 0); }

private:
    int m_fd;
};

struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
};

void AddAttribute(RouteRequest& request, unsigned short type, const void* data, unsigned short length) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), data, length);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

int PrefixLength(DWORD networkMask) {
    return __builtin_popcount(networkMask);
}

DWORD MaskOf(int prefixLength) {
    return prefixLength == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - prefixLength));
}

// A route message of the main IPv4 table as a row; false for any other message.
bool RowOf(const nlmsghdr* message, MIB_IPFORWARDROW* row) {
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    if (message->nlmsg_type != RTM_NEWROUTE || route->rtm_family != AF_INET || route->rtm_table != RT_TABLE_MAIN ||
        route->rtm_type != RTN_UNICAST) {
        return false;
    }
    *row = MIB_IPFORWARDROW{};
    row->dwForwardMask = MaskOf(route->rtm_dst_len);
    row->dwForwardProto = route->rtm_protocol == RTPROT_KERNEL ? kProtoLocal : kProtoNetmgmt;
    row->dwForwardMetric2 = row->dwForwardMetric3 = row->dwForwardMetric4 = row->dwForwardMetric5 = kNoMetric;
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (const rtattr* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        const DWORD value = RTA_PAYLOAD(a) >= 4 ? *static_cast<const DWORD*>(RTA_DATA(a)) : 0;
        switch (a->rta_type) {
            case RTA_DST: row->dwForwardDest = value; break;
            case RTA_GATEWAY: row->dwForwardNextHop = value; break;
            case RTA_OIF: row->dwForwardIfIndex = value; break;
            case RTA_PRIORITY: row->dwForwardMetric1 = value; break;
            default: break;
        }
    }
    row->dwForwardType = row->dwForwardNextHop != 0 ? kTypeIndirect : kTypeDirect;
    return true;
}

// Sends the request and reads the answers: the rows of a dump, or the acknowledgement of a
// change. NO_ERROR or the Windows code of the kernel's refusal.
DWORD Exchange(RouteRequest& request, std::vector<MIB_IPFORWARDROW>* rows) {
    RouteSocket socket;
    if (!socket.Valid() || !socket.Send(&request.header)) {
        return ERROR_GEN_FAILURE;
    }
    std::vector<char> buffer(kReplyBuffer);
    for (;;) {
        ssize_t length = socket.Receive(buffer);
        if (length <= 0) {
            return ERROR_GEN_FAILURE;
        }
        for (auto* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, static_cast<unsigned>(length));
             m = NLMSG_NEXT(m, length)) {
            if (m->nlmsg_seq != request.header.nlmsg_seq || m->nlmsg_type == NLMSG_DONE) {
                return NO_ERROR;
            }
            if (m->nlmsg_type == NLMSG_ERROR) {
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(m))->error;
                switch (error) {
                    case 0: return NO_ERROR;
                    case EPERM: case EACCES: return ERROR_ACCESS_DENIED;
                    case ESRCH: return ERROR_NOT_FOUND;
                    case ENODEV: case EINVAL: case ENETUNREACH: return ERROR_INVALID_PARAMETER;
                    case EEXIST: return ERROR_OBJECT_ALREADY_EXISTS;
                    default: return ERROR_GEN_FAILURE;
                }
            }
            MIB_IPFORWARDROW row;
            if (rows != nullptr && RowOf(m, &row)) {
                rows->push_back(row);
            }
        }
    }
}

RouteRequest NewRequest(unsigned short type, unsigned short flags) {
    static unsigned sequence = 0;
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | flags);
    request.header.nlmsg_seq = __atomic_add_fetch(&sequence, 1, __ATOMIC_RELAXED);
    request.route.rtm_family = AF_INET;
    request.route.rtm_table = RT_TABLE_MAIN;
    return request;
}

// A route change: the destination, the gateway, the interface and the priority of the row.
DWORD ChangeRoute(unsigned short type, unsigned short flags, const MIB_IPFORWARDROW* route) {
    if (route == nullptr || (route->dwForwardDest & ~route->dwForwardMask) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    RouteRequest request = NewRequest(type, static_cast<unsigned short>(NLM_F_ACK | flags));
    request.route.rtm_dst_len = static_cast<unsigned char>(PrefixLength(route->dwForwardMask));
    if (type == RTM_NEWROUTE) {
        request.route.rtm_protocol = RTPROT_STATIC;
        request.route.rtm_type = RTN_UNICAST;
        request.route.rtm_scope = route->dwForwardNextHop != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    } else {
        request.route.rtm_scope = RT_SCOPE_NOWHERE;  // a deletion matches any protocol and scope
    }
    AddAttribute(request, RTA_DST, &route->dwForwardDest, 4);
    if (route->dwForwardNextHop != 0) {
        AddAttribute(request, RTA_GATEWAY, &route->dwForwardNextHop, 4);
    }
    if (route->dwForwardIfIndex != 0) {
        AddAttribute(request, RTA_OIF, &route->dwForwardIfIndex, 4);
    }
    AddAttribute(request, RTA_PRIORITY, &route->dwForwardMetric1, 4);
    return Exchange(request, nullptr);
}

}  // namespace

extern "C" {

DWORD WINAPI GetIpForwardTable(PMIB_IPFORWARDTABLE table, PULONG size, BOOL order) {
    RouteRequest request = NewRequest(RTM_GETROUTE, NLM_F_DUMP);
    std::vector<MIB_IPFORWARDROW> rows;
    const DWORD result = Exchange(request, &rows);
    if (result != NO_ERROR) {
        return result;
    }
    return zeq::win32::CopyTable(table, size, std::move(rows), order != FALSE, &MIB_IPFORWARDROW::dwForwardDest);
}

DWORD WINAPI CreateIpForwardEntry(PMIB_IPFORWARDROW route) {
    return ChangeRoute(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route);
}

DWORD WINAPI DeleteIpForwardEntry(PMIB_IPFORWARDROW route) {
    return ChangeRoute(RTM_DELROUTE, 0, route);
}

DWORD WINAPI GetIpStatistics(PMIB_IPSTATS statistics) {
    if (statistics == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *statistics = MIB_IPSTATS{};
    int forwarding = 0;
    int ttl = 64;
    std::ifstream("/proc/sys/net/ipv4/ip_forward") >> forwarding;
    std::ifstream("/proc/sys/net/ipv4/ip_default_ttl") >> ttl;
    statistics->dwForwarding = forwarding != 0 ? MIB_IP_FORWARDING : MIB_IP_NOT_FORWARDING;
    statistics->dwDefaultTTL = static_cast<DWORD>(ttl);
    return NO_ERROR;
}

}  // extern "C"
