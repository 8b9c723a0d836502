#include "sim/radio/tests/radio_host.h"

#include <algorithm>

#include "platform/base/byteorder.h"

namespace zeq::radio::test {
namespace {

std::optional<std::vector<uint8_t>> PopFront(std::deque<std::vector<uint8_t>>& queue) {
    if (queue.empty()) {
        return std::nullopt;
    }
    std::vector<uint8_t> front = std::move(queue.front());
    queue.pop_front();
    return front;
}

}  // namespace

void BtsnoopWriter::Write(const std::vector<uint8_t>& packet, bool received) {
    if (m_capture == nullptr || packet.empty()) {
        return;
    }
    m_capture->Write(static_cast<usb::H4Type>(packet[0]), std::span(packet).subspan(1), received);
    ++m_count;
}

RadioHost::RadioHost(Adapter& adapter, BtsnoopWriter* snoop) : m_adapter(adapter), m_snoop(snoop) {
    m_adapter.Attach(this);
}

RadioHost::~RadioHost() { m_adapter.Detach(); }

void RadioHost::Configure() {
    const uint32_t id = m_nextId++;
    m_pending[id] = Kind::kControl;
    m_adapter.Control(id, SetupPacket{0x00, 9, 1, 0, 0}, {});
    Post(kEpEvents);
    if (!m_adapter.LoaderMode()) {
        Post(kEpAclIn);
    }
}

void RadioHost::Post(uint8_t endpoint) {
    const uint32_t id = m_nextId++;
    m_pending[id] = endpoint == kEpEvents ? Kind::kEvents : Kind::kAclIn;
    m_adapter.In(id, endpoint, 8192);
}

void RadioHost::Snoop(uint8_t h4Type, const std::vector<uint8_t>& packet, bool received) {
    if (m_snoop != nullptr) {
        std::vector<uint8_t> h4 = {h4Type};
        h4.insert(h4.end(), packet.begin(), packet.end());
        m_snoop->Write(h4, received);
    }
}

void RadioHost::Command(uint16_t opcode, const std::vector<uint8_t>& params) {
    std::vector<uint8_t> packet = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                                   static_cast<uint8_t>(params.size())};
    packet.insert(packet.end(), params.begin(), params.end());
    Snoop(1, packet, false);
    const uint32_t id = m_nextId++;
    m_pending[id] = Kind::kControl;
    m_adapter.Control(id, SetupPacket{0x20, 0, 0, 0, static_cast<uint16_t>(packet.size())}, packet);
}

void RadioHost::Acl(uint16_t handle, const std::vector<uint8_t>& data, uint8_t boundary) {
    std::vector<uint8_t> packet(4);
    WriteLe16(&packet[0], static_cast<uint16_t>(handle | (boundary & 3) << 12));
    WriteLe16(&packet[2], static_cast<uint16_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    Snoop(2, packet, false);
    const uint32_t id = m_nextId++;
    m_pending[id] = Kind::kAclOut;
    m_adapter.Out(id, kEpAclOut, packet);
}

void RadioHost::OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) {
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        return;
    }
    const Kind kind = it->second;
    m_pending.erase(it);
    if (kind == Kind::kControl) {
        controlResults.emplace_back(id, status);
        return;
    }
    if (kind == Kind::kAclOut || status != UsbStatus::kSuccess) {
        return;
    }
    std::vector<uint8_t> packet(data.begin(), data.end());
    Snoop(kind == Kind::kEvents ? 4 : 2, packet, true);
    (kind == Kind::kEvents ? m_events : m_acl).push_back(std::move(packet));
    Post(kind == Kind::kEvents ? kEpEvents : kEpAclIn);
}

std::optional<std::vector<uint8_t>> RadioHost::NextEvent() {
    return PopFront(m_events);
}

std::optional<std::vector<uint8_t>> RadioHost::TakeEvent(uint8_t code) {
    const auto it = std::find_if(m_events.begin(), m_events.end(), [code](const auto& e) { return e[0] == code; });
    if (it == m_events.end()) {
        return std::nullopt;
    }
    std::vector<uint8_t> e = std::move(*it);
    m_events.erase(it);
    return e;
}

std::optional<std::vector<uint8_t>> RadioHost::TakeCommandEvent(uint16_t opcode) {
    const auto it = std::find_if(m_events.begin(), m_events.end(), [opcode](const auto& e) {
        return (e[0] == 0x0E || e[0] == 0x0F) && EventOpcode(e) == opcode;
    });
    if (it == m_events.end()) {
        return std::nullopt;
    }
    std::vector<uint8_t> e = std::move(*it);
    m_events.erase(it);
    return e;
}

void RadioHost::SetAlternate(uint8_t alternate) {
    const uint32_t id = m_nextId++;
    m_pending[id] = Kind::kControl;
    m_alternate = alternate;
    m_adapter.Control(id, SetupPacket{0x01, 11, alternate, 1, 0}, {});
}

void RadioHost::ScoOut(uint16_t handle, const std::vector<uint8_t>& voice) {
    const uint16_t frameSize = IsoFrameSize(m_alternate);
    const size_t voicePerPacket = size_t{frameSize} * 3 - 3;
    std::vector<uint8_t> frames;
    for (size_t at = 0; at < voice.size(); at += voicePerPacket) {
        std::vector<uint8_t> packet = {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                                       static_cast<uint8_t>(voicePerPacket)};
        const size_t n = std::min(voicePerPacket, voice.size() - at);
        packet.insert(packet.end(), voice.begin() + static_cast<ptrdiff_t>(at),
                      voice.begin() + static_cast<ptrdiff_t>(at + n));
        packet.resize(3 + voicePerPacket, 0);
        Snoop(3, packet, false);
        frames.insert(frames.end(), packet.begin(), packet.end());
    }
    const uint32_t id = m_nextId++;
    m_pending[id] = Kind::kIsoOut;
    m_adapter.IsoOut(id, kEpIsoOut, static_cast<uint16_t>(frames.size() / frameSize), frameSize, frames);
}

void RadioHost::ScoIn(uint16_t count) {
    const uint32_t id = m_nextId++;
    m_pending[id] = Kind::kIsoIn;
    m_adapter.IsoIn(id, kEpIsoIn, count, IsoFrameSize(m_alternate));
}

void RadioHost::OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                              std::span<const uint8_t> data) {
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        return;
    }
    const Kind kind = it->second;
    m_pending.erase(it);
    isoResults.push_back(status);
    if (kind != Kind::kIsoIn) {
        return;
    }
    // The frames' bytes lie back to back; empty frames carry nothing.
    size_t at = 0;
    for (const IsoPacketResult& frame : packets) {
        if (frame.status == UsbStatus::kSuccess) {
            m_scoBytes.insert(m_scoBytes.end(), data.begin() + static_cast<ptrdiff_t>(at),
                              data.begin() + static_cast<ptrdiff_t>(at + frame.length));
        }
        at += frame.length;
    }
    while (m_scoBytes.size() >= 3 && m_scoBytes.size() >= 3u + m_scoBytes[2]) {
        std::vector<uint8_t> packet(m_scoBytes.begin(), m_scoBytes.begin() + 3 + m_scoBytes[2]);
        m_scoBytes.erase(m_scoBytes.begin(), m_scoBytes.begin() + 3 + m_scoBytes[2]);
        Snoop(3, packet, true);
        m_sco.push_back(std::move(packet));
    }
}

std::optional<std::vector<uint8_t>> RadioHost::NextSco() {
    return PopFront(m_sco);
}

std::optional<std::vector<uint8_t>> RadioHost::NextAcl() {
    return PopFront(m_acl);
}

uint16_t EventOpcode(const std::vector<uint8_t>& e) {
    return e[0] == 0x0E ? ReadLe16(&e[3]) : e[0] == 0x0F ? ReadLe16(&e[4]) : 0;
}

uint8_t EventStatus(const std::vector<uint8_t>& e) { return e[0] == 0x0E ? e[5] : e[2]; }

}  // namespace zeq::radio::test
