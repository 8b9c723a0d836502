#pragma once
// The remote statistics PDUs on PSM 0xDEAF, multi-octet values little-endian:
//   request   type 1, transaction id (2)                       3 octets
//   response  type 2, transaction id (2), eleven 32-bit values  47 octets
#include <cstdint>

#include "drivers/stack/hm/link_statistics.h"

inline constexpr uint8_t REMSTAT_PDU_REQUEST = 1;
inline constexpr uint8_t REMSTAT_PDU_RESPONSE = 2;
inline constexpr uint32_t REMSTAT_REQUEST_LENGTH = 3;
inline constexpr uint32_t REMSTAT_RESPONSE_VALUES = HM_STATISTIC_VALUES;
inline constexpr uint32_t REMSTAT_RESPONSE_LENGTH = 3 + 4 * REMSTAT_RESPONSE_VALUES;

// A PDU as read: its type, and for requests and responses the transaction id; a response's
// values (the four octets of the first statistics word, statistics words 2-7, seconds).
struct RemStatPdu {
    uint8_t Type;
    uint16_t TransactionId;
    uint32_t Values[REMSTAT_RESPONSE_VALUES];
};

// The length gate: false for an empty frame, a request under 3 octets or a response under 47.
// Any other type reads as its type alone. Octets past the PDU are ignored.
bool RemStat_ParsePdu(const uint8_t* frame, uint32_t length, RemStatPdu* pdu);
// Writes the PDU into out (room for REMSTAT_RESPONSE_LENGTH); answers its length.
uint32_t RemStat_WritePdu(uint8_t* out, const RemStatPdu& pdu);
