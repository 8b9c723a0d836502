#pragma once
// HCRP control PDUs (all fields big-endian): PDU id (2), transaction id (2), parameter length
// (2), parameters. A response repeats id and transaction id; its parameters begin with a status.
#include <cstdint>

inline constexpr uint32_t HCRP_PDU_HEADER = 6;

enum HcrpPduId : uint16_t {
    HCRP_CREDIT_GRANT = 1,
    HCRP_CREDIT_REQUEST = 2,
    HCRP_CREDIT_RETURN = 3,
    HCRP_CREDIT_QUERY = 4,
    HCRP_GET_LPT_STATUS = 5,
    HCRP_GET_1284_ID = 6,
    HCRP_SOFT_RESET = 7,
    HCRP_HARD_RESET = 8,
    HCRP_REGISTER_NOTIFICATION = 9,
    HCRP_NOTIFICATION_ALIVE = 10,
};

enum HcrpStatus : uint16_t {
    HCRP_STATUS_UNSUPPORTED = 0x0000,
    HCRP_STATUS_SUCCESS = 0x0001,
    HCRP_STATUS_CREDIT_SYNC = 0x0002,
    HCRP_STATUS_GENERIC = 0xFFFF,
};

struct HcrpPdu {
    uint16_t Id;
    uint16_t Transaction;
    uint16_t ParameterLength;
    const uint8_t* Parameters;
};

// The length gate: false for a frame under 6 octets or a parameter length past its end.
bool Hcrp_ParsePdu(const uint8_t* frame, uint32_t length, HcrpPdu* pdu);
// Writes a PDU into out (room for 6 + parameter length); answers its length.
uint32_t Hcrp_WritePdu(uint8_t* out, const HcrpPdu& pdu);
// The parameter length a request of that id carries (4 for 1, 3, 4 and 6, 9 for 9, else 0).
uint16_t Hcrp_RequestLength(uint16_t id);
// Whether a successful response of that id has the parameter length it must have (a credit
// grant's: 2 or 6).
bool Hcrp_ResponseLengthFits(uint16_t id, uint16_t parameterLength);
