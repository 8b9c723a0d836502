#include "platform/usb/usbwire.h"

#include "platform/base/byteorder.h"

namespace zeq::usb {
namespace {

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : m_out(out) {}
    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v) {
        uint8_t b[2];
        WriteLe16(b, v);
        m_out.insert(m_out.end(), b, b + 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        WriteLe32(b, v);
        m_out.insert(m_out.end(), b, b + 4);
    }
    void Bytes(const std::vector<uint8_t>& v) { m_out.insert(m_out.end(), v.begin(), v.end()); }

private:
    std::vector<uint8_t>& m_out;
};

// Bounded cursor: every read checks what is left and latches a failure.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> in) : m_in(in) {}
    bool Ok() const { return m_ok; }
    size_t Left() const { return m_in.size() - m_pos; }
    uint8_t U8() { return Take(1) ? m_in[m_pos - 1] : 0; }
    uint16_t U16() { return Take(2) ? ReadLe16(&m_in[m_pos - 2]) : 0; }
    uint32_t U32() { return Take(4) ? ReadLe32(&m_in[m_pos - 4]) : 0; }
    std::vector<uint8_t> Bytes(size_t n) {
        if (!Take(n)) {
            return {};
        }
        return {m_in.begin() + static_cast<ptrdiff_t>(m_pos - n), m_in.begin() + static_cast<ptrdiff_t>(m_pos)};
    }
    std::vector<uint8_t> Rest() { return Bytes(Left()); }

private:
    bool Take(size_t n) {
        if (!m_ok || Left() < n) {
            m_ok = false;
            return false;
        }
        m_pos += n;
        return true;
    }
    std::span<const uint8_t> m_in;
    size_t m_pos = 0;
    bool m_ok = true;
};

bool ValidStatus(uint8_t s) { return s <= static_cast<uint8_t>(UsbStatus::kNoDevice); }

void EncodeBody(const WireMessage& m, Writer& w) {
    w.U8(static_cast<uint8_t>(m.type));
    switch (m.type) {
    case WireType::kAttach:
    case WireType::kRefused:
        w.Bytes(m.data);
        break;
    case WireType::kDetach:
    case WireType::kRemoved:
    case WireType::kCyclePort:
        break;
    case WireType::kArrival:
        w.U16(static_cast<uint16_t>(m.data.size()));
        w.Bytes(m.data);
        w.Bytes(m.config);
        break;
    case WireType::kControl:
        w.U32(m.id);
        w.U8(m.setup.requestType);
        w.U8(m.setup.request);
        w.U16(m.setup.value);
        w.U16(m.setup.index);
        w.U16(m.setup.length);
        w.Bytes(m.data);
        break;
    case WireType::kIn:
        w.U32(m.id);
        w.U8(m.endpoint);
        w.U32(m.maxLength);
        break;
    case WireType::kOut:
        w.U32(m.id);
        w.U8(m.endpoint);
        w.Bytes(m.data);
        break;
    case WireType::kIsoIn:
    case WireType::kIsoOut:
        w.U32(m.id);
        w.U8(m.endpoint);
        w.U16(m.packetCount);
        w.U16(m.packetSize);
        w.Bytes(m.data);
        break;
    case WireType::kCancel:
        w.U32(m.id);
        break;
    case WireType::kComplete:
        w.U32(m.id);
        w.U8(static_cast<uint8_t>(m.status));
        w.Bytes(m.data);
        break;
    case WireType::kIsoComplete:
        w.U32(m.id);
        w.U8(static_cast<uint8_t>(m.status));
        w.U16(static_cast<uint16_t>(m.iso.size()));
        for (const IsoPacketResult& p : m.iso) {
            w.U8(static_cast<uint8_t>(p.status));
            w.U16(p.length);
        }
        w.Bytes(m.data);
        break;
    }
}

bool DecodeIso(Cursor& c, WireMessage& m) {
    m.id = c.U32();
    m.endpoint = c.U8();
    m.packetCount = c.U16();
    m.packetSize = c.U16();
    if (!c.Ok() || m.packetCount == 0 || m.packetCount > kMaxIsoPackets) {
        return false;
    }
    const size_t total = size_t{m.packetCount} * m.packetSize;
    if (m.type == WireType::kIsoIn) {
        return c.Left() == 0;
    }
    if (c.Left() != total) {
        return false;
    }
    m.data = c.Rest();
    return true;
}

bool DecodeIsoComplete(Cursor& c, WireMessage& m) {
    m.id = c.U32();
    const uint8_t status = c.U8();
    const uint16_t count = c.U16();
    if (!c.Ok() || !ValidStatus(status) || count > kMaxIsoPackets) {
        return false;
    }
    m.status = static_cast<UsbStatus>(status);
    size_t total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t s = c.U8();
        const uint16_t len = c.U16();
        if (!c.Ok() || !ValidStatus(s)) {
            return false;
        }
        m.iso.push_back({static_cast<UsbStatus>(s), len});
        total += len;
    }
    if (c.Left() != total) {
        return false;
    }
    m.data = c.Rest();
    return true;
}

bool DecodeFields(Cursor& c, WireMessage& m) {
    switch (m.type) {
    case WireType::kAttach:
    case WireType::kRefused:
        m.data = c.Rest();
        return true;
    case WireType::kDetach:
    case WireType::kRemoved:
    case WireType::kCyclePort:
        return c.Left() == 0;
    case WireType::kArrival: {
        const uint16_t deviceLength = c.U16();
        m.data = c.Bytes(deviceLength);
        m.config = c.Rest();
        return c.Ok();
    }
    case WireType::kControl:
        m.id = c.U32();
        m.setup.requestType = c.U8();
        m.setup.request = c.U8();
        m.setup.value = c.U16();
        m.setup.index = c.U16();
        m.setup.length = c.U16();
        m.data = c.Rest();
        // An OUT request carries exactly its wLength bytes; an IN request carries none.
        return c.Ok() && m.data.size() == (m.setup.IsIn() ? 0u : m.setup.length);
    case WireType::kIn:
        m.id = c.U32();
        m.endpoint = c.U8();
        m.maxLength = c.U32();
        return c.Ok() && c.Left() == 0 && (m.endpoint & 0x80) != 0 && m.maxLength <= kMaxWireBody;
    case WireType::kOut:
        m.id = c.U32();
        m.endpoint = c.U8();
        m.data = c.Rest();
        return c.Ok() && (m.endpoint & 0x80) == 0;
    case WireType::kIsoIn:
    case WireType::kIsoOut:
        return DecodeIso(c, m);
    case WireType::kCancel:
        m.id = c.U32();
        return c.Ok() && c.Left() == 0;
    case WireType::kComplete: {
        m.id = c.U32();
        const uint8_t status = c.U8();
        m.data = c.Rest();
        m.status = static_cast<UsbStatus>(status);
        return c.Ok() && ValidStatus(status);
    }
    case WireType::kIsoComplete:
        return DecodeIsoComplete(c, m);
    }
    return false;
}

}  // namespace

void EncodeWireMessage(const WireMessage& m, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + 4);
    Writer w(out);
    EncodeBody(m, w);
    WriteLe32(&out[start], static_cast<uint32_t>(out.size() - start - 4));
}

std::optional<WireMessage> DecodeWireMessage(std::span<const uint8_t> body) {
    if (body.empty() || body.size() > kMaxWireBody || body[0] < 1 ||
        body[0] > static_cast<uint8_t>(WireType::kCyclePort)) {
        return std::nullopt;
    }
    WireMessage m;
    m.type = static_cast<WireType>(body[0]);
    Cursor c(body.subspan(1));
    if (!DecodeFields(c, m)) {
        return std::nullopt;
    }
    return m;
}

void WireFrameReader::Feed(std::span<const uint8_t> bytes) {
    // Consumed frames go before new bytes come, so a stream that always ends mid-frame does
    // not grow the buffer.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(m_offset));
    m_offset = 0;
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<uint8_t>> WireFrameReader::Next() {
    if (m_broken || m_buffer.size() - m_offset < 4) {
        return std::nullopt;
    }
    const uint32_t length = ReadLe32(&m_buffer[m_offset]);
    if (length == 0 || length > kMaxWireBody) {
        m_broken = true;
        return std::nullopt;
    }
    if (m_buffer.size() - m_offset - 4 < length) {
        return std::nullopt;
    }
    const auto first = m_buffer.begin() + static_cast<ptrdiff_t>(m_offset + 4);
    std::vector<uint8_t> body(first, first + length);
    m_offset += 4 + length;
    return body;
}

std::string WireText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace zeq::usb
