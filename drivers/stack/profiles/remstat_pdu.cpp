// The remote statistics PDUs: reading behind one length gate with a bounded cursor, and writing.
#include "drivers/stack/profiles/remstat_pdu.h"

#include "platform/base/byteorder.h"

namespace {

// Reads little-endian values from a frame; every read checks the octets left first.
class Cursor {
public:
    Cursor(const uint8_t* data, uint32_t length) : m_data(data), m_left(length) {}
    bool U8(uint8_t* value) {
        if (m_left < 1) {
            return false;
        }
        *value = *m_data;
        Skip(1);
        return true;
    }
    bool U16(uint16_t* value) {
        if (m_left < 2) {
            return false;
        }
        *value = zeq::ReadLe16(m_data);
        Skip(2);
        return true;
    }
    bool U32(uint32_t* value) {
        if (m_left < 4) {
            return false;
        }
        *value = zeq::ReadLe32(m_data);
        Skip(4);
        return true;
    }

private:
    void Skip(uint32_t n) {
        m_data += n;
        m_left -= n;
    }
    const uint8_t* m_data;
    uint32_t m_left;
};

}  // namespace

bool RemStat_ParsePdu(const uint8_t* frame, uint32_t length, RemStatPdu* pdu) {
    *pdu = {};
    Cursor cursor(frame, frame != nullptr ? length : 0);
    if (!cursor.U8(&pdu->Type)) {
        return false;
    }
    if (pdu->Type != REMSTAT_PDU_REQUEST && pdu->Type != REMSTAT_PDU_RESPONSE) {
        return true;
    }
    if (!cursor.U16(&pdu->TransactionId)) {
        return false;
    }
    if (pdu->Type == REMSTAT_PDU_RESPONSE) {
        for (uint32_t& value : pdu->Values) {
            if (!cursor.U32(&value)) {
                return false;
            }
        }
    }
    return true;
}

uint32_t RemStat_WritePdu(uint8_t* out, const RemStatPdu& pdu) {
    out[0] = pdu.Type;
    zeq::WriteLe16(out + 1, pdu.TransactionId);
    if (pdu.Type != REMSTAT_PDU_RESPONSE) {
        return REMSTAT_REQUEST_LENGTH;
    }
    for (uint32_t i = 0; i < REMSTAT_RESPONSE_VALUES; ++i) {
        zeq::WriteLe32(out + 3 + 4 * i, pdu.Values[i]);
    }
    return REMSTAT_RESPONSE_LENGTH;
}

void RemStat_ResponseValues(const uint32_t record[8], uint32_t cls, uint32_t seconds,
                            uint32_t values[REMSTAT_RESPONSE_VALUES]) {
    for (uint32_t i = 0; i < 4; ++i) {
        values[i] = (record[1] >> (8 * i)) & 0xFF;
    }
    static constexpr uint32_t kWords[] = {5, 2, 6, 3, 7, 4};
    for (uint32_t i = 0; i < 6; ++i) {
        values[4 + i] = record[kWords[i]];
    }
    values[10] = cls == 0 ? seconds : 0;
}
