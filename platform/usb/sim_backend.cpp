// The simulated adapter's backend: the adapter wire (usbwire.h) to a running vradio.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/base/trace.h"
#include "platform/usb/backends.h"
#include "platform/usb/socketlink.h"

namespace zeq::usb {
namespace {

TraceTag kSimBackendTag("usbsim");

class SimBackend final : public UsbBackend {
public:
    SimBackend(std::string path, const std::string& options, const BackendSettings& settings)
        : m_path(std::move(path)), m_options(AttachOptions(options, settings.machine)), m_wait(settings.wait) {}
    // Joins the reader thread while m_port, m_reader and the descriptors still exist: they are
    // declared after m_link, so they would be gone before its own destructor could join.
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

    // The transfer calls write a request and return without its result. That comes later as a
    // frame carrying an id, which Received hands to the port on the reader's thread.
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
    bool CyclePort() override {
        Send(Message(WireType::kCyclePort, 0, 0, {}));
        return true;
    }

private:
    // The machine goes first: an option given with the adapter overrides it.
    static std::string AttachOptions(const std::string& options, const std::string& machine) {
        if (machine.empty()) {
            return options;
        }
        // With machine "7" and options "name=a" this is "machine=7,name=a"; with no options the
        // comma is left out too.
        return "machine=" + machine + (options.empty() ? "" : "," + options);
    }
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
    // A message goes out as one Write, because the link's lock covers a single Write: sent in two,
    // frames from different threads could mix.
    void Send(const WireMessage& m) {
        std::vector<uint8_t> frame;
        EncodeWireMessage(m, frame);
        m_link.Write(frame);  // a broken link ends in the reader, which removes the device
    }
    std::optional<WireMessage> ReadArrival(std::string* error);
    void Received(std::span<const uint8_t> bytes);
    // The adapter came back after it left (it restarted from flash): its new descriptors.
    void Arrived(const WireMessage& m) {
        {
            std::lock_guard<std::mutex> hold(m_descriptorLock);
            m_device = m.data;
            m_config = m.config;
        }
        // Called after the lock is released: the port may ask for the new descriptors from within
        // this callback, and m_descriptorLock is not recursive.
        m_port->OnArrival();
    }

    const std::string m_path;
    const std::string m_options;
    const LinkWait m_wait;
    SocketLink m_link;
    UsbBackendPort* m_port = nullptr;
    WireFrameReader m_reader;
    mutable std::mutex m_descriptorLock;  // a new arrival replaces them on the reader's thread
    std::vector<uint8_t> m_device;
    std::vector<uint8_t> m_config;
    bool m_broken = false;
};

// Connects, attaches and waits for the answer on the caller's thread, so that a refusal or a
// timeout can be returned in error. The reader thread starts only once the adapter has arrived.
bool SimBackend::Open(UsbBackendPort* port, std::string* error) {
    // Set before the reader starts, since its handlers use m_port without a check.
    m_port = port;
    if (!m_link.Connect(m_path, m_wait, error)) {
        *error += " (is vradio running? vradio --socket " + m_path + ")";
        return false;
    }
    Send(Message(WireType::kAttach, 0, 0, {reinterpret_cast<const uint8_t*>(m_options.data()), m_options.size()}));
    const std::optional<WireMessage> arrival = ReadArrival(error);
    if (!arrival) {
        m_link.Close();
        return false;
    }
    m_device = arrival->data;
    m_config = arrival->config;
    // Last, because two readers would take bytes from each other. From here on m_reader belongs to
    // the reader's thread, and ReadArrival must not run again.
    m_link.StartReader([this](std::span<const uint8_t> bytes) { Received(bytes); },
                       [this] { m_port->OnRemoved(Removal::kLinkLost); });
    return true;
}

// vradio answers an attach with the adapter's arrival, or with the reason it refuses it, before
// anything else.
std::optional<WireMessage> SimBackend::ReadArrival(std::string* error) {
    // Fixed once, so an answer that trickles in does not extend the wait. It is counted afresh
    // after Connect: with a limit of 5000 ms, connecting and answering may take 5 s each.
    const auto deadline = std::chrono::steady_clock::now() + m_wait.limit;
    const std::string notVradio = m_path + ": the answer is not a vradio's";
    uint8_t buffer[4096];
    for (;;) {
        // Frames already buffered come before the socket: a read may have brought a whole frame,
        // and waiting for more bytes would then run into the deadline. Part of a frame yields
        // nothing here, and the loop reads on.
        if (auto body = m_reader.Next()) {
            // A body that does not decode leaves m empty and is reported like a frame of a wrong
            // type; only kRefused carries a text of its own.
            const std::optional<WireMessage> m = DecodeWireMessage(*body);
            if (m && m->type == WireType::kArrival) {
                return m;
            }
            *error = m && m->type == WireType::kRefused ? "vradio refused the adapter: " + WireText(m->data) : notVradio;
            return std::nullopt;
        }
        // Asked after Next: a broken stream yields no frame, so without this test the loop would
        // go on reading until the deadline.
        if (m_reader.Broken()) {
            *error = notVradio;
            return std::nullopt;
        }
        size_t n = 0;
        switch (m_link.ReadUntil(deadline, m_wait.interruptFd, buffer, sizeof(buffer), &n)) {
        case SocketLink::ReadResult::kData:
            m_reader.Feed({buffer, n});
            continue;
        case SocketLink::ReadResult::kClosed:
            *error = m_path + ": the link closed without an answer; is it a vradio's socket?";
            break;
        case SocketLink::ReadResult::kTimedOut:
            *error = m_path + ": no answer within " + std::to_string(m_wait.limit.count()) +
                     " ms; is it a vradio's socket, and is that vradio working?";
            break;
        case SocketLink::ReadResult::kInterrupted:
            *error = "interrupted while waiting for the adapter on " + m_path;
            break;
        case SocketLink::ReadResult::kFailed:
            *error = m_path + ": the link failed before an answer";
            break;
        }
        return std::nullopt;
    }
}

// Runs on the link's reader thread, and so do the port's callbacks made from here. They must not
// call Close, which joins this very thread.
void SimBackend::Received(std::span<const uint8_t> bytes) {
    m_reader.Feed(bytes);
    // One read may hold several frames or end in the middle of one; the incomplete tail stays in
    // m_reader for the next call.
    while (auto body = m_reader.Next()) {
        const std::optional<WireMessage> m = DecodeWireMessage(*body);
        // Only the body is bad, the frame's bounds are known, so the stream is still in step and
        // the next frame can be read.
        if (!m) {
            ZEQ_TRACE(kSimBackendTag, "malformed frame of %zu bytes dropped", body->size());
            continue;
        }
        switch (m->type) {
            case WireType::kComplete:
                m_port->OnComplete(m->id, m->status, m->data);
                break;
            case WireType::kIsoComplete:
                m_port->OnIsoComplete(m->id, m->status, m->iso, m->data);
                break;
            // The adapter is gone but the link stays up and is read further, as a kArrival may
            // follow.
            case WireType::kRemoved:
                m_port->OnRemoved(Removal::kLeftBus);
                break;
            case WireType::kArrival:
                Arrived(*m);
                break;
            default:
                ZEQ_TRACE(kSimBackendTag, "frame type %u ignored", static_cast<unsigned>(m->type));
                break;
        }
    }
    // Tested after the loop, so that frames completed before the break are still delivered. Later
    // bytes call Received again; m_broken keeps this branch from reporting the loss a second time.
    if (m_reader.Broken() && !m_broken) {
        m_broken = true;  // nothing more can be read from a stream out of step: the device is lost
        m_port->OnRemoved(Removal::kLinkLost);
    }
}

}  // namespace

std::unique_ptr<UsbBackend> MakeSimBackend(const std::string& socketPath, const std::string& options,
                                           const BackendSettings& settings) {
    return std::make_unique<SimBackend>(socketPath, options, settings);
}

}  // namespace zeq::usb
