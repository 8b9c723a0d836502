#include "drivers/stack/cmtp/tests/cmtp_wire.h"

namespace zeq::stack::test::cmtp {

Bytes Encode(const std::vector<WireSegment>& segments) {
    Bytes out;
    for (const WireSegment& s : segments) {
        const size_t n = s.Data.size();
        const uint32_t lengthBytes = s.LengthBytes ? *s.LengthBytes : (n > 255 ? 2 : 1);
        const uint32_t sizeBits = lengthBytes == 0 ? 0 : lengthBytes == 1 ? 1 : 2;
        out.push_back(static_cast<uint8_t>(sizeBits << 6 | (s.Block & 15) << 2 | (s.Continuation & 3)));
        for (uint32_t i = 0; i < lengthBytes; ++i) {
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        }
        out.insert(out.end(), s.Data.begin(), s.Data.end());
    }
    return out;
}

Parsed Parse(const Bytes& payload) {
    Parsed parsed;
    size_t at = 0;
    while (at < payload.size()) {
        const uint8_t header = payload[at++];
        const uint32_t sizeBits = header >> 6;
        const size_t lengthBytes = sizeBits == 1 ? 1 : sizeBits == 2 ? 2 : 0;
        if (payload.size() - at < lengthBytes) {
            parsed.Error = "length field cut off";
            return parsed;
        }
        size_t n = 0;
        for (size_t i = 0; i < lengthBytes; ++i) {
            n |= size_t{payload[at + i]} << (8 * i);
        }
        at += lengthBytes;
        if (payload.size() - at < n) {
            parsed.Error = "segment runs past the payload";
            return parsed;
        }
        parsed.Segments.push_back({(header >> 2) & 15u, header & 3u,
                                   Bytes(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n)),
                                   static_cast<uint32_t>(lengthBytes)});
        at += n;
    }
    return parsed;
}

std::vector<Bytes> Reassembler::Feed(const Bytes& payload) {
    std::vector<Bytes> done;
    const Parsed parsed = Parse(payload);
    if (!parsed.Error.empty()) {
        ++m_malformed;
    }
    for (const WireSegment& s : parsed.Segments) {
        Bytes& block = m_blocks[s.Block];
        if (s.Continuation >= 2) {
            block.clear();
            m_started[s.Block] = false;
            continue;
        }
        block.insert(block.end(), s.Data.begin(), s.Data.end());
        m_started[s.Block] = true;
        if (s.Continuation == 0) {
            done.push_back(std::move(block));
            block.clear();
            m_started[s.Block] = false;
        }
    }
    return done;
}

size_t Reassembler::Open() const {
    size_t n = 0;
    for (bool started : m_started) {
        n += started ? 1 : 0;
    }
    return n;
}

Bytes Message(uint32_t length, uint8_t command, uint8_t subcommand, uint16_t number, uint8_t seed) {
    Bytes m(length);
    for (uint32_t i = 8; i < length; ++i) {
        m[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    }
    m[0] = static_cast<uint8_t>(length);
    m[1] = static_cast<uint8_t>(length >> 8);
    m[2] = 1;  // application 1
    m[3] = 0;
    m[4] = command;
    m[5] = subcommand;
    m[6] = static_cast<uint8_t>(number);
    m[7] = static_cast<uint8_t>(number >> 8);
    return m;
}

Bytes DataB3(uint8_t subcommand, uint32_t data, uint16_t number, uint8_t seed) {
    Bytes m = Message(22, 0x86, subcommand, number, seed);
    m[12] = m[13] = m[14] = m[15] = 0;  // the data field: no address on this wire
    m[16] = static_cast<uint8_t>(data);
    m[17] = static_cast<uint8_t>(data >> 8);
    for (uint32_t i = 0; i < data; ++i) {
        m.push_back(static_cast<uint8_t>(seed ^ (i * 31 + (i >> 8))));
    }
    return m;
}

}  // namespace zeq::stack::test::cmtp
