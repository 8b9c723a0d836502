// What a system host sends a simulated adapter is outside input: HCI commands (to the controller
// and, in loader mode, to the loader), ACL data on the bulk pipe and SCO data on the isochronous
// pipe, at any time. Two adapters share one air so that links, pairing and SCO can form; the
// first may be flash-less (the loader's commands). Each input is a list of records
//   op (1 byte), length (1 byte), that many bytes
// op & 7: 0 command to A, 1 command to B, 2 ACL from A, 3 ACL from B, 4 SCO from A (the
// length modulo 6 picks the alternate setting first), 5 isochronous-in on A,
// 6 time passes (length x 10 ms), 7 a transfer of A is cancelled.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "platform/base/clock.h"
#include "sim/radio/adapter.h"
#include "sim/radio/air.h"

namespace {

using namespace zeq::radio;

// A host that configures its adapter and keeps a transfer posted on each IN endpoint.
class Host final : public UsbHostPort {
public:
    void Plug(Adapter& adapter) {
        m_adapter = &adapter;
        adapter.Attach(this);
        adapter.Control(NextId(), SetupPacket{0x00, 9, 1, 0, 0}, {});
        Post(kEpEvents);
        Post(kEpAclIn);
    }
    uint32_t NextId() { return ++m_nextId; }
    uint32_t LastId() const { return m_nextId; }

    void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t>) override {
        const auto it = m_ins.find(id);
        if (it == m_ins.end()) {
            return;
        }
        const uint8_t endpoint = it->second;
        m_ins.erase(it);
        if (status == UsbStatus::kSuccess) {
            Post(endpoint);
        }
    }
    void OnIsoComplete(uint32_t, UsbStatus, std::span<const IsoPacketResult> packets,
                       std::span<const uint8_t> data) override {
        size_t total = 0;
        for (const IsoPacketResult& p : packets) {
            total += p.length;
        }
        if (total != data.size()) {
            __builtin_trap();
        }
    }
    void OnRemoved() override { m_ins.clear(); }
    void OnArrival() override {
        if (m_adapter != nullptr) {
            Plug(*m_adapter);
        }
    }

private:
    void Post(uint8_t endpoint) {
        const uint32_t id = NextId();
        m_ins[id] = endpoint;
        m_adapter->In(id, endpoint, 1024);
    }

    Adapter* m_adapter = nullptr;
    uint32_t m_nextId = 0;
    std::map<uint32_t, uint8_t> m_ins;
};

zeq::VirtualClock& Clock() {
    static zeq::ScopedVirtualClock clock;  // installed once, before anything is scheduled
    return *clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    zeq::VirtualClock& clock = Clock();
    Host hostA;
    Host hostB;  // outlive the air: adapters that go tell their peers' hosts
    {
        Air air;
        std::lock_guard guard(air.Lock());
        std::string error;
        const bool loader = (data[0] & 1) != 0;
        Adapter& a = air.CreateAdapter(*ParseAdapterOptions(loader ? "addr=00:00:00:00:0A:01,flash=empty,hci=2"
                                                                   : "addr=00:00:00:00:0A:01,hci=2",
                                                            &error));
        Adapter& b = air.CreateAdapter(*ParseAdapterOptions("addr=00:00:00:00:0B:02,hci=2", &error));
        hostA.Plug(a);
        hostB.Plug(b);
        std::span<const uint8_t> in(data + 1, size - 1);
        while (in.size() >= 2) {
            const uint8_t op = in[0] & 7;
            const size_t length = std::min<size_t>(in[1], in.size() - 2);
            const std::span<const uint8_t> bytes = in.subspan(2, length);
            in = in.subspan(2 + length);
            Adapter& to = op == 1 || op == 3 ? b : a;
            Host& host = op == 1 || op == 3 ? hostB : hostA;
            switch (op) {
            case 0:
            case 1:
                to.Control(host.NextId(), SetupPacket{0x20, 0, 0, 0, static_cast<uint16_t>(bytes.size())}, bytes);
                break;
            case 2:
            case 3:
                to.Out(host.NextId(), kEpAclOut, bytes);
                break;
            case 4:
                a.Control(hostA.NextId(), SetupPacket{0x01, 11, static_cast<uint16_t>(length % kIsoAlternates), 1, 0}, {});
                a.IsoOut(hostA.NextId(), kEpIsoOut, 3, static_cast<uint16_t>((bytes.size() + 2) / 3), bytes);
                break;
            case 5:
                a.IsoIn(hostA.NextId(), kEpIsoIn, static_cast<uint16_t>(1 + length % 16), 64);
                break;
            case 6:
                clock.AdvanceMs(static_cast<int64_t>(length) * 10);
                break;
            case 7:
                a.Cancel(hostA.LastId() - length % 4);
                break;
            }
        }
        clock.AdvanceMs(10000);
    }
    return 0;
}
