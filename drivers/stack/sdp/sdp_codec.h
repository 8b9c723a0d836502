#pragma once
// Data elements on the wire (Bluetooth Core, SDP: big-endian, header byte with type and size
// index): a bounded cursor over received bytes, the reading of one element header, the parsing
// of received elements into chains, and a bounded writer of chains.
#include <cstdint>

#include "drivers/stack/sdp/sdp_database.h"

// Reads big-endian fields from a PDU; every read fails, and reads nothing, past the end.
class SdpCursor {
public:
    SdpCursor(const uint8_t* data, uint32_t length) : m_data(data), m_left(length) {}
    bool U8(uint8_t* v);
    bool U16(uint16_t* v);
    bool U32(uint32_t* v);
    // The next n bytes, or null (nothing is taken) when fewer are left.
    const uint8_t* Take(uint32_t n);
    uint32_t Left() const { return m_left; }
    const uint8_t* Position() const { return m_data; }

private:
    const uint8_t* m_data;
    uint32_t m_left;
};

// One element's header: the header byte and the value length, which lies inside the cursor's
// bytes. False for a header that is cut short, a value that runs past the end, a fixed-size type
// with a length size index or a variable one without, or a type above 8 (URL).
bool Sdp_ReadElementHeader(SdpCursor& cursor, uint8_t* header, uint32_t* length);
// A UUID element's value (2, 4 or 16 bytes) as an SdpUuid.
SdpUuid Sdp_WireUuid(const uint8_t* value, uint32_t length);
// Parses every element of the bytes into a chain (numbers and short UUIDs into host order);
// false and no chain when any element is malformed or nests too deep.
bool Sdp_ParseChain(const uint8_t* data, uint32_t length, SdpDataElement** chain);

// Writes into a buffer of fixed size; once something did not fit, nothing more is written and
// Failed() holds.
class SdpWriter {
public:
    SdpWriter(uint8_t* buffer, uint32_t size) : m_buffer(buffer), m_size(size) {}
    void U8(uint8_t v);
    void U16(uint16_t v);
    void U32(uint32_t v);
    void Bytes(const void* data, uint32_t n);
    // A sequence header for content of that length: 0x35 up to 255 bytes, else 0x36.
    void SequenceHeader(uint32_t contentLength);
    // The stored chain: each header, length field, value.
    void Chain(const SdpDataElement* chain);
    uint32_t Length() const { return m_length; }
    bool Failed() const { return m_failed; }
    uint8_t* At(uint32_t offset) const { return m_buffer + offset; }

private:
    bool Room(uint32_t n);
    uint8_t* m_buffer;
    uint32_t m_size;
    uint32_t m_length = 0;
    bool m_failed = false;
};
// The encoded length of a sequence of the given content (header included).
uint32_t Sdp_SequenceLength(uint32_t contentLength);
