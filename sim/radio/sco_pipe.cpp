/*
 * Converts between SCO packets and the raw bytes of isochronous frames. ScoDeframer collects
 * arriving bytes until a packet is whole. In the other direction ScoFramer stores voice per
 * handle, and Fill cuts a new packet when none is under way and spreads it over frames. Both keep
 * a partial packet between calls until Restart drops it.
 */
#include "sim/radio/sco_pipe.h"

#include <algorithm>

#include "platform/base/byteorder.h"

namespace zeq::radio {
namespace {

// Voice held for a host that does not read its isochronous-in pipe: about a quarter second
// of the widest stream; the oldest bytes go first, so the newest audio survives.
constexpr size_t kMaxQueuedVoice = 4096;

}  // namespace

// With frames of 9 bytes and a length byte of 24, the first frame gives the header and 6 voice
// bytes, and the third completes the 27. A length byte of 0 completes the packet at its header.
// The buffer is cleared after deliver returns.
void ScoDeframer::Feed(std::span<const uint8_t> bytes, const Deliver& deliver) {
    while (!bytes.empty()) {
        // Take the header first, then exactly the bytes its length byte announces.
        const size_t want = m_buffer.size() < kScoHeaderLength ? kScoHeaderLength : kScoHeaderLength + m_buffer[2];
        const size_t take = std::min(want - m_buffer.size(), bytes.size());
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (m_buffer.size() >= kScoHeaderLength && m_buffer.size() == kScoHeaderLength + m_buffer[2]) {
            deliver(m_buffer);
            m_buffer.clear();
        }
    }
}

void ScoFramer::Queue(uint16_t handle, std::span<const uint8_t> voice) {
    auto it = std::find_if(m_streams.begin(), m_streams.end(), [handle](const Stream& s) { return s.handle == handle; });
    if (it == m_streams.end()) {
        m_streams.push_back({handle, {}});
        it = m_streams.end() - 1;
    }
    it->voice.insert(it->voice.end(), voice.begin(), voice.end());
    // With 4090 bytes held, 24 more make 4114 and the oldest 18 go.
    if (it->voice.size() > kMaxQueuedVoice) {
        it->voice.erase(it->voice.begin(), it->voice.end() - static_cast<ptrdiff_t>(kMaxQueuedVoice));
    }
}

void ScoFramer::Forget(uint16_t handle) {
    std::erase_if(m_streams, [handle](const Stream& s) { return s.handle == handle; });
    // Only a packet still under way needs dropping; the mask keeps the 12 handle bits.
    if (m_sent < m_packet.size() && (ReadLe16(m_packet.data()) & 0x0FFF) == handle) {
        Restart();
    }
}

void ScoFramer::Restart() {
    m_packet.clear();
    m_sent = 0;
}

// A stream without enough voice for a full packet is passed over and keeps its bytes. With 3
// streams, m_nextStream 1 and stream 1 short, stream 2 is sent and the next search starts at 0.
bool ScoFramer::StartPacket(size_t voiceLength) {
    for (size_t tried = 0; tried < m_streams.size(); ++tried) {
        Stream& s = m_streams[(m_nextStream + tried) % m_streams.size()];
        if (s.voice.size() < voiceLength) {
            continue;
        }
        m_nextStream = (m_nextStream + tried + 1) % m_streams.size();
        m_packet.resize(kScoHeaderLength);
        WriteLe16(m_packet.data(), s.handle);
        m_packet[2] = static_cast<uint8_t>(voiceLength);
        m_packet.insert(m_packet.end(), s.voice.begin(), s.voice.begin() + static_cast<ptrdiff_t>(voiceLength));
        s.voice.erase(s.voice.begin(), s.voice.begin() + static_cast<ptrdiff_t>(voiceLength));
        m_sent = 0;
        return true;
    }
    return false;
}

void ScoFramer::Fill(uint16_t count, uint16_t frameSize, std::vector<IsoPacketResult>& frames,
                     std::vector<uint8_t>& data) {
    const size_t packetSize = size_t{frameSize} * kScoFramesPerPacket;
    for (uint16_t i = 0; i < count; ++i) {
        // Frames of 9 bytes give 24 voice bytes per packet. The length byte holds at most 255, so
        // a frame size of 86 still works (258 - 3) and 87 starts nothing.
        const bool sending = m_sent < m_packet.size() ||
                             (packetSize > kScoHeaderLength && packetSize - kScoHeaderLength <= 255 &&
                              StartPacket(packetSize - kScoHeaderLength));
        const size_t n = sending ? std::min<size_t>(frameSize, m_packet.size() - m_sent) : 0;
        data.insert(data.end(), m_packet.begin() + static_cast<ptrdiff_t>(m_sent),
                    m_packet.begin() + static_cast<ptrdiff_t>(m_sent + n));
        m_sent += n;
        frames.push_back({UsbStatus::kSuccess, static_cast<uint16_t>(n)});
    }
}

}  // namespace zeq::radio
