#pragma once
// The request server of the PAN application: the main client's requests on the request/reply
// channel "\\.\pipe\zeq_pan_service", answered in the request's own block, and the 624-byte
// status block they read.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "client/core/PanStatus.h"
#include "lib/shared/zeqhemi/zeqhemi.h"
#include "pan/pan_connections.h"
#include "pan/peer_table.h"

namespace pan {

inline constexpr char kPanPipeName[] = "\\\\.\\pipe\\zeq_pan_service";

// What the requests change outside the PAN application's own tables.
class RequestActions {
public:
    virtual ~RequestActions() = default;
    // Request '@': the peers told, then the program stops.
    virtual void Shutdown() = 0;
    // Request 'B': the default route through the gateway, the DNS servers given; false when refused.
    virtual bool SetInternet(uint32_t gateway, uint32_t dns1, uint32_t dns2) = 0;
    // Request 'C': the default routes and DNS servers as before 'B'.
    virtual void ResetInternet() = 0;
    // The own information read anew for a refresh: the adapter's address and mask (a gateway
    // accepted before the adapter had an address is routed through now) and the routing flag.
    virtual OwnInfo RefreshOwn() = 0;
    virtual bool MainLoopStopped() const = 0;
    virtual bool ShuttingDown() const = 0;
};

class PanRequestServer {
public:
    PanRequestServer(PeerTable& table, PanConnections& connections, OwnInfoSource own, RequestActions& actions)
        : m_table(table), m_connections(connections), m_own(std::move(own)), m_actions(actions) {}

    // The channel's handler: the request of `size` bytes in request->data, the reply written back.
    void Handle(DWORD size, PipeServRequest* request, time_t now);

    // Refreshes the block at most once a calendar second; announces a changed address or
    // routing flag to the peers.
    void Refresh(time_t now);
    PanStatusBlock Block() const;

private:
    void Fill(const OwnInfo& own);
    bool SetInternetFromBlock(const uint8_t* request, DWORD size);

    PeerTable& m_table;
    PanConnections& m_connections;
    OwnInfoSource m_own;
    RequestActions& m_actions;
    mutable std::mutex m_lock;  // the block
    PanStatusBlock m_block{};
    time_t m_lastRefresh = 0;
    uint32_t m_routing = 0;
    bool m_shutdownAsked = false;
};

}  // namespace pan
