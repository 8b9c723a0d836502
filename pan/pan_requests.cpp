#include "pan/pan_requests.h"

#include "pan/pan_log.h"
#include "platform/base/byteorder.h"

namespace pan {
namespace {

constexpr uint8_t kBlockRequest = 1;
constexpr uint8_t kShutdown = '@';
constexpr uint8_t kAskPeers = 'A';
constexpr uint8_t kSetInternet = 'B';
constexpr uint8_t kResetInternet = 'C';
constexpr uint8_t kRefused = '?';
constexpr DWORD kSetInternetSize = 13;

void SetMacAddress(PanStatusEntry& e, const MacAddr& mac) { std::memcpy(e.address, mac.data(), 6); }

}  // namespace

void PanRequestServer::Refresh(time_t now) {
    if (m_actions.MainLoopStopped()) {
        return;
    }
    {
        std::lock_guard lock(m_lock);
        if (now <= m_lastRefresh) {
            return;
        }
        m_lastRefresh = now;
    }
    OwnInfo own = m_actions.RefreshOwn();
    if (!m_actions.ShuttingDown()) {
        const bool routingChanged = own.Routing != m_routing;
        const bool addressChanged = own.Ipv4 != m_connections.LastAnnounced();
        if (routingChanged) {
            PanTrace(LogInfo, "NOTIFY [ALL] [ROUTING CHANGED]");
        }
        if (addressChanged) {
            PanTrace(LogInfo, "NOTIFY [ALL] [ADDRESS CHANGED]");
        }
        if (routingChanged || addressChanged) {
            own = m_own(true);
            m_routing = own.Routing;
            m_connections.ProbeAll(own.Ipv4);
        }
    }
    Fill(own);
}

void PanRequestServer::Fill(const OwnInfo& own) {
    PanStatusBlock block{};
    block.state = 1;
    block.unused = 1;
    block.local.inUse = 1;
    SetMacAddress(block.local, own.Mac);
    SetValues(block.local, own);
    block.local.netmask = own.Mask;
    int n = 0;
    {
        std::lock_guard view(m_table.View());
        for (int i = 0; i < PeerTable::kSlots && n < 10; ++i) {
            const PanStatusEntry& d = m_table.Slot(i).Direct;
            if (d.inUse != 0) {
                block.remote[n] = d;
                SetMacAddress(block.remote[n++], MacOf(AddressOf(d)));
            }
        }
        for (int i = 0; i < PeerTable::kSlots && n < 10; ++i) {
            for (const PanStatusEntry& r : m_table.Slot(i).Learned) {
                const MacAddr mac = MacOf(AddressOf(r));
                if (n < 10 && r.inUse != 0 && mac != own.Mac) {
                    block.remote[n] = r;
                    SetMacAddress(block.remote[n++], mac);
                }
            }
        }
    }
    std::lock_guard lock(m_lock);
    m_block = block;
}

PanStatusBlock PanRequestServer::Block() const {
    std::lock_guard lock(m_lock);
    return m_block;
}

bool PanRequestServer::SetInternetFromBlock(const uint8_t* request, DWORD size) {
    if (size < kSetInternetSize) {
        return false;
    }
    const uint32_t gateway = zeq::ReadLe32(request + 1);
    if (gateway == 0) {
        return false;
    }
    // Only a peer of the block may become the gateway, and only with the DNS servers it told.
    PanStatusEntry peer{};
    bool found = false;
    {
        std::lock_guard lock(m_lock);
        for (const PanStatusEntry& r : m_block.remote) {
            if (!found && r.inUse != 0 && r.ipv4 == gateway) {
                peer = r;
                found = true;
            }
        }
    }
    if (!found) {
        errmsg("SetInternet refused: %u.%u.%u.%u is no peer's address", gateway >> 24, gateway >> 16 & 0xFF,
               gateway >> 8 & 0xFF, gateway & 0xFF);
        return false;
    }
    return m_actions.SetInternet(gateway, peer.connectValue[0], peer.connectValue[1]);
}

void PanRequestServer::Handle(DWORD size, PipeServRequest* request, time_t now) {
    if (size > kPipeDataSize) {
        size = kPipeDataSize;
    }
    const uint8_t code = size == 0 ? 0 : request->data[0];
    switch (code) {
    case kBlockRequest: {
        Refresh(now);
        const PanStatusBlock block = Block();
        std::memcpy(request->data, &block, sizeof block);
        request->replyLength = sizeof block;
        return;
    }
    case kShutdown:
        if (m_shutdownAsked) {
            request->data[0] = kShutdown;
            request->replyLength = 1;
            return;
        }
        m_shutdownAsked = true;
        m_actions.Shutdown();
        break;
    case kAskPeers:
        m_connections.RequestStatusAll();
        request->replyLength = 1;
        return;
    case kSetInternet:
        if (SetInternetFromBlock(request->data, size)) {
            request->replyLength = kSetInternetSize;  // the request, as it came
            return;
        }
        break;
    case kResetInternet:
        m_actions.ResetInternet();
        break;
    default:
        break;
    }
    request->data[0] = kRefused;
    request->replyLength = 1;
}

}  // namespace pan
