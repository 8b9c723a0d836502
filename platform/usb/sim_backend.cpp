// The simulated adapter's backend: the adapter wire (usbwire.h) to a running vradio.
#include <memory>
#include <mutex>

#include "platform/base/trace.h"
#include "platform/usb/backends.h"
#include "platform/usb/socketlink.h"

namespace zeq::usb {
namespace {

TraceTag kTag("usbsim");

class SimBackend final : public UsbBackend {
public:
    SimBackend(std::string path, std::string options) : m_path(std::move(path)), m_options(std::move(options)) {}
    ~SimBackend() override { m_link.Close(); }

    bool Open(UsbBackendPort* port, std::string* error) override;
    void Close() override { m_link.Close(); }
    std::vector<uint8_t> DeviceDescriptor() const override {
        std::lock_guard<std::mutex> hold(m_descriptorLock);
        return m_device;
    }
    std::vector<uint8_t> ConfigurationDescriptor() const override {
        std::lock_guard<std::mutex> hold(m_descriptorLock);
        return m_config;
    }

    void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) override {
        WireMessage m = Message(WireType::kControl, id, 0, data);
        m.setup = setup;
        Send(m);
    }
    void In(uint32_t id, uint8_t endpoint, uint32_t maxLength) override {
        WireMessage m = Message(WireType::kIn, id, endpoint, {});
        m.maxLength = maxLength;
        Send(m);
    }
    void Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) override {
        Send(Message(WireType::kOut, id, endpoint, data));
    }
    void IsoIn(uint32_t id, uint8_t endpoint, uint16_t count, uint16_t size) override {
        Send(IsoMessage(WireType::kIsoIn, id, endpoint, count, size, {}));
    }
    void IsoOut(uint32_t id, uint8_t endpoint, uint16_t count, uint16_t size, std::span<const uint8_t> data) override {
        Send(IsoMessage(WireType::kIsoOut, id, endpoint, count, size, data));
    }
    void Cancel(uint32_t id) override { Send(Message(WireType::kCancel, id, 0, {})); }

private:
    static WireMessage Message(WireType type, uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) {
        WireMessage m;
        m.type = type;
        m.id = id;
        m.endpoint = endpoint;
        m.data.assign(data.begin(), data.end());
        return m;
    }
    static WireMessage IsoMessage(WireType type, uint32_t id, uint8_t endpoint, uint16_t count, uint16_t size,
                                  std::span<const uint8_t> data) {
        WireMessage m = Message(type, id, endpoint, data);
        m.packetCount = count;
        m.packetSize = size;
        return m;
    }
    void Send(const WireMessage& m) {
        std::vector<uint8_t> frame;
        EncodeWireMessage(m, frame);
        m_link.Write(frame);  // a broken link ends in the reader, which removes the device
    }
    std::optional<WireMessage> ReadArrival();
    void Received(std::span<const uint8_t> bytes);
    // The adapter came back after it left (it restarted from flash): its new descriptors.
    void Arrived(const WireMessage& m) {
        {
            std::lock_guard<std::mutex> hold(m_descriptorLock);
            m_device = m.data;
            m_config = m.config;
        }
        m_port->OnArrival();
    }

    const std::string m_path;
    const std::string m_options;
    SocketLink m_link;
    UsbBackendPort* m_port = nullptr;
    WireFrameReader m_reader;
    mutable std::mutex m_descriptorLock;  // a new arrival replaces them on the reader's thread
    std::vector<uint8_t> m_device;
    std::vector<uint8_t> m_config;
    bool m_broken = false;
};

bool SimBackend::Open(UsbBackendPort* port, std::string* error) {
    m_port = port;
    if (!m_link.Connect(m_path, error)) {
        return false;
    }
    Send(Message(WireType::kAttach, 0, 0, {reinterpret_cast<const uint8_t*>(m_options.data()), m_options.size()}));
    const std::optional<WireMessage> arrival = ReadArrival();
    if (!arrival) {
        *error = m_path + ": no arrival from the adapter";
        m_link.Close();
        return false;
    }
    m_device = arrival->data;
    m_config = arrival->config;
    m_link.StartReader([this](std::span<const uint8_t> bytes) { Received(bytes); },
                       [this] { m_port->OnRemoved(); });
    return true;
}

// vradio answers an attach with the adapter's arrival before anything else.
std::optional<WireMessage> SimBackend::ReadArrival() {
    uint8_t buffer[4096];
    for (;;) {
        if (auto body = m_reader.Next()) {
            auto m = DecodeWireMessage(*body);
            return m && m->type == WireType::kArrival ? m : std::nullopt;
        }
        const long n = m_link.ReadSome(buffer, sizeof(buffer));
        if (n <= 0 || m_reader.Broken()) {
            return std::nullopt;
        }
        m_reader.Feed({buffer, static_cast<size_t>(n)});
    }
}

void SimBackend::Received(std::span<const uint8_t> bytes) {
    m_reader.Feed(bytes);
    while (auto body = m_reader.Next()) {
        const std::optional<WireMessage> m = DecodeWireMessage(*body);
        if (!m) {
            ZEQ_TRACE(kTag, "malformed frame of %zu bytes dropped", body->size());
            continue;
        }
        switch (m->type) {
            case WireType::kComplete:
                m_port->OnComplete(m->id, m->status, m->data);
                break;
            case WireType::kIsoComplete:
                m_port->OnIsoComplete(m->id, m->status, m->iso, m->data);
                break;
            case WireType::kRemoved:
                m_port->OnRemoved();
                break;
            case WireType::kArrival:
                Arrived(*m);
                break;
            default:
                ZEQ_TRACE(kTag, "frame type %u ignored", static_cast<unsigned>(m->type));
                break;
        }
    }
    if (m_reader.Broken() && !m_broken) {
        m_broken = true;  // nothing more can be read from a stream out of step: the device is lost
        m_port->OnRemoved();
    }
}

}  // namespace

std::unique_ptr<UsbBackend> MakeSimBackend(const std::string& socketPath, const std::string& options) {
    return std::make_unique<SimBackend>(socketPath, options);
}

}  // namespace zeq::usb
