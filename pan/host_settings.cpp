#include "pan/host_settings.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "pan/ip_tables.h"
#include "pan/pan_log.h"
#include "platform/win32/iphlpapi.h"
#include "platform/win32/registry.h"
#include "platform/win32/winsock2.h"

namespace pan {
namespace {

constexpr char kNetClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char kAdapterEnumKey[] = "System\\CurrentControlSet\\Enum\\Root\\ZEQ_BTNETMINI\\ZEQBTNETMINI";
constexpr char kInfSection[] = "BTNETMINI.ndi";
constexpr char kDefaultDescription[] = "Zeq Bluetooth Netzwerkadapter";

// A REG_SZ value, or "" when the value is missing or of another type.
std::string StringValue(HKEY key, const char* name) {
    char text[256] = {};
    DWORD type = 0;
    DWORD size = sizeof text - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return std::string(text, strnlen(text, size));
}

// The adapter's driver key: the network class's subkey of the adapter's INF section that holds
// a "NetworkAddress".
std::string AdapterKeyPath() {
    HKEY classKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kNetClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS) {
        return {};
    }
    std::string found;
    char sub[256];
    for (DWORD i = 0; i < 10000 && found.empty(); ++i) {
        if (RegEnumKeyA(classKey, i, sub, sizeof sub) != ERROR_SUCCESS) {
            break;
        }
        HKEY key;
        if (RegOpenKeyExA(classKey, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        if (strcasecmp(StringValue(key, "InfSection").c_str(), kInfSection) == 0 &&
            !StringValue(key, "NetworkAddress").empty()) {
            found = std::string(kNetClassKey) + "\\" + sub;
        }
        RegCloseKey(key);
    }
    RegCloseKey(classKey);
    return found;
}

std::string AdapterDescription() {
    static const std::string description = [] {
        HKEY key;
        std::string text;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAdapterEnumKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            text = StringValue(key, "DeviceDesc");
            RegCloseKey(key);
        }
        return text.empty() ? std::string(kDefaultDescription) : text;
    }();
    return description;
}

bool StartsWith(const BYTE* text, DWORD length, const std::string& prefix) {
    return length >= prefix.size() && std::memcmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

int ReadOwnMac(MacAddr* mac) {
    const std::string path = AdapterKeyPath();
    HKEY key;
    if (path.empty() || RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return -2;
    }
    const std::string text = StringValue(key, "NetworkAddress").substr(0, 31);
    RegCloseKey(key);
    unsigned b[6];
    if (text.size() < 12 ||
        std::sscanf(text.c_str(), "%02x%02x%02x%02x%02x%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
        return -2;
    }
    for (int i = 0; i < 6; ++i) {
        (*mac)[i] = static_cast<uint8_t>(b[i]);
    }
    return 0;
}

int WriteOwnMac(const MacAddr& mac) {
    const std::string path = AdapterKeyPath();
    HKEY key;
    if (path.empty() || RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        return -2;
    }
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    const LONG r = RegSetValueExA(key, "NetworkAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : -2;
}

int BTAdapGetIPAddress(const MacAddr& ownMac, uint32_t* address, uint32_t* mask, uint32_t* interfaceIndex) {
    *address = 0;
    *mask = 0;
    const auto failed = [](DWORD result) { return result == ERROR_NOT_ENOUGH_MEMORY ? -3 : -1; };
    IpTable<MIB_IFTABLE> interfaces;
    if (const DWORD r = interfaces.Read(GetIfTable, TRUE); r != NO_ERROR) {
        return failed(r);
    }
    const MIB_IFROW* adapter = nullptr;
    const std::string description = AdapterDescription();
    for (DWORD i = 0; i < interfaces->dwNumEntries && adapter == nullptr; ++i) {
        const MIB_IFROW& row = interfaces->table[i];
        if (StartsWith(row.bDescr, row.dwDescrLen, "BTNETMINI") || StartsWith(row.bDescr, row.dwDescrLen, description)) {
            adapter = &row;
        }
    }
    for (DWORD i = 0; i < interfaces->dwNumEntries && adapter == nullptr; ++i) {
        const MIB_IFROW& row = interfaces->table[i];
        if (row.dwPhysAddrLen >= 6 && SameHost(row.bPhysAddr, ownMac.data())) {
            adapter = &row;
        }
    }
    if (adapter == nullptr) {
        return -2;
    }
    *interfaceIndex = adapter->dwIndex;
    IpTable<MIB_IPADDRTABLE> addresses;
    if (const DWORD r = addresses.Read(GetIpAddrTable, FALSE); r != NO_ERROR) {
        return failed(r);
    }
    for (DWORD i = 0; i < addresses->dwNumEntries; ++i) {
        if (addresses->table[i].dwIndex == adapter->dwIndex) {
            *address = ntohl(addresses->table[i].dwAddr);
            *mask = ntohl(addresses->table[i].dwMask);
            break;
        }
    }
    return 0;
}

void ReadHostName(char (&name)[16]) {
    char full[256] = {};
    std::memset(name, 0, sizeof name);
    if (gethostname(full, static_cast<int>(sizeof full)) == 0) {
        std::memcpy(name, full, 15);
    }
}

}  // namespace pan
