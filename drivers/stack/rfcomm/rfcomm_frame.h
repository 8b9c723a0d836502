#pragma once
// RFCOMM frames (3GPP TS 07.10 basic option with the Bluetooth RFCOMM rules): the FCS, the
// address and length fields, channel words, and the bounded reading of a received frame.
#include <cstdint>

// ---- Control field (P/F clear) and the P/F bit
inline constexpr uint8_t RFC_SABM = 0x2F;
inline constexpr uint8_t RFC_UA = 0x63;
inline constexpr uint8_t RFC_DM = 0x0F;
inline constexpr uint8_t RFC_DISC = 0x43;
inline constexpr uint8_t RFC_UIH = 0xEF;
inline constexpr uint8_t RFC_PF = 0x10;

inline constexpr uint32_t RFC_DLCIS = 62;        // DLCI 0..61; 62 and 63 are never used
inline constexpr uint32_t RFC_FIRST_USER_DLCI = 2;
inline constexpr uint32_t RFC_FCS_GOOD = 0xCF;   // the CRC over the covered octets and a right FCS
inline constexpr uint32_t RFC_MAX_HEADER = 5;    // address, control, two length octets, credit

// Builds the 256-entry table of the reflected CRC-8 (x^8 + x^2 + x + 1).
void Rfc_BuildFcsTable();
// The CRC register after the octets, from the initial value 0xFF.
uint8_t Rfc_Crc(const uint8_t* data, uint32_t length);
// The FCS of the octets: the complemented CRC.
inline uint8_t Rfc_Fcs(const uint8_t* data, uint32_t length) { return static_cast<uint8_t>(0xFF - Rfc_Crc(data, length)); }
// Whether the FCS octet that follows the covered octets checks.
bool Rfc_FcsChecks(const uint8_t* data, uint32_t covered, uint8_t fcs);

// Address octet: EA, C/R, DLCI.
inline uint8_t Rfc_Address(uint32_t dlci, bool cr) { return static_cast<uint8_t>((dlci << 2) | (cr ? 2 : 0) | 1); }
// Writes the length field (one octet below 128, else two); its size.
uint32_t Rfc_PutLength(uint8_t* out, uint32_t length);
inline uint32_t Rfc_LengthSize(uint32_t length) { return length < 128 ? 1 : 2; }

// Channel words: bits 0-6 the server channel 1..30, bit 7 set when the DLCI's direction bit is 0.
inline constexpr uint32_t RFC_WORD_D0 = 0x80;
// The DLCI a channel word names, or 0 when its channel is 0 or above 30.
uint32_t Rfc_DlciOfWord(uint32_t word);
inline uint32_t Rfc_WordOfDlci(uint32_t dlci) { return (dlci >> 1) | ((dlci & 1) == 0 ? RFC_WORD_D0 : 0); }

// A received frame taken apart behind one length gate. Fields are valid once Parse says so.
struct RfcFrame {
    uint32_t Dlci;
    uint8_t Control;  // without P/F
    bool Pf;
    uint32_t Credits;          // UIH with P/F: the credit octet
    const uint8_t* Info;       // UIH: the information
    uint32_t InfoLength;
};
enum class RfcParse { Ok, Short, BadDlci, BadFcs, BadLength };
// Takes a received frame apart: SABM, UA, DM and DISC with their FCS over three octets; UIH with
// its length (and credit octet) read only where the frame holds them, its total exactly header +
// information + FCS and its FCS over two octets.
RfcParse Rfc_ParseFrame(const uint8_t* data, uint32_t length, RfcFrame* frame);

// Multiplexer control message heads: type octet (EA, C/R, type) and length (one octet, or two
// when EA is clear).
struct RfcMcc {
    uint8_t Type;      // without EA and C/R
    bool Command;
    const uint8_t* Values;
    uint32_t Length;
};
// False when the type or length runs past the information or the values do.
bool Rfc_ParseMcc(const uint8_t* info, uint32_t length, RfcMcc* mcc);
