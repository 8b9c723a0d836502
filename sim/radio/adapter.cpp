#include "sim/radio/adapter.h"

#include <algorithm>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace zeq::radio {
namespace {

const TraceTag kAdapterTrace("vradio.usb");

constexpr uint8_t kRequestTypeClassDevice = 0x20;
constexpr double kRestartMs = 50;  // from the end of a flash update to leaving the bus

}  // namespace

Adapter::Adapter(Air& air, const AdapterOptions& options, const BdAddrBytes& address)
    : m_air(air), m_options(options), m_address(address), m_loaderMode(!options.flashValid), m_timers(air),
      m_loader(m_memory, Output(), [this] { m_timers.After(kRestartMs, [this] { Restart(false); }); }),
      m_controller(std::make_unique<Controller>(air, Output(), m_loader, options, address, m_loaderMode)) {}

Adapter::~Adapter() {
    m_timers.CancelAll();
    m_controller.reset();
}

void Adapter::Attach(UsbHostPort* port) { m_port = port; }

void Adapter::Detach() {
    DropTransfers(UsbStatus::kCancelled);
    m_port = nullptr;
    m_configuration = 0;
}

void Adapter::DropTransfers(UsbStatus status) {
    m_events.Flush(m_port, status);
    m_aclIn.Flush(m_port, status);
    m_aclOut.clear();
    std::map<uint32_t, IsoTransfer> iso;
    iso.swap(m_iso);
    if (m_port != nullptr) {
        for (const auto& [id, t] : iso) {
            m_port->OnIsoComplete(id, status, {}, {});
        }
    }
}

void Adapter::Restart(bool loaderMode) {
    ZEQ_TRACE(kAdapterTrace, "%s leaves the bus and restarts %s", FormatBdAddr(m_address).c_str(),
              loaderMode ? "in its loader" : "from flash");
    DropTransfers(UsbStatus::kNoDevice);
    if (m_port != nullptr) {
        m_port->OnRemoved();
    }
    m_controller.reset();
    m_loader.Restart();
    m_loaderMode = loaderMode;
    m_configuration = 0;
    m_isoAlternate = 0;
    m_scoOut.Restart();
    m_scoIn = ScoFramer();
    m_controller = std::make_unique<Controller>(m_air, Output(), m_loader, m_options, m_address, m_loaderMode);
    if (m_port != nullptr) {
        m_port->OnArrival();
    }
}

void Adapter::SendEvent(std::vector<uint8_t> event) {
    if (m_port == nullptr || m_configuration == 0) {
        return;  // nobody listens: the packet is lost
    }
    m_events.Queue(std::move(event));
    m_events.Pump(*m_port);
}

void Adapter::SendAcl(std::vector<uint8_t> packet) {
    if (m_port == nullptr || m_configuration == 0) {
        return;
    }
    m_aclIn.Queue(std::move(packet));
    m_aclIn.Pump(*m_port);
}

void Adapter::SendSco(uint16_t handle, std::span<const uint8_t> voice) {
    if (m_port == nullptr || m_configuration == 0) {
        return;
    }
    m_scoIn.Queue(handle, voice);
}

void Adapter::EndSco(uint16_t handle) { m_scoIn.Forget(handle); }

void Adapter::Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) {
    if (m_port == nullptr) {
        return;
    }
    if (setup.requestType != kRequestTypeClassDevice) {
        return StandardRequest(id, setup);
    }
    // One HCI command per class request; the transfer completes before the command runs.
    m_port->OnComplete(id, UsbStatus::kSuccess, {});
    m_controller->Command(data);
}

void Adapter::StandardRequest(uint32_t id, const SetupPacket& setup) {
    std::vector<uint8_t> answer;
    bool ok = true;
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    if (setup.requestType == 0x80 && setup.request == kGetDescriptor && (type == 1 || type == 2)) {
        answer = type == 1 ? DeviceDescriptorBytes() : ConfigurationDescriptorBytes();
    } else if (setup.requestType == 0x80 && setup.request == kGetConfiguration) {
        answer = {m_configuration};
    } else if (setup.requestType == 0x80 && setup.request == kGetStatus) {
        answer = {0, 0};
    } else if (setup.requestType == 0x00 && setup.request == kSetConfiguration && setup.value <= 1) {
        if (setup.value != m_configuration) {
            DropTransfers(UsbStatus::kCancelled);
        }
        m_configuration = static_cast<uint8_t>(setup.value);
        m_isoAlternate = 0;
    } else if (setup.requestType == 0x01 && setup.request == kSetInterface && m_configuration != 0 &&
               ((setup.index == 0 && setup.value == 0) ||
                (setup.index == 1 && !m_loaderMode && setup.value < kIsoAlternates))) {
        if (setup.index == 1) {
            m_isoAlternate = static_cast<uint8_t>(setup.value);
            m_scoOut.Restart();
            m_scoIn.Restart();
        }
    } else {
        ok = false;
    }
    if (answer.size() > setup.length) {
        answer.resize(setup.length);
    }
    m_port->OnComplete(id, ok ? UsbStatus::kSuccess : UsbStatus::kStall, answer);
}

bool Adapter::EndpointActive(uint8_t endpoint) const {
    if (m_configuration == 0) {
        return false;
    }
    switch (endpoint) {
    case kEpEvents:
        return true;
    case kEpAclIn:
    case kEpAclOut:
        return !m_loaderMode;
    case kEpIsoIn:
    case kEpIsoOut:
        return !m_loaderMode && m_isoAlternate != 0;
    default:
        return false;
    }
}

void Adapter::In(uint32_t id, uint8_t endpoint, uint32_t maxLength) {
    if (m_port == nullptr) {
        return;
    }
    if (!EndpointActive(endpoint) || (endpoint != kEpEvents && endpoint != kEpAclIn)) {
        return m_port->OnComplete(id, UsbStatus::kStall, {});
    }
    InEndpoint& ep = endpoint == kEpEvents ? m_events : m_aclIn;
    ep.Submit(id, maxLength);
    ep.Pump(*m_port);
}

void Adapter::Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) {
    if (m_port == nullptr) {
        return;
    }
    if (endpoint != kEpAclOut || !EndpointActive(endpoint)) {
        return m_port->OnComplete(id, UsbStatus::kStall, {});
    }
    m_port->OnComplete(id, UsbStatus::kSuccess, {});
    // Bulk is a byte stream: an ACL packet may span transfers (64-byte packets, then a short or
    // zero-length one); the header's length says where it ends.
    m_aclOut.insert(m_aclOut.end(), data.begin(), data.end());
    while (m_aclOut.size() >= 4) {
        const size_t total = 4u + ReadLe16(&m_aclOut[2]);
        if (total > 4u + m_options.aclLength) {
            ZEQ_TRACE(kAdapterTrace, "ACL packet of %zu bytes exceeds the buffer size: stream dropped", total);
            m_aclOut.clear();
            return;
        }
        if (m_aclOut.size() < total) {
            return;
        }
        const std::vector<uint8_t> packet(m_aclOut.begin(), m_aclOut.begin() + static_cast<ptrdiff_t>(total));
        m_aclOut.erase(m_aclOut.begin(), m_aclOut.begin() + static_cast<ptrdiff_t>(total));
        m_controller->AclFromHost(packet);
    }
}

// Isochronous transfers take one frame (1 ms) per packet. OUT frames carry SCO packets to the
// controller in the order they were submitted; IN frames are filled when the transfer ends,
// empty while no SCO packet is waiting.
void Adapter::SubmitIso(uint32_t id, uint8_t endpoint, bool in, uint16_t packetCount, uint16_t packetSize) {
    if (m_port == nullptr) {
        return;
    }
    if (endpoint != (in ? kEpIsoIn : kEpIsoOut) || !EndpointActive(endpoint)) {
        m_port->OnIsoComplete(id, UsbStatus::kStall, {}, {});
        return;
    }
    m_iso[id] = {in, packetCount, packetSize};
    m_timers.After(packetCount, [this, id] { CompleteIso(id); });
}

void Adapter::IsoIn(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize) {
    SubmitIso(id, endpoint, true, packetCount, packetSize);
}

void Adapter::IsoOut(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize,
                     std::span<const uint8_t> data) {
    SubmitIso(id, endpoint, false, packetCount, packetSize);
    if (m_iso.contains(id)) {
        m_scoOut.Feed(data.first(std::min<size_t>(data.size(), size_t{packetCount} * packetSize)),
                      [this](std::span<const uint8_t> packet) { m_controller->ScoFromHost(packet); });
    }
}

void Adapter::CompleteIso(uint32_t id) {
    const auto it = m_iso.find(id);
    if (it == m_iso.end() || m_port == nullptr) {
        return;
    }
    const IsoTransfer t = it->second;
    m_iso.erase(it);
    std::vector<IsoPacketResult> packets;
    std::vector<uint8_t> data;
    if (t.in) {
        const uint16_t frameSize = std::min(IsoFrameSize(m_isoAlternate), t.packetSize);
        m_scoIn.Fill(t.packetCount, frameSize, packets, data);
    } else {
        // OUT packets report no length: the host knows what it sent.
        packets.assign(t.packetCount, IsoPacketResult{UsbStatus::kSuccess, 0});
    }
    m_port->OnIsoComplete(id, UsbStatus::kSuccess, packets, data);
}

void Adapter::Cancel(uint32_t id) {
    if (m_port == nullptr) {
        return;
    }
    if (m_events.Cancel(id) || m_aclIn.Cancel(id)) {
        return m_port->OnComplete(id, UsbStatus::kCancelled, {});
    }
    if (m_iso.erase(id) != 0) {
        m_port->OnIsoComplete(id, UsbStatus::kCancelled, {}, {});
    }
}

}  // namespace zeq::radio
