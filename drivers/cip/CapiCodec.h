#pragma once
// The CAPI 2.0 message codec: a message (`CapiMessage`, little-endian as CAPI 2.0 lays it out)
// parsed into a flat record (`CapiMessageState`) and built back, by one table of parameter lists
// that holds the CAPI 2.0 layouts.
//
// A parse copies no structure: a structure slot points at the parameter's length byte inside the
// message, so the message must outlive the record. Neither direction allocates. A message whose
// parameters run past its own total length parses as far as they fit (result 1), leaving the
// rest of the slots null or zero. A command the standard does not define parses and builds the
// header dword only.
#include <cstddef>
#include <cstdint>

// Subcommands.
constexpr uint8_t kCapi20Req = 0x80;
constexpr uint8_t kCapi20Conf = 0x81;
constexpr uint8_t kCapi20Ind = 0x82;
constexpr uint8_t kCapi20Resp = 0x83;

// Commands.
constexpr uint8_t kCapi20Alert = 0x01;
constexpr uint8_t kCapi20Connect = 0x02;
constexpr uint8_t kCapi20ConnectActive = 0x03;
constexpr uint8_t kCapi20Disconnect = 0x04;
constexpr uint8_t kCapi20Listen = 0x05;
constexpr uint8_t kCapi20Info = 0x08;
constexpr uint8_t kCapi20SelectBProtocol = 0x41;
constexpr uint8_t kCapi20Facility = 0x80;
constexpr uint8_t kCapi20ConnectB3 = 0x82;
constexpr uint8_t kCapi20ConnectB3Active = 0x83;
constexpr uint8_t kCapi20DisconnectB3 = 0x84;
constexpr uint8_t kCapi20DataB3 = 0x86;
constexpr uint8_t kCapi20ResetB3 = 0x87;
constexpr uint8_t kCapi20ConnectB3T90Active = 0x88;
constexpr uint8_t kCapi20Manufacturer = 0xFF;

constexpr size_t kCapi20HeaderSize = 8;         // length, ApplID, command, subcommand, number
constexpr size_t kCapi20FormatEntries = 79;     // message indices 0..78
constexpr size_t kCapi20LargestMessage = 2048;  // a build buffer holds this plus the header

// A variable-length parameter: a length byte 0..254 and that many bytes, or 0xFF, a u16 length
// and the bytes.
using CapiStruct = uint8_t;

// The parsed form of a message. Structure slots point at a `CapiStruct` (null: absent, or built
// empty); nested-structure slots (B protocol, Additional Info) are flags: 1 present but empty,
// 0 parsed from (or built from) their member slots.
struct CapiMessageState {
    uint16_t applId;
    uint8_t command;
    uint8_t subcommand;
    uint16_t messageNumber;
    uint16_t spare;
    uint32_t address;  // Controller, PLCI or NCCI

    uint32_t additionalInfo;  // nested
    const CapiStruct* b1Configuration;
    uint16_t b1Protocol;
    const CapiStruct* b2Configuration;
    uint16_t b2Protocol;
    const CapiStruct* b3Configuration;
    uint16_t b3Protocol;
    const CapiStruct* bc;
    const CapiStruct* bChannelInformation;
    uint32_t bProtocol;  // nested
    const CapiStruct* calledPartyNumber;
    const CapiStruct* calledPartySubaddress;
    const CapiStruct* callingPartyNumber;
    const CapiStruct* callingPartySubaddress;
    uint32_t cipMask;
    uint32_t cipMask2;
    uint16_t cipValue;
    uint32_t manufacturerClass;
    const CapiStruct* connectedNumber;
    const CapiStruct* connectedSubaddress;
    uint32_t data;  // a handle of the data block (32-bit field)
    uint16_t dataHandle;
    uint16_t dataLength;
    const CapiStruct* facilityConfirmationParameter;
    const CapiStruct* facilityDataArray;
    const CapiStruct* facilityIndicationParameter;
    const CapiStruct* facilityRequestParameter;
    const CapiStruct* facilityResponseParameters;
    uint16_t facilitySelector;
    uint16_t flags;
    uint32_t manufacturerFunction;
    const CapiStruct* hlc;
    uint16_t info;
    const CapiStruct* infoElement;
    uint32_t infoMask;
    uint16_t infoNumber;
    const CapiStruct* keypadFacility;
    const CapiStruct* llc;
    const CapiStruct* manufacturerData;
    uint32_t manufacturerId;
    const CapiStruct* ncpi;
    uint16_t reason;
    uint16_t reasonB3;
    uint16_t reject;
    const CapiStruct* userUserData;
    const CapiStruct* secondCallingPartyNumber;
    const CapiStruct* sendingComplete;

    // The codec's working fields: the offset in the message (after a parse its total length,
    // after a build the built length), the position in the parameter list, the list, the message.
    uint32_t offset;
    uint32_t listPosition;
    const uint8_t* formatList;
    uint8_t* message;
};

// The index of a command's parameter list: its slot ((command & 0x0F) + 9 for commands with
// bit 7, 10 for SELECT_B_PROTOCOL, else the command) plus 18 per subcommand step. Meaningful for
// CAPI 2.0's commands only; others may land on another command's index or past the table.
uint32_t Capi20_FormatIndex(uint8_t subcommand, uint8_t command);
// The parameter list of a command, or null for a pair CAPI 2.0 does not define.
const uint8_t* Capi20_FormatList(uint8_t subcommand, uint8_t command);

// The bytes of a parsed structure and their count (after a length byte, or after 0xFF and a u16
// length); null and 0 for an absent one.
const uint8_t* Capi20_StructBody(const CapiStruct* structure, uint32_t* length);

// Parses the message up to its own total length. 0 when every parameter fitted, else 1.
int Capi20_ParseMessage(CapiMessageState* state, const uint8_t* message);
// The walk over the list from the current position, up to `end` in the message: 0 or 1 as above.
int Capi20_Parse(CapiMessageState* state, uint32_t end);
// A record for a message to build: the header fields set, every slot null or zero.
void Capi20_InitHeader(CapiMessageState* state, uint16_t applId, uint8_t command,
                       uint8_t subcommand, uint16_t messageNumber, uint32_t address);
// A parsed REQ becomes its CONF, a parsed IND its RESP.
void Capi20_MakeAnswer(CapiMessageState* state);
// Builds the message into the buffer (room for kCapi20LargestMessage + kCapi20HeaderSize bytes; not
// checked). Answers 0.
int Capi20_BuildMessage(CapiMessageState* state, uint8_t* buffer);
// The writer from the current list position at the current offset.
void Capi20_Build(CapiMessageState* state);
// Moves the list position past the end of the current (nested) list.
void Capi20_SkipList(CapiMessageState* state);
