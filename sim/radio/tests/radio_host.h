#pragma once
// A USB host for tests of the simulated adapter, in process: it configures the adapter, keeps
// transfers posted on the event and ACL endpoints, sends commands and ACL data, carries SCO
// packets over the isochronous pipes, and writes every HCI packet both ways to a btsnoop
// capture (H4, datalink 1002) when asked.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/btsnoop.h"
#include "sim/radio/adapter.h"

namespace zeq::radio::test {

// The test host's capture, written by the bus's capture writer (mode 0600).
class BtsnoopWriter {
public:
    explicit BtsnoopWriter(const std::string& path) : m_capture(usb::BtsnoopCapture::Create(path, nullptr)) {}
    // packet: H4 type byte, then the HCI packet; received = from the controller.
    void Write(const std::vector<uint8_t>& packet, bool received);
    size_t Count() const { return m_count; }
    void Close() { m_capture.reset(); }

private:
    std::unique_ptr<usb::BtsnoopCapture> m_capture;
    size_t m_count = 0;
};

class RadioHost final : public UsbHostPort {
public:
    explicit RadioHost(Adapter& adapter, BtsnoopWriter* snoop = nullptr);
    ~RadioHost() override;

    // SET_CONFIGURATION 1 and transfers on 0x81 (and 0x82 when operational).
    void Configure();
    void Command(uint16_t opcode, const std::vector<uint8_t>& params);
    // One ACL packet; packet-boundary flag 2 starts an L2CAP frame, 1 continues it.
    void Acl(uint16_t handle, const std::vector<uint8_t>& data, uint8_t boundary = 2);
    // Next event (code, length, parameters) in arrival order, or nullopt.
    std::optional<std::vector<uint8_t>> NextEvent();
    // First event with that code, taken out of the queue.
    std::optional<std::vector<uint8_t>> TakeEvent(uint8_t code);
    // First Command Complete or Command Status of that opcode, taken out of the queue.
    std::optional<std::vector<uint8_t>> TakeCommandEvent(uint16_t opcode);
    std::optional<std::vector<uint8_t>> NextAcl();

    // SET_INTERFACE of the isochronous interface; the result goes to controlResults.
    void SetAlternate(uint8_t alternate);
    // The voice bytes as SCO packets of the alternate setting's size (three frames each) in one
    // isochronous-out transfer; a last short packet is padded with zeroes.
    void ScoOut(uint16_t handle, const std::vector<uint8_t>& voice);
    // An isochronous-in transfer of count frames; the SCO packets it completes are kept.
    void ScoIn(uint16_t count);
    // Next received SCO packet (handle, length, voice), or nullopt.
    std::optional<std::vector<uint8_t>> NextSco();
    std::vector<UsbStatus> isoResults;
    size_t PendingEvents() const { return m_events.size(); }
    void DropEvents() { m_events.clear(); }

    int removals = 0;
    int arrivals = 0;
    std::vector<std::pair<uint32_t, UsbStatus>> controlResults;

    void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) override;
    void OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                       std::span<const uint8_t> data) override;
    void OnRemoved() override { ++removals; }
    void OnArrival() override { ++arrivals; }

private:
    enum class Kind : uint8_t { kControl, kEvents, kAclIn, kAclOut, kIsoIn, kIsoOut };
    void Post(uint8_t endpoint);
    void Snoop(uint8_t h4Type, const std::vector<uint8_t>& packet, bool received);

    Adapter& m_adapter;
    BtsnoopWriter* m_snoop;
    uint32_t m_nextId = 1;
    std::map<uint32_t, Kind> m_pending;
    std::deque<std::vector<uint8_t>> m_events;
    std::deque<std::vector<uint8_t>> m_acl;
    uint8_t m_alternate = 0;
    std::vector<uint8_t> m_scoBytes;  // received SCO bytes not yet a whole packet
    std::deque<std::vector<uint8_t>> m_sco;
};

// Status of a Command Complete (byte 5) or Command Status (byte 2) event, and its opcode.
uint16_t EventOpcode(const std::vector<uint8_t>& event);
uint8_t EventStatus(const std::vector<uint8_t>& event);

}  // namespace zeq::radio::test
