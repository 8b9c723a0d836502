#pragma once
// The host's routes and DNS servers around the PAN adapter: the default route through a PAN
// gateway and its undoing, the DNS servers given with it, and whether this host routes to a
// network beyond the adapter. Addresses in host byte order; the adapter is found by its address.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/iphlpapi.h"

namespace pan {

// get_local_dns_servers: the host's first two DNS servers (0 where missing).
void get_local_dns_servers(uint32_t* first, uint32_t* second);

// setiface_dnsservers: makes first and second the host's DNS servers (nothing when both are 0).
// The first change keeps the host's list in "NameServer.org" of the PAN key for
// RestoreDnsServers.
void setiface_dnsservers(uint32_t adapterAddress, uint32_t first, uint32_t second);

// 1 when the host has a default route, the adapter an address, the best default route leaves
// through another interface than the adapter's, and the host forwards IP; else 0.
uint32_t RoutingFlag(uint32_t adapterAddress);

// The default routes of the host: set through a PAN gateway, and put back as they were.
class DefaultRoutes {
public:
    // Deletes every default route through another gateway (keeping them for Reset), then adds
    // the one through the gateway on the adapter's interface unless it is there. 0; -1 when a
    // table cannot be read, the adapter's address is on no interface, or a change is refused
    // (the routes deleted so far stay deleted, and kept).
    int Set(uint32_t adapterAddress, uint32_t gateway);
    // Request 'C': deletes every default route, puts back those Set deleted, and restores the
    // DNS servers kept by setiface_dnsservers.
    void Reset();

private:
    std::mutex m_lock;
    std::vector<MIB_IPFORWARDROW> m_kept;  // the host's own default routes, deleted by Set
};

}  // namespace pan
