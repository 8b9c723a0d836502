// The remote statistics PDUs: reading behind one length gate with a bounded cursor, and writing.
#include "drivers/stack/profiles/remstat_pdu.h"

#include "drivers/stack/msg/struct_cursor.h"
#include "platform/base/byteorder.h"

bool RemStat_ParsePdu(const uint8_t* frame, uint32_t length, RemStatPdu* pdu) {
    *pdu = {};
    if (frame == nullptr || length == 0) {
        return false;
    }
    pdu->Type = frame[0];
    if (pdu->Type != REMSTAT_PDU_REQUEST && pdu->Type != REMSTAT_PDU_RESPONSE) {
        return true;
    }
    StructCursor cursor{frame + 1, length - 1};
    uint32_t transactionId = 0;
    if (!cursor.U16(&transactionId)) {
        return false;
    }
    pdu->TransactionId = static_cast<uint16_t>(transactionId);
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
