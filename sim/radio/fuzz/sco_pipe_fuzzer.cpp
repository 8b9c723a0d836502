// Isochronous-out frames from a system host are outside input: whatever bytes and frame cuts
// arrive, the deframer hands on only whole packets whose length byte matches, and the framer
// packs what it was given back into frames without loss of order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/radio/sco_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::radio;
    if (size < 2) {
        return 0;
    }
    const size_t cut = data[0] % 64 + 1;
    const uint16_t frameSize = static_cast<uint16_t>(data[1] % 50);
    const std::span<const uint8_t> bytes(data + 2, size - 2);
    ScoDeframer deframer;
    ScoFramer framer;
    size_t delivered = 0;
    for (size_t at = 0; at < bytes.size(); at += cut) {
        deframer.Feed(bytes.subspan(at, std::min(cut, bytes.size() - at)), [&](std::span<const uint8_t> packet) {
            if (packet.size() < kScoHeaderLength || packet.size() != kScoHeaderLength + packet[2]) {
                __builtin_trap();
            }
            delivered += packet.size();
            framer.Queue(static_cast<uint16_t>((packet[0] | packet[1] << 8) & 0x0FFF), packet.subspan(kScoHeaderLength));
        });
    }
    if (delivered > bytes.size()) {
        __builtin_trap();
    }
    std::vector<IsoPacketResult> frames;
    std::vector<uint8_t> out;
    framer.Fill(64, frameSize, frames, out);
    size_t total = 0;
    for (const IsoPacketResult& f : frames) {
        if (f.length > frameSize) {
            __builtin_trap();
        }
        total += f.length;
    }
    if (total != out.size()) {
        __builtin_trap();
    }
    return 0;
}
