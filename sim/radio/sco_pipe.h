#pragma once
// SCO data over the adapter's isochronous pipes (Bluetooth Core, USB transport): an HCI SCO
// packet (12-bit handle, length byte, voice bytes) travels in consecutive frames of the
// alternate setting's frame size, three frames per packet at the packet sizes hosts use
// (27, 51, 75, 99 or 147 bytes in frames of 9, 17, 25, 33 or 49). A packet may span two
// transfers.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "sim/radio/usb_device.h"

namespace zeq::radio {

inline constexpr size_t kScoHeaderLength = 3;
inline constexpr unsigned kScoFramesPerPacket = 3;

// Host to controller: the bytes of isochronous-out frames, back into whole SCO packets.
class ScoDeframer {
public:
    using Deliver = std::function<void(std::span<const uint8_t> packet)>;
    // Frame bytes in their order on the pipe; every packet completed by them (header included)
    // goes to deliver.
    void Feed(std::span<const uint8_t> bytes, const Deliver& deliver);
    // The pipe restarted: a partial packet is dropped.
    void Restart() { m_buffer.clear(); }

private:
    std::vector<uint8_t> m_buffer;  // at most one packet's bytes
};

// Controller to host: the voice bytes each SCO link received, cut into packets of the size the
// alternate setting gives and spread over isochronous-in frames.
class ScoFramer {
public:
    void Queue(uint16_t handle, std::span<const uint8_t> voice);
    void Forget(uint16_t handle);
    // The pipe restarted: the packet being sent is dropped; queued voice stays.
    void Restart();
    // Fills count frames of frameSize bytes. A frame that carries no packet bytes is empty
    // (length 0); data receives the frames' bytes back to back.
    void Fill(uint16_t count, uint16_t frameSize, std::vector<IsoPacketResult>& frames, std::vector<uint8_t>& data);

private:
    struct Stream {
        uint16_t handle = 0;
        std::deque<uint8_t> voice;
    };
    bool StartPacket(size_t voiceLength);

    std::vector<Stream> m_streams;
    size_t m_nextStream = 0;      // the streams take turns, one packet each
    std::vector<uint8_t> m_packet;  // the packet being sent
    size_t m_sent = 0;              // of its bytes
};

}  // namespace zeq::radio
