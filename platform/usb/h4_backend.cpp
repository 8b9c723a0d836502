// The H4 bridge: a controller that speaks H4 on a Unix socket (btvirt -s, for one) presented as
// a Bluetooth USB adapter in operational mode without its isochronous interface. A class request
// to the device carries one command, the interrupt endpoint one event per transfer, the bulk
// endpoints one ACL packet per transfer. A command's control transfer completes before any event
// it causes is delivered; a packet larger than the transfer waiting for it fails that transfer
// (kOverflow) and is lost.
//
// A controller of this kind does not wait for its host: what it cannot write to the socket at once
// is lost (btvirt writes without blocking). The reader thread therefore only reads and queues;
// completions reach the bus from a thread of their own, so that a bus or stack slow to take them
// never leaves the controller's data unread in the socket.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"
#include "platform/usb/adapter_descriptors.h"
#include "platform/usb/backends.h"
#include "platform/usb/btsnoop.h"
#include "platform/usb/h4stream.h"
#include "platform/usb/socketlink.h"

namespace zeq::usb {
namespace {

TraceTag kH4BackendTag("usbh4");

constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kH4BackendTypeClass = 0x20;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kSetInterface = 0x0B;
constexpr size_t kCommandHeader = 3;  // opcode, parameter length

// The operational adapter's descriptors, cut to its first interface (events and ACL).
std::vector<uint8_t> BridgeConfiguration() {
    std::vector<uint8_t> config = usb::ConfigurationDescriptor(false);
    const size_t firstInterface = 9 + 9 + 3 * 7;
    config.resize(firstInterface);
    config[4] = 1;  // bNumInterfaces
    WriteLe16(&config[2], static_cast<uint16_t>(config.size()));
    return config;
}

class H4Backend final : public UsbBackend {
public:
    H4Backend(std::string path, const LinkWait& wait) : m_path(std::move(path)), m_wait(wait) {}
    ~H4Backend() override { Close(); }

    bool Open(UsbBackendPort* port, std::string* error) override;
    void Close() override;
    std::vector<uint8_t> DeviceDescriptor() const override { return usb::DeviceDescriptor(false); }
    std::vector<uint8_t> ConfigurationDescriptor() const override { return BridgeConfiguration(); }
    bool Answered() const override { return m_answered.load(); }

    void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) override;
    void In(uint32_t id, uint8_t endpoint, uint32_t maxLength) override;
    void Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) override;
    void IsoIn(uint32_t id, uint8_t, uint16_t, uint16_t) override { Answer(id, UsbStatus::kStall, {}); }
    void IsoOut(uint32_t id, uint8_t, uint16_t, uint16_t, std::span<const uint8_t>) override {
        Answer(id, UsbStatus::kStall, {});
    }
    void Cancel(uint32_t id) override;

private:
    struct Transfer {
        uint32_t id;
        uint32_t maxLength;
    };
    struct Completion {
        uint32_t id;
        UsbStatus status;
        std::vector<uint8_t> data;
        bool iso;
    };
    // An IN endpoint: transfers waiting for packets, packets waiting for transfers.
    struct InQueue {
        std::deque<Transfer> transfers;
        std::deque<std::vector<uint8_t>> packets;
    };

    void Standard(uint32_t id, const SetupPacket& setup);
    void Answer(uint32_t id, UsbStatus status, std::vector<uint8_t> data, bool iso = false);
    void Pump(InQueue& queue);  // m_lock held
    void Deliver(std::unique_lock<std::mutex>& hold);
    void DeliverLoop();
    void LinkLost(const char* why);
    void Received(std::span<const uint8_t> bytes);
    void Send(H4Type type, std::span<const uint8_t> packet);
    InQueue* QueueOf(uint8_t endpoint) {
        return endpoint == kEpEvents ? &m_events : endpoint == kEpAclIn ? &m_aclIn : nullptr;
    }

    const std::string m_path;
    const LinkWait m_wait;
    SocketLink m_link;
    std::atomic<bool> m_answered{false};  // bytes came from the controller
    UsbBackendPort* m_port = nullptr;
    H4Reader m_reader;  // the reader thread's
    bool m_lost = false;  // the reader thread's
    std::mutex m_lock;  // everything below
    InQueue m_events;
    InQueue m_aclIn;
    std::vector<uint8_t> m_aclOut;  // bulk-out bytes until a packet is complete
    std::deque<Completion> m_outbox;  // completions in the order they must reach the bus
    bool m_delivering = false;
    bool m_closed = false;
    bool m_linkLost = false;  // to be told to the port once what came before it is delivered
    std::condition_variable m_work;  // the outbox has work, the link is lost, or the bridge closes
    std::thread m_deliverer;  // hands what the reader queued to the bus
};

bool H4Backend::Open(UsbBackendPort* port, std::string* error) {
    m_port = port;
    if (!m_link.Connect(m_path, m_wait, error)) {
        *error += " (is the controller running?)";
        return false;
    }
    m_deliverer = std::thread(&H4Backend::DeliverLoop, this);
    m_link.StartReader([this](std::span<const uint8_t> bytes) { Received(bytes); },
                       [this] { LinkLost("the controller went away"); });
    return true;
}

void H4Backend::Close() {
    m_link.Close();
    {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_closed) {
            return;
        }
        m_closed = true;
        for (InQueue* queue : {&m_events, &m_aclIn}) {
            for (const Transfer& t : queue->transfers) {
                m_outbox.push_back({t.id, UsbStatus::kCancelled, {}, false});
            }
            queue->transfers.clear();
            queue->packets.clear();
        }
        Deliver(hold);
    }
    m_work.notify_all();
    if (m_deliverer.joinable()) {
        m_deliverer.join();
    }
}

void H4Backend::Answer(uint32_t id, UsbStatus status, std::vector<uint8_t> data, bool iso) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_outbox.push_back({id, status, std::move(data), iso});
    Deliver(hold);
}

// One thread at a time hands the outbox to the bus, in order, without the lock: the bus may
// submit again from inside a completion.
void H4Backend::Deliver(std::unique_lock<std::mutex>& hold) {
    if (m_delivering) {
        return;
    }
    m_delivering = true;
    while (!m_outbox.empty()) {
        Completion a = std::move(m_outbox.front());
        m_outbox.pop_front();
        hold.unlock();
        if (a.iso) {
            m_port->OnIsoComplete(a.id, a.status, {}, {});
        } else {
            m_port->OnComplete(a.id, a.status, a.data);
        }
        hold.lock();
    }
    m_delivering = false;
    m_work.notify_all();  // the delivering thread may have waited for this one
}

// The delivering thread: whatever the reader queued, then the loss of the link after it; it ends
// once the bridge is closed and everything is handed out.
void H4Backend::DeliverLoop() {
    std::unique_lock<std::mutex> hold(m_lock);
    bool lostTold = false;
    for (;;) {
        m_work.wait(hold, [&] {
            return !m_delivering && (!m_outbox.empty() || (m_linkLost && !lostTold) || m_closed);
        });
        Deliver(hold);
        if (m_linkLost && !lostTold) {
            lostTold = true;
            hold.unlock();
            m_port->OnRemoved(Removal::kLinkLost);
            hold.lock();
        }
        if (m_closed && m_outbox.empty()) {
            return;
        }
    }
}

void H4Backend::LinkLost(const char* why) {
    ZEQ_TRACE(kH4BackendTag, "%s: %s", m_path.c_str(), why);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_linkLost = true;
    }
    m_work.notify_all();
}

void H4Backend::Send(H4Type type, std::span<const uint8_t> packet) {
    std::vector<uint8_t> bytes;
    bytes.reserve(packet.size() + 1);
    bytes.push_back(static_cast<uint8_t>(type));
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    m_link.Write(bytes);  // a broken link ends in the reader, which removes the device
}

void H4Backend::Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) {
    if ((setup.requestType & kTypeMask) == kTypeStandard) {
        Standard(id, setup);
        return;
    }
    const bool command = (setup.requestType & kTypeMask) == kH4BackendTypeClass && !setup.IsIn() &&
                         data.size() >= kCommandHeader && data.size() == kCommandHeader + data[2];
    if (!command) {
        Answer(id, UsbStatus::kStall, {});
        return;
    }
    // Completed first, so that the bus has it before any event the command causes.
    Answer(id, UsbStatus::kSuccess, {});
    Send(H4Type::kCommand, data);
}

void H4Backend::Standard(uint32_t id, const SetupPacket& setup) {
    std::vector<uint8_t> answer;
    bool ok = true;
    if (setup.request == kGetDescriptor && setup.IsIn()) {
        const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
        answer = type == 1 ? DeviceDescriptor() : type == 2 ? ConfigurationDescriptor() : std::vector<uint8_t>{};
        ok = !answer.empty();
        answer.resize(std::min<size_t>(answer.size(), setup.length));
    } else if (setup.request == kSetConfiguration) {
        ok = setup.value <= 1;
    } else if (setup.request == kSetInterface) {
        ok = setup.index == 0 && setup.value == 0;
    } else {
        ok = false;
    }
    Answer(id, ok ? UsbStatus::kSuccess : UsbStatus::kStall, std::move(answer));
}

void H4Backend::In(uint32_t id, uint8_t endpoint, uint32_t maxLength) {
    std::unique_lock<std::mutex> hold(m_lock);
    InQueue* queue = QueueOf(endpoint);
    if (queue == nullptr || m_closed) {
        m_outbox.push_back({id, m_closed ? UsbStatus::kCancelled : UsbStatus::kStall, {}, false});
    } else {
        queue->transfers.push_back({id, maxLength});
        Pump(*queue);
    }
    Deliver(hold);
}

void H4Backend::Pump(InQueue& queue) {
    while (!queue.transfers.empty() && !queue.packets.empty()) {
        const Transfer t = queue.transfers.front();
        queue.transfers.pop_front();
        std::vector<uint8_t> packet = std::move(queue.packets.front());
        queue.packets.pop_front();
        if (packet.size() > t.maxLength) {
            ZEQ_TRACE(kH4BackendTag, "packet of %zu bytes for a transfer of %u: lost", packet.size(), t.maxLength);
            m_outbox.push_back({t.id, UsbStatus::kOverflow, {}, false});
        } else {
            m_outbox.push_back({t.id, UsbStatus::kSuccess, std::move(packet), false});
        }
    }
}

void H4Backend::Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) {
    if (endpoint != kEpAclOut) {
        Answer(id, UsbStatus::kStall, {});
        return;
    }
    std::vector<std::vector<uint8_t>> packets;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_aclOut.insert(m_aclOut.end(), data.begin(), data.end());
        while (m_aclOut.size() >= kH4AclHeader && m_aclOut.size() >= kH4AclHeader + ReadLe16(&m_aclOut[2])) {
            const auto end = m_aclOut.begin() + static_cast<ptrdiff_t>(kH4AclHeader + ReadLe16(&m_aclOut[2]));
            packets.emplace_back(m_aclOut.begin(), end);
            m_aclOut.erase(m_aclOut.begin(), end);
        }
    }
    for (const auto& packet : packets) {
        Send(H4Type::kAcl, packet);
    }
    Answer(id, UsbStatus::kSuccess, {});
}

void H4Backend::Cancel(uint32_t id) {
    std::unique_lock<std::mutex> hold(m_lock);
    for (InQueue* queue : {&m_events, &m_aclIn}) {
        for (auto it = queue->transfers.begin(); it != queue->transfers.end(); ++it) {
            if (it->id == id) {
                queue->transfers.erase(it);
                m_outbox.push_back({id, UsbStatus::kCancelled, {}, false});
                Deliver(hold);
                return;
            }
        }
    }
}

void H4Backend::Received(std::span<const uint8_t> bytes) {
    m_answered = true;
    m_reader.Feed(bytes);
    while (auto packet = m_reader.Next()) {
        std::unique_lock<std::mutex> hold(m_lock);
        InQueue* queue = packet->first == H4Type::kEvent ? &m_events : packet->first == H4Type::kAcl ? &m_aclIn : nullptr;
        if (queue == nullptr) {
            continue;  // SCO: the bridge has no isochronous pipes
        }
        queue->packets.push_back(std::move(packet->second));
        Pump(*queue);
        hold.unlock();
        m_work.notify_all();
    }
    if (m_reader.Broken() && !m_lost) {
        m_lost = true;  // nothing more can be read from a stream out of step: the device is lost
        LinkLost("not an H4 stream");
    }
}

}  // namespace

std::unique_ptr<UsbBackend> MakeH4Backend(const std::string& socketPath, const BackendSettings& settings) {
    return std::make_unique<H4Backend>(socketPath, settings.wait);
}

}  // namespace zeq::usb
