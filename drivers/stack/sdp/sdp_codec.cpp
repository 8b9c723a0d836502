#include "drivers/stack/sdp/sdp_codec.h"

#include <cstring>

#include "drivers/stack/rtos/rtos.h"
#include "platform/base/byteorder.h"

using zeq::ReadBe16;
using zeq::ReadBe32;
using zeq::WriteBe16;
using zeq::WriteBe32;

namespace {

// Sequences nest at most this deep in what the stack parses; deeper input is refused rather
// than recursed into.
constexpr uint32_t kMaxDepth = 16;

bool ParseChain(SdpCursor cursor, SdpDataElement** chain, uint32_t depth);

SdpDataElement* ParseElement(uint8_t header, const uint8_t* value, uint32_t length, uint32_t depth) {
    if (Sdp_IsContainer(header)) {
        SdpDataElement* children = nullptr;
        if (!ParseChain(SdpCursor(value, length), &children, depth + 1)) {
            return nullptr;
        }
        SdpDataElement* e = Sdp_NewElement(header, 0, children);
        if (e != nullptr) {
            e->Header = header;
        }
        return e;
    }
    const uint8_t type = Sdp_Type(header);
    uint8_t host[4];
    const void* bytes = value;
    if ((type == SDP_TYPE_UINT || type == SDP_TYPE_INT || type == SDP_TYPE_UUID) && length == 2) {
        const uint16_t v = ReadBe16(value);
        std::memcpy(host, &v, 2);
        bytes = host;
    } else if ((type == SDP_TYPE_UINT || type == SDP_TYPE_INT || type == SDP_TYPE_UUID) && length == 4) {
        const uint32_t v = ReadBe32(value);
        std::memcpy(host, &v, 4);
        bytes = host;
    }
    SdpDataElement* e = Sdp_NewElement(header, length, bytes);
    if (e != nullptr) {
        e->Header = header;
    }
    return e;
}

bool ParseChain(SdpCursor cursor, SdpDataElement** chain, uint32_t depth) {
    *chain = nullptr;
    if (depth > kMaxDepth) {
        return false;
    }
    SdpDataElement** end = chain;
    bool parsed = true;
    while (parsed && cursor.Left() != 0) {
        uint8_t header = 0;
        uint32_t length = 0;
        parsed = Sdp_ReadElementHeader(cursor, &header, &length);
        if (parsed) {
            *end = ParseElement(header, cursor.Take(length), length, depth);
            parsed = *end != nullptr;
        }
        if (parsed) {
            end = &(*end)->Next;
        }
    }
    if (!parsed) {
        Sdp_FreeChain(*chain);
        *chain = nullptr;
        return false;
    }
    return true;
}

}  // namespace

bool SdpCursor::U8(uint8_t* v) {
    const uint8_t* p = Take(1);
    if (p != nullptr) {
        *v = *p;
    }
    return p != nullptr;
}

bool SdpCursor::U16(uint16_t* v) {
    const uint8_t* p = Take(2);
    if (p != nullptr) {
        *v = ReadBe16(p);
    }
    return p != nullptr;
}

bool SdpCursor::U32(uint32_t* v) {
    const uint8_t* p = Take(4);
    if (p != nullptr) {
        *v = ReadBe32(p);
    }
    return p != nullptr;
}

const uint8_t* SdpCursor::Take(uint32_t n) {
    if (n > m_left) {
        return nullptr;
    }
    const uint8_t* p = m_data;
    m_data += n;
    m_left -= n;
    return p;
}

bool Sdp_ReadElementHeader(SdpCursor& cursor, uint8_t* header, uint32_t* length) {
    SdpCursor c = cursor;
    if (!c.U8(header)) {
        return false;
    }
    const uint8_t type = Sdp_Type(*header);
    const uint8_t index = Sdp_SizeIndex(*header);
    const bool variable = type == SDP_TYPE_TEXT || type == SDP_TYPE_URL || Sdp_IsContainer(*header);
    if (type > SDP_TYPE_URL || variable != (index >= 5)) {
        return false;
    }
    if (type == SDP_TYPE_NIL) {
        *length = 0;
        if (index != 0) {
            return false;
        }
    } else if (!variable) {
        static constexpr uint32_t kSizes[] = {1, 2, 4, 8, 16};
        *length = kSizes[index];
        const bool valid = type == SDP_TYPE_UUID ? index == 1 || index == 2 || index == 4
                           : type == SDP_TYPE_BOOL ? index == 0
                                                   : true;
        if (!valid) {
            return false;
        }
    } else {
        uint8_t l8 = 0;
        uint16_t l16 = 0;
        const bool read = index == 5 ? c.U8(&l8) : index == 6 ? c.U16(&l16) : c.U32(length);
        if (!read) {
            return false;
        }
        *length = index == 5 ? l8 : index == 6 ? l16 : *length;
    }
    if (*length > c.Left()) {
        return false;
    }
    cursor = c;
    return true;
}

SdpUuid Sdp_WireUuid(const uint8_t* value, uint32_t length) {
    SdpUuid uuid{};
    uuid.Size = length;
    if (length == 2) {
        uuid.Short = ReadBe16(value);
    } else if (length == 4) {
        uuid.Short = ReadBe32(value);
    } else if (length == 16) {
        std::memcpy(uuid.Long, value, 16);
    }
    return uuid;
}

bool Sdp_ParseChain(const uint8_t* data, uint32_t length, SdpDataElement** chain) {
    return ParseChain(SdpCursor(data, length), chain, 0);
}

uint32_t Sdp_SequenceLength(uint32_t contentLength) { return contentLength + (contentLength <= 0xFF ? 2 : 3); }

bool SdpWriter::Room(uint32_t n) {
    if (m_failed || n > m_size - m_length) {
        m_failed = true;
        return false;
    }
    return true;
}

void SdpWriter::U8(uint8_t v) {
    if (Room(1)) {
        m_buffer[m_length++] = v;
    }
}

void SdpWriter::U16(uint16_t v) {
    if (Room(2)) {
        WriteBe16(m_buffer + m_length, v);
        m_length += 2;
    }
}

void SdpWriter::U32(uint32_t v) {
    if (Room(4)) {
        WriteBe32(m_buffer + m_length, v);
        m_length += 4;
    }
}

void SdpWriter::Bytes(const void* data, uint32_t n) {
    if (n != 0 && Room(n)) {
        std::memcpy(m_buffer + m_length, data, n);
        m_length += n;
    }
}

void SdpWriter::SequenceHeader(uint32_t contentLength) {
    if (contentLength <= 0xFF) {
        U8(SDP_SEQ8);
        U8(static_cast<uint8_t>(contentLength));
    } else {
        U8(SDP_SEQ16);
        U16(static_cast<uint16_t>(contentLength));
    }
}

void SdpWriter::Chain(const SdpDataElement* chain) {
    for (const SdpDataElement* e = chain; e != nullptr && !m_failed; e = e->Next) {
        U8(e->Header);
        switch (Sdp_SizeIndex(e->Header)) {
            case 5: U8(static_cast<uint8_t>(e->Length)); break;
            case 6: U16(static_cast<uint16_t>(e->Length)); break;
            case 7: U32(e->Length); break;
            default: break;
        }
        const uint8_t type = Sdp_Type(e->Header);
        if (Sdp_IsContainer(e->Header)) {
            Chain(static_cast<const SdpDataElement*>(e->Value));
        } else if ((type == SDP_TYPE_UINT || type == SDP_TYPE_INT || type == SDP_TYPE_UUID) && e->Length == 2) {
            uint16_t v;
            std::memcpy(&v, e->Value, 2);
            U16(v);
        } else if ((type == SDP_TYPE_UINT || type == SDP_TYPE_INT || type == SDP_TYPE_UUID) && e->Length == 4) {
            uint32_t v;
            std::memcpy(&v, e->Value, 4);
            U32(v);
        } else {
            Bytes(e->Value, e->Length);  // 8- and 16-byte numbers and 128-bit UUIDs as stored
        }
    }
}
