#include "pan/host_network.h"

#include <arpa/inet.h>

#include <string>

#include "pan/ip_tables.h"
#include "pan/pan_log.h"
#include "platform/win32/registry.h"

namespace pan {
namespace {

constexpr char kPanKey[] = "SOFTWARE\\ZEQ\\PAN\\CurrentVersion";
constexpr char kDnsBackup[] = "NameServer.org";
constexpr DWORD kRouteTypeDirect = 3;
constexpr DWORD kRouteProtoNetmgmt = 3;
constexpr DWORD kNoMetric = 0xFFFFFFFF;

std::string Dotted(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                  address & 0xFF);
    return text;
}

bool IsDefault(const MIB_IPFORWARDROW& route) { return route.dwForwardDest == 0 && route.dwForwardMask == 0; }

// The interface index of an address of this host (host byte order), or 0.
DWORD InterfaceOf(uint32_t address) {
    IpTable<MIB_IPADDRTABLE> addresses;
    if (address == 0 || addresses.Read(GetIpAddrTable, FALSE) != NO_ERROR) {
        return 0;
    }
    for (DWORD i = 0; i < addresses->dwNumEntries; ++i) {
        if (ntohl(addresses->table[i].dwAddr) == address) {
            return addresses->table[i].dwIndex;
        }
    }
    return 0;
}

// The PAN key, opened for `access` (created when it is to be written); null when it cannot be.
HKEY OpenPanKey(REGSAM access) {
    HKEY key = nullptr;
    const LONG r = access == KEY_READ
                       ? RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPanKey, 0, KEY_READ, &key)
                       : RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPanKey, 0, nullptr, 0, access, nullptr, &key, nullptr);
    return r == ERROR_SUCCESS ? key : nullptr;
}

// The host's DNS servers as a comma-separated list, or nothing when there are none.
std::string HostDnsList() {
    DWORD servers[8];
    const int count = dns_getservers(servers, 8);
    std::string list;
    for (int i = 0; i < count && i < 8; ++i) {
        list += (i == 0 ? "" : ",") + Dotted(servers[i]);
    }
    return list;
}

// Keeps the host's servers in "NameServer.org" unless a backup exists already.
void BackUpDnsServers() {
    HKEY key = OpenPanKey(KEY_READ | KEY_SET_VALUE);
    if (key == nullptr) {
        errmsg("setiface_dnsservers: the PAN key cannot be opened");
        return;
    }
    if (RegQueryValueExA(key, kDnsBackup, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        const std::string list = HostDnsList();
        if (list.empty()) {
            PanTrace(LogInfo, "setiface_dnsservers: NameServer not found");
        } else {
            RegSetValueExA(key, kDnsBackup, 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                           static_cast<DWORD>(list.size() + 1));
            PanTrace(LogInfo, "setiface_dnsservers: backup '%s' NameServer.org", list.c_str());
        }
    }
    RegCloseKey(key);
}

// Puts "NameServer.org" back as the host's servers (none when there is no backup) and deletes it.
void RestoreDnsServers() {
    HKEY key = OpenPanKey(KEY_READ | KEY_SET_VALUE);
    if (key == nullptr) {
        return;
    }
    char list[256] = {};
    DWORD type = 0;
    DWORD size = sizeof list - 1;
    if (RegQueryValueExA(key, kDnsBackup, nullptr, &type, reinterpret_cast<BYTE*>(list), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        PanTrace(LogInfo, "restore_dnsservers: Backup NameServer '%s'", list);
        if (dns_setservers(list) != 0) {
            errmsg("restore_dnsservers: the DNS servers '%s' cannot be written back", list);
        }
    } else {
        PanTrace(LogInfo, "restore_dnsservers: Delete NameServer");
        dns_setservers("");
    }
    RegDeleteValueA(key, kDnsBackup);
    RegCloseKey(key);
}

MIB_IPFORWARDROW DefaultRouteVia(uint32_t gateway, DWORD interfaceIndex) {
    MIB_IPFORWARDROW route{};
    route.dwForwardNextHop = htonl(gateway);
    route.dwForwardIfIndex = interfaceIndex;
    route.dwForwardType = kRouteTypeDirect;
    route.dwForwardProto = kRouteProtoNetmgmt;
    route.dwForwardMetric1 = 1;
    route.dwForwardMetric2 = route.dwForwardMetric3 = route.dwForwardMetric4 = route.dwForwardMetric5 = kNoMetric;
    return route;
}

}  // namespace

void get_local_dns_servers(uint32_t* first, uint32_t* second) {
    DWORD servers[2] = {};
    const int count = dns_getservers(servers, 2);
    *first = count >= 1 ? servers[0] : 0;
    *second = count >= 2 ? servers[1] : 0;
    PanTrace(LogInfoEx, "get_local_dns_servers: %d.%d.%d.%d, %d.%d.%d.%d", *first >> 24, *first >> 16 & 0xFF,
             *first >> 8 & 0xFF, *first & 0xFF, *second >> 24, *second >> 16 & 0xFF, *second >> 8 & 0xFF,
             *second & 0xFF);
}

void setiface_dnsservers(uint32_t, uint32_t first, uint32_t second) {
    if (first == 0 && second == 0) {
        return;
    }
    const std::string list = first != 0 && second != 0 ? Dotted(first) + "," + Dotted(second)
                                                        : Dotted(first != 0 ? first : second);
    BackUpDnsServers();
    if (dns_setservers(list.c_str()) != 0) {
        errmsg("setiface_dnsservers: the DNS servers '%s' cannot be written", list.c_str());
        return;
    }
    PanTrace(LogInfo, "setiface_dnsservers: Set NameServer '%s'", list.c_str());
}

uint32_t RoutingFlag(uint32_t adapterAddress) {
    const DWORD adapter = InterfaceOf(adapterAddress);
    IpTable<MIB_IPFORWARDTABLE> routes;
    MIB_IPSTATS statistics{};
    if (adapter == 0 || routes.Read(GetIpForwardTable, FALSE) != NO_ERROR || GetIpStatistics(&statistics) != NO_ERROR) {
        return 0;
    }
    const MIB_IPFORWARDROW* best = nullptr;
    for (DWORD i = 0; i < routes->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& route = routes->table[i];
        if (IsDefault(route) && (best == nullptr || route.dwForwardMetric1 < best->dwForwardMetric1)) {
            best = &route;
        }
    }
    return best != nullptr && best->dwForwardIfIndex != adapter && statistics.dwForwarding == MIB_IP_FORWARDING ? 1 : 0;
}

int DefaultRoutes::Set(uint32_t adapterAddress, uint32_t gateway) {
    if (gateway == 0) {
        return 0;
    }
    std::lock_guard lock(m_lock);
    IpTable<MIB_IPFORWARDTABLE> routes;
    if (routes.Read(GetIpForwardTable, FALSE) != NO_ERROR) {
        errmsg("SetDefaultRoute: the route table cannot be read");
        return -1;
    }
    bool present = false;
    for (DWORD i = 0; i < routes->dwNumEntries; ++i) {
        MIB_IPFORWARDROW route = routes->table[i];
        if (!IsDefault(route)) {
            continue;
        }
        if (route.dwForwardNextHop == htonl(gateway)) {
            present = true;
            continue;
        }
        const DWORD r = DeleteIpForwardEntry(&route);
        if (r != NO_ERROR) {
            errmsg("SetDefaultRoute: DeleteIpForwardEntry failed with %lu", static_cast<unsigned long>(r));
            return -1;
        }
        m_kept.push_back(route);
    }
    const DWORD interfaceIndex = InterfaceOf(adapterAddress);
    if (interfaceIndex == 0) {
        errmsg("SetDefaultRoute: %s is no address of this host", Dotted(adapterAddress).c_str());
        return -1;
    }
    MIB_IPFORWARDROW route = DefaultRouteVia(gateway, interfaceIndex);
    const DWORD r = present ? NO_ERROR : CreateIpForwardEntry(&route);
    if (r != NO_ERROR) {
        errmsg("SetDefaultRoute: CreateIpForwardEntry failed with %lu", static_cast<unsigned long>(r));
        return -1;
    }
    return 0;
}

void DefaultRoutes::Reset() {
    std::lock_guard lock(m_lock);
    IpTable<MIB_IPFORWARDTABLE> routes;
    if (routes.Read(GetIpForwardTable, FALSE) == NO_ERROR) {
        for (DWORD i = 0; i < routes->dwNumEntries; ++i) {
            MIB_IPFORWARDROW route = routes->table[i];
            if (IsDefault(route) && DeleteIpForwardEntry(&route) != NO_ERROR) {
                errmsg("ResetInternet: a default route cannot be deleted");
                break;
            }
        }
    }
    for (MIB_IPFORWARDROW& route : m_kept) {
        if (CreateIpForwardEntry(&route) != NO_ERROR) {
            errmsg("ResetInternet: the default route through %s cannot be put back",
                   Dotted(ntohl(route.dwForwardNextHop)).c_str());
        }
    }
    m_kept.clear();
    RestoreDnsServers();
}

}  // namespace pan
