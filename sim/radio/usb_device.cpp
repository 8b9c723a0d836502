/*
 * Matches submitted IN transfers with queued packets, oldest first on both sides, and reports each
 * outcome through the host port; whatever lacks a partner waits.
 */
#include "sim/radio/usb_device.h"

#include <algorithm>

namespace zeq::radio {

void InEndpoint::Pump(UsbHostPort& port) {
    while (!m_transfers.empty() && !m_packets.empty()) {
        // Both heads leave their queues before the callback, which may submit again and so change
        // them.
        const Transfer t = m_transfers.front();
        m_transfers.pop_front();
        std::vector<uint8_t> packet = std::move(m_packets.front());
        m_packets.pop_front();
        // A packet larger than the transfer is babble: the transfer fails and the packet is lost.
        if (packet.size() > t.maxLength) {
            port.OnComplete(t.id, UsbStatus::kOverflow, {});
        } else {
            port.OnComplete(t.id, UsbStatus::kSuccess, packet);
        }
    }
}

bool InEndpoint::Cancel(uint32_t id) {
    const auto it = std::find_if(m_transfers.begin(), m_transfers.end(), [id](const Transfer& t) { return t.id == id; });
    if (it == m_transfers.end()) {
        return false;
    }
    m_transfers.erase(it);
    return true;
}

void InEndpoint::Flush(UsbHostPort* port, UsbStatus status) {
    std::deque<Transfer> transfers;
    // Swapped out first, so a transfer submitted from inside a callback joins the new queue and is
    // not completed here.
    transfers.swap(m_transfers);
    m_packets.clear();
    if (port != nullptr) {
        for (const Transfer& t : transfers) {
            port->OnComplete(t.id, status, {});
        }
    }
}

}  // namespace zeq::radio
