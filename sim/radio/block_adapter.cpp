#include "sim/radio/block_adapter.h"

#include <algorithm>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace zeq::radio {
namespace {

const TraceTag kBlockAdapterTrace("vradio.blkusb");

constexpr uint8_t kTypeStandardIn = 0x80;
constexpr uint8_t kTypeStandardOut = 0x00;
constexpr uint8_t kTypeInterfaceOut = 0x01;
constexpr uint8_t kTypeVendorOut = 0x40;
constexpr uint16_t kLoaderRelease = 0x0100;
constexpr uint8_t kH4Command = 1;
constexpr uint8_t kH4Acl = 2;
constexpr uint8_t kH4Sco = 3;
constexpr uint8_t kH4Event = 4;

// The identity block, laid out as the maker's local information block: firmware and loader
// releases, the firmware file's byte count and check value, and the serial number text.
IdentityBlock Identity(const BlockFirmwareInfo& firmware, const BdAddrBytes& address) {
    IdentityBlock block{};
    WriteLe16(&block[0], firmware.release);
    WriteLe16(&block[2], kLoaderRelease);
    WriteLe32(&block[4], firmware.byteCount);
    WriteLe32(&block[8], firmware.checksum);
    const auto serial = SerialText(address);
    std::copy(serial.begin(), serial.end(), block.begin() + 12);
    return block;
}

}  // namespace

BlockAdapter::BlockAdapter(Air& air, const AdapterOptions& options, const BdAddrBytes& address)
    : m_air(air), m_options(options), m_address(address), m_loader(m_memory, Output(), [] {}),
      m_download(m_memory), m_link(*this) {}

BlockAdapter::~BlockAdapter() {
    m_hciFace.reset();
    m_controller.reset();  // its links end as lost for their peers
}

void BlockAdapter::Attach(UsbHostPort* port) {
    m_port = port;
    if (m_hciFace) {
        m_hciFace->Attach(port);
    }
}

void BlockAdapter::Detach() {
    if (m_hciFace) {
        m_hciFace->Detach();
    }
    DropReads(UsbStatus::kCancelled);
    m_port = nullptr;
    m_configuration = 0;
    m_link.Reset();
}

std::vector<uint8_t> BlockAdapter::DeviceDescriptorBytes() const {
    return m_hciFace ? m_hciFace->DeviceDescriptorBytes() : usb::BlockDeviceDescriptor();
}

std::vector<uint8_t> BlockAdapter::ConfigurationDescriptorBytes() const {
    return m_hciFace ? m_hciFace->ConfigurationDescriptorBytes() : usb::BlockConfigurationDescriptor(0);
}

Controller* BlockAdapter::RunningController() {
    return m_hciFace ? m_hciFace->RunningController() : m_controller.get();
}

std::string_view BlockAdapter::Mode() const {
    if (m_hciFace) {
        return m_hciFace->Mode();
    }
    return m_controller ? "block firmware" : "block loader";
}

// ---- Control pipe

void BlockAdapter::Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) {
    if (m_hciFace) {
        return m_hciFace->Control(id, setup, data);
    }
    if (m_port == nullptr) {
        return;
    }
    std::vector<uint8_t> answer;
    const bool ok = setup.requestType == kTypeVendorOut ? SwitchRequest(setup) : StandardRequest(setup, answer);
    if (answer.size() > setup.length) {
        answer.resize(setup.length);
    }
    m_port->OnComplete(id, ok ? UsbStatus::kSuccess : UsbStatus::kStall, answer);
}

bool BlockAdapter::StandardRequest(const SetupPacket& setup, std::vector<uint8_t>& answer) {
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.value);
    if (setup.requestType == kTypeStandardIn && setup.request == kGetDescriptor && type == 1) {
        answer = usb::BlockDeviceDescriptor();
    } else if (setup.requestType == kTypeStandardIn && setup.request == kGetDescriptor && type == 2) {
        answer = usb::BlockConfigurationDescriptor(index);
        return !answer.empty();
    } else if (setup.requestType == kTypeStandardIn && setup.request == kGetConfiguration) {
        answer = {m_configuration};
    } else if (setup.requestType == kTypeStandardIn && setup.request == kGetStatus) {
        answer = {0, 0};
    } else if (setup.requestType == kTypeStandardOut && setup.request == kSetConfiguration) {
        return SetConfiguration(setup.value);
    } else {
        return setup.requestType == kTypeInterfaceOut && setup.request == kSetInterface && m_configuration != 0 &&
               setup.index == 0 && setup.value == 0;
    }
    return true;
}

bool BlockAdapter::SetConfiguration(uint16_t value) {
    if (value > kBlockFirmwareConfiguration) {
        return false;
    }
    if (value == kBlockFirmwareConfiguration && !m_controller) {
        if (!m_download.Complete()) {
            ZEQ_TRACE(kBlockAdapterTrace, "%s: no complete firmware file: configuration 2 refused", FormatBdAddr(m_address).c_str());
            return false;
        }
        StartFirmware();
    }
    if (value == kBlockLoaderConfiguration) {
        StopFirmware();  // the host selects the loader after a loss of power: the RAM is gone
    }
    if (value != m_configuration) {
        DropReads(UsbStatus::kCancelled);
    }
    m_configuration = static_cast<uint8_t>(value);
    m_link.Reset();
    return true;
}

bool BlockAdapter::SwitchRequest(const SetupPacket& setup) {
    if (setup.request != kBlockSwitchRequest || setup.value != kBlockSwitchValue || setup.index != 0 ||
        setup.length != 0 || !m_download.Complete()) {
        return false;
    }
    ZEQ_TRACE(kBlockAdapterTrace, "%s: the firmware comes up as the HCI adapter at the next bus reset",
              FormatBdAddr(m_address).c_str());
    m_switchAsked = true;
    return true;
}

void BlockAdapter::StartFirmware() {
    const BlockFirmwareInfo& firmware = m_download.Info();
    ZEQ_TRACE(kBlockAdapterTrace, "%s: %s starts", FormatBdAddr(m_address).c_str(), firmware.versionText.c_str());
    m_controller = std::make_unique<Controller>(m_air, Output(), m_loader, m_options, m_address, false);
    m_link.Start(firmware.release, Identity(firmware, m_address));
}

void BlockAdapter::StopFirmware() {
    m_controller.reset();
    m_download.Clear();
    m_switchAsked = false;
}

// A bus reset: the adapter leaves and comes back, with the HCI adapter's face when that was
// asked for, else in its loader with its RAM empty.
void BlockAdapter::CyclePort() {
    if (m_hciFace) {
        return m_hciFace->CyclePort();
    }
    DropReads(UsbStatus::kNoDevice);
    if (m_port != nullptr) {
        m_port->OnRemoved();
    }
    m_configuration = 0;
    m_link.Reset();
    const bool switching = m_switchAsked;
    StopFirmware();
    if (switching) {
        AdapterOptions face = m_options;
        face.kind = AdapterKind::kUsb;
        m_hciFace = std::make_unique<Adapter>(m_air, face, m_address);
        m_hciFace->Attach(m_port);
    }
    ZEQ_TRACE(kBlockAdapterTrace, "%s: bus reset, back in %s mode", FormatBdAddr(m_address).c_str(), std::string(Mode()).c_str());
    if (m_port != nullptr) {
        m_port->OnArrival();
    }
}

// ---- Bulk pipes

void BlockAdapter::In(uint32_t id, uint8_t endpoint, uint32_t maxLength) {
    if (m_hciFace) {
        return m_hciFace->In(id, endpoint, maxLength);
    }
    if (m_port == nullptr) {
        return;
    }
    if (endpoint != usb::kEpBlockIn || m_configuration == 0) {
        return m_port->OnComplete(id, UsbStatus::kStall, {});
    }
    m_reads.push_back({id, maxLength});  // the loader sends nothing: its reads wait
    Pump();
}

void BlockAdapter::Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) {
    if (m_hciFace) {
        return m_hciFace->Out(id, endpoint, data);
    }
    if (m_port == nullptr) {
        return;
    }
    if (endpoint != usb::kEpBlockOut || m_configuration == 0) {
        return m_port->OnComplete(id, UsbStatus::kStall, {});
    }
    m_port->OnComplete(id, UsbStatus::kSuccess, {});
    if (m_configuration == kBlockLoaderConfiguration) {
        m_download.Write(data);
        return;
    }
    m_link.Out(data);
    Pump();
}

void BlockAdapter::IsoIn(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize) {
    if (m_hciFace) {
        return m_hciFace->IsoIn(id, endpoint, packetCount, packetSize);
    }
    if (m_port != nullptr) {
        m_port->OnIsoComplete(id, UsbStatus::kStall, {}, {});  // no isochronous endpoints
    }
}

void BlockAdapter::IsoOut(uint32_t id, uint8_t endpoint, uint16_t packetCount, uint16_t packetSize,
                          std::span<const uint8_t> data) {
    if (m_hciFace) {
        return m_hciFace->IsoOut(id, endpoint, packetCount, packetSize, data);
    }
    if (m_port != nullptr) {
        m_port->OnIsoComplete(id, UsbStatus::kStall, {}, {});
    }
}

void BlockAdapter::Cancel(uint32_t id) {
    if (m_hciFace) {
        return m_hciFace->Cancel(id);
    }
    const auto it = std::find_if(m_reads.begin(), m_reads.end(), [id](const Read& r) { return r.id == id; });
    if (it != m_reads.end() && m_port != nullptr) {
        m_reads.erase(it);
        m_port->OnComplete(id, UsbStatus::kCancelled, {});
    }
}

void BlockAdapter::DropReads(UsbStatus status) {
    std::deque<Read> reads;
    reads.swap(m_reads);
    if (m_port != nullptr) {
        for (const Read& r : reads) {
            m_port->OnComplete(r.id, status, {});
        }
    }
}

// Completes waiting reads with the blocks waiting for the host. The port may submit again
// from inside a completion.
void BlockAdapter::Pump() {
    while (m_port != nullptr && !m_reads.empty() && m_link.Waiting()) {
        const Read r = m_reads.front();
        m_reads.pop_front();
        const std::optional<std::vector<uint8_t>> transfer = m_link.NextTransfer(r.maxLength);
        if (transfer) {
            m_port->OnComplete(r.id, UsbStatus::kSuccess, *transfer);
        } else {
            m_port->OnComplete(r.id, UsbStatus::kOverflow, {});
        }
    }
}

// ---- HCI on channel 4

void BlockAdapter::ToHost(uint8_t type, std::span<const uint8_t> packet) {
    if (m_port == nullptr || m_configuration != kBlockFirmwareConfiguration) {
        return;  // nobody listens: the packet is lost
    }
    std::vector<uint8_t> message = {type};
    message.insert(message.end(), packet.begin(), packet.end());
    m_link.SendHci(message);
    Pump();
}

void BlockAdapter::SendEvent(std::vector<uint8_t> event) { ToHost(kH4Event, event); }

void BlockAdapter::SendAcl(std::vector<uint8_t> packet) { ToHost(kH4Acl, packet); }

void BlockAdapter::SendSco(uint16_t handle, std::span<const uint8_t> voice) {
    while (!voice.empty()) {
        const size_t n = std::min<size_t>(voice.size(), 255);
        std::vector<uint8_t> packet = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                                       static_cast<uint8_t>(n)};
        packet.insert(packet.end(), voice.begin(), voice.begin() + static_cast<ptrdiff_t>(n));
        ToHost(kH4Sco, packet);
        voice = voice.subspan(n);
    }
}

bool BlockAdapter::HciFromHost(std::span<const uint8_t> packet) {
    const std::span<const uint8_t> p = packet.subspan(1);
    switch (packet[0]) {
    case kH4Command:
        if (p.size() < 3 || p.size() != 3u + p[2]) {
            return false;
        }
        m_controller->Command(p);
        return true;
    case kH4Acl:
        if (p.size() < 4 || p.size() != 4u + ReadLe16(&p[2]) || ReadLe16(&p[2]) > m_options.aclLength) {
            return false;
        }
        m_controller->AclFromHost(p);
        return true;
    case kH4Sco:
        if (p.size() < 3 || p.size() != 3u + p[2]) {
            return false;
        }
        m_controller->ScoFromHost(p);
        return true;
    default:
        return false;
    }
}

}  // namespace zeq::radio
