// HCRP control PDU codec.
#include "drivers/stack/hcrp/hcrp_pdu.h"

#include <cstring>

#include "platform/base/byteorder.h"

bool Hcrp_ParsePdu(const uint8_t* frame, uint32_t length, HcrpPdu* pdu) {
    if (length < HCRP_PDU_HEADER) {
        return false;
    }
    const uint16_t parameterLength = zeq::ReadBe16(frame + 4);
    if (parameterLength > length - HCRP_PDU_HEADER) {
        return false;
    }
    *pdu = {zeq::ReadBe16(frame), zeq::ReadBe16(frame + 2), parameterLength, frame + HCRP_PDU_HEADER};
    return true;
}

uint32_t Hcrp_WritePdu(uint8_t* out, const HcrpPdu& pdu) {
    zeq::WriteBe16(out, pdu.Id);
    zeq::WriteBe16(out + 2, pdu.Transaction);
    zeq::WriteBe16(out + 4, pdu.ParameterLength);
    if (pdu.ParameterLength != 0) {
        std::memcpy(out + HCRP_PDU_HEADER, pdu.Parameters, pdu.ParameterLength);
    }
    return HCRP_PDU_HEADER + pdu.ParameterLength;
}

uint16_t Hcrp_RequestLength(uint16_t id) {
    switch (id) {
    case HCRP_CREDIT_GRANT:
    case HCRP_CREDIT_RETURN:
    case HCRP_CREDIT_QUERY:
    case HCRP_GET_1284_ID:
        return 4;
    case HCRP_REGISTER_NOTIFICATION:
        return 9;
    default:
        return 0;
    }
}

bool Hcrp_ResponseLengthFits(uint16_t id, uint16_t parameterLength) {
    switch (id) {
    case HCRP_CREDIT_GRANT:
        // Printers answer a grant with the status alone; the credits echoed are taken too.
        return parameterLength == 2 || parameterLength == 6;
    case HCRP_CREDIT_REQUEST:
    case HCRP_CREDIT_RETURN:
    case HCRP_CREDIT_QUERY:
    case HCRP_NOTIFICATION_ALIVE:
        return parameterLength == 6;
    case HCRP_GET_LPT_STATUS:
        return parameterLength == 3;
    case HCRP_GET_1284_ID:
        return parameterLength > 1;
    case HCRP_SOFT_RESET:
    case HCRP_HARD_RESET:
        return parameterLength == 2;
    case HCRP_REGISTER_NOTIFICATION:
        return parameterLength == 10;
    default:
        return false;
    }
}
