#include "platform/win32/iphlpapi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/iphlpapi_tables.h"

namespace {

std::string SysValue(const std::string& interfaceName, const char* file) {
    std::ifstream in("/sys/class/net/" + interfaceName + "/" + file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<MIB_IFROW> InterfaceRows() {
    std::vector<MIB_IFROW> rows;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr) {
        return rows;
    }
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
        MIB_IFROW row{};
        row.dwIndex = n->if_index;
        std::string description = SysValue(n->if_name, "ifalias");
        if (description.empty()) {
            description = n->if_name;
        }
        row.dwDescrLen = static_cast<DWORD>(std::min<size_t>(description.size(), MAXLEN_IFDESCR - 1));
        std::memcpy(row.bDescr, description.data(), row.dwDescrLen);
        unsigned mac[6];
        if (std::sscanf(SysValue(n->if_name, "address").c_str(), "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3],
                        &mac[4], &mac[5]) == 6) {
            row.dwPhysAddrLen = 6;
            for (int i = 0; i < 6; ++i) {
                row.bPhysAddr[i] = static_cast<BYTE>(mac[i]);
            }
        }
        row.dwMtu = static_cast<DWORD>(std::atoi(SysValue(n->if_name, "mtu").c_str()));
        rows.push_back(row);
    }
    if_freenameindex(names);
    return rows;
}

std::vector<MIB_IPADDRROW> AddressRows() {
    std::vector<MIB_IPADDRROW> rows;
    struct ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        return rows;
    }
    for (struct ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        MIB_IPADDRROW row{};
        row.dwAddr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        row.dwMask = a->ifa_netmask != nullptr ? reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr : 0;
        row.dwBCastAddr = 1;
        row.dwIndex = if_nametoindex(a->ifa_name);
        row.dwReasmSize = 0xFFFF;
        rows.push_back(row);
    }
    freeifaddrs(all);
    return rows;
}

}  // namespace

extern "C" {

DWORD WINAPI GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order) {
    return zeq::win32::CopyTable(table, size, InterfaceRows(), order != FALSE, &MIB_IFROW::dwIndex);
}

DWORD WINAPI GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order) {
    return zeq::win32::CopyTable(table, size, AddressRows(), order != FALSE, &MIB_IPADDRROW::dwAddr);
}

}  // extern "C"
