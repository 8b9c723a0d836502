// The CAPI 2.0 message codec and its table of parameter lists.
#include "drivers/cip/CapiCodec.h"

#include <array>
#include <cstring>

#include "platform/base/byteorder.h"

namespace {

// Parameter codes of the lists; 0, 1 and 2 end a list (the lists use 1).
enum ParamCode : uint8_t {
    kEnd = 1,
    kAddress = 3,
    kAdditionalInfo = 4,
    kB1Configuration = 5,
    kB1Protocol = 6,
    kB2Configuration = 7,
    kB2Protocol = 8,
    kB3Configuration = 9,
    kB3Protocol = 10,
    kBc = 11,
    kBChannelInformation = 12,
    kBProtocol = 13,
    kCalledPartyNumber = 14,
    kCalledPartySubaddress = 15,
    kCallingPartyNumber = 16,
    kCallingPartySubaddress = 17,
    kCipMask = 18,
    kCipMask2 = 19,
    kCipValue = 20,
    kClass = 21,
    kConnectedNumber = 22,
    kConnectedSubaddress = 23,
    kData = 24,
    kDataHandle = 25,
    kDataLength = 26,
    kFacilityConfirmationParameter = 27,
    kFacilityDataArray = 28,
    kFacilityIndicationParameter = 29,
    kFacilityRequestParameter = 30,
    kFacilityResponseParameters = 31,
    kFacilitySelector = 32,
    kFlags = 33,
    kFunction = 34,
    kHlc = 35,
    kInfo = 36,
    kInfoElement = 37,
    kInfoMask = 38,
    kInfoNumber = 39,
    kKeypadFacility = 40,
    kLlc = 41,
    kManufacturerData = 42,
    kManufacturerId = 43,
    kNcpi = 44,
    kReason = 45,
    kReasonB3 = 46,
    kReject = 47,
    kUserUserData = 48,
    kSecondCallingPartyNumber = 49,
    kSendingComplete = 50,
    kParamCodes
};

// Element kinds.
// (Kind 1, a byte, belongs to the element set but no parameter of CAPI 2.0 has it.)
enum Kind : uint8_t { kWord = 2, kDword = 3, kStruct = 5, kNested = 6, kEndKind = 7 };

struct Slot {
    Kind kind;
    uint16_t offset;  // of the slot in CapiMessageState
};

#define SLOT(kind, field)                                              \
    Slot {                                                             \
        kind, static_cast<uint16_t>(offsetof(CapiMessageState, field)) \
    }

constexpr std::array<Slot, kParamCodes> kSlots = {
    Slot{kEndKind, 0},
    Slot{kEndKind, 0},
    Slot{kEndKind, 0},
    SLOT(kDword, address),
    SLOT(kNested, additionalInfo),
    SLOT(kStruct, b1Configuration),
    SLOT(kWord, b1Protocol),
    SLOT(kStruct, b2Configuration),
    SLOT(kWord, b2Protocol),
    SLOT(kStruct, b3Configuration),
    SLOT(kWord, b3Protocol),
    SLOT(kStruct, bc),
    SLOT(kStruct, bChannelInformation),
    SLOT(kNested, bProtocol),
    SLOT(kStruct, calledPartyNumber),
    SLOT(kStruct, calledPartySubaddress),
    SLOT(kStruct, callingPartyNumber),
    SLOT(kStruct, callingPartySubaddress),
    SLOT(kDword, cipMask),
    SLOT(kDword, cipMask2),
    SLOT(kWord, cipValue),
    SLOT(kDword, manufacturerClass),
    SLOT(kStruct, connectedNumber),
    SLOT(kStruct, connectedSubaddress),
    SLOT(kDword, data),
    SLOT(kWord, dataHandle),
    SLOT(kWord, dataLength),
    SLOT(kStruct, facilityConfirmationParameter),
    SLOT(kStruct, facilityDataArray),
    SLOT(kStruct, facilityIndicationParameter),
    SLOT(kStruct, facilityRequestParameter),
    SLOT(kStruct, facilityResponseParameters),
    SLOT(kWord, facilitySelector),
    SLOT(kWord, flags),
    SLOT(kDword, manufacturerFunction),
    SLOT(kStruct, hlc),
    SLOT(kWord, info),
    SLOT(kStruct, infoElement),
    SLOT(kDword, infoMask),
    SLOT(kWord, infoNumber),
    SLOT(kStruct, keypadFacility),
    SLOT(kStruct, llc),
    SLOT(kStruct, manufacturerData),
    SLOT(kDword, manufacturerId),
    SLOT(kStruct, ncpi),
    SLOT(kWord, reason),
    SLOT(kWord, reasonB3),
    SLOT(kWord, reject),
    SLOT(kStruct, userUserData),
    SLOT(kStruct, secondCallingPartyNumber),
    SLOT(kStruct, sendingComplete),
};

#undef SLOT

// The nested structures with their members, as CAPI 2.0 orders them.
#define B_PROTOCOL                                                                         \
    kBProtocol, kB1Protocol, kB2Protocol, kB3Protocol, kB1Configuration, kB2Configuration, \
        kB3Configuration, kEnd
#define ADDITIONAL_INFO                                                                        \
    kAdditionalInfo, kBChannelInformation, kKeypadFacility, kUserUserData, kFacilityDataArray, \
        kSendingComplete, kEnd

// Requests.
constexpr uint8_t kAdditionalInfoOnly[] = {kAddress, ADDITIONAL_INFO,
                                           kEnd};  // ALERT, DISCONNECT REQ
constexpr uint8_t kConnectReq[] = {kAddress,
                                   kCipValue,
                                   kCalledPartyNumber,
                                   kCallingPartyNumber,
                                   kCalledPartySubaddress,
                                   kCallingPartySubaddress,
                                   B_PROTOCOL,
                                   kBc,
                                   kLlc,
                                   kHlc,
                                   ADDITIONAL_INFO,
                                   kEnd};
constexpr uint8_t kListenReq[] = {
    kAddress, kInfoMask, kCipMask, kCipMask2, kCallingPartyNumber, kCallingPartySubaddress, kEnd};
constexpr uint8_t kInfoReq[] = {kAddress, kCalledPartyNumber, ADDITIONAL_INFO, kEnd};
constexpr uint8_t kFacilityReq[] = {kAddress, kFacilitySelector, kFacilityRequestParameter, kEnd};
constexpr uint8_t kSelectBProtocolReq[] = {kAddress, B_PROTOCOL, kEnd};
constexpr uint8_t kNcpiOnly[] = {kAddress, kNcpi, kEnd};  // CONNECT_B3, DISCONNECT_B3, RESET_B3 REQ
constexpr uint8_t kDataB3[] = {kAddress, kData, kDataLength, kDataHandle, kFlags, kEnd};
constexpr uint8_t kManufacturer[] = {kAddress,  kManufacturerId,   kClass,
                                     kFunction, kManufacturerData, kEnd};
// Confirmations.
constexpr uint8_t kInfoOnly[] = {kAddress, kInfo, kEnd};
constexpr uint8_t kFacilityConf[] = {kAddress, kInfo, kFacilitySelector,
                                     kFacilityConfirmationParameter, kEnd};
constexpr uint8_t kDataB3Conf[] = {kAddress, kDataHandle, kInfo, kEnd};
// Indications.
constexpr uint8_t kConnectInd[] = {kAddress,
                                   kCipValue,
                                   kCalledPartyNumber,
                                   kCallingPartyNumber,
                                   kCalledPartySubaddress,
                                   kCallingPartySubaddress,
                                   kBc,
                                   kLlc,
                                   kHlc,
                                   ADDITIONAL_INFO,
                                   kSecondCallingPartyNumber,
                                   kEnd};
constexpr uint8_t kConnectActiveInd[] = {kAddress, kConnectedNumber, kConnectedSubaddress, kLlc,
                                         kEnd};
constexpr uint8_t kDisconnectInd[] = {kAddress, kReason, kEnd};
constexpr uint8_t kInfoInd[] = {kAddress, kInfoNumber, kInfoElement, kEnd};
constexpr uint8_t kFacilityInd[] = {kAddress, kFacilitySelector, kFacilityIndicationParameter,
                                    kEnd};
constexpr uint8_t kDisconnectB3Ind[] = {kAddress, kReasonB3, kNcpi, kEnd};
// Responses.
constexpr uint8_t kHeaderOnly[] = {kAddress, kEnd};
constexpr uint8_t kConnectResp[] = {
    kAddress, kReject,         B_PROTOCOL, kConnectedNumber, kConnectedSubaddress,
    kLlc,     ADDITIONAL_INFO, kEnd};
constexpr uint8_t kConnectB3Resp[] = {kAddress, kReject, kNcpi, kEnd};
constexpr uint8_t kFacilityResp[] = {kAddress, kFacilitySelector, kFacilityResponseParameters,
                                     kEnd};
constexpr uint8_t kDataB3Resp[] = {kAddress, kDataHandle, kEnd};

#undef B_PROTOCOL
#undef ADDITIONAL_INFO

constexpr uint32_t IndexOf(uint8_t subcommand, uint8_t command) {
    const uint32_t slot = (command & 0x80) != 0               ? (command & 0x0Fu) + 9
                          : command == kCapi20SelectBProtocol ? 10u
                                                              : command;
    return slot + 18 * (subcommand & 3u);
}

struct Entry {
    uint8_t command;
    const uint8_t* lists[4];  // REQ, CONF, IND, RESP
};

constexpr Entry kEntries[] = {
    {kCapi20Alert, {kAdditionalInfoOnly, kInfoOnly, nullptr, nullptr}},
    {kCapi20Connect, {kConnectReq, kInfoOnly, kConnectInd, kConnectResp}},
    {kCapi20ConnectActive, {nullptr, nullptr, kConnectActiveInd, kHeaderOnly}},
    {kCapi20Disconnect, {kAdditionalInfoOnly, kInfoOnly, kDisconnectInd, kHeaderOnly}},
    {kCapi20Listen, {kListenReq, kInfoOnly, nullptr, nullptr}},
    {kCapi20Info, {kInfoReq, kInfoOnly, kInfoInd, kHeaderOnly}},
    {kCapi20SelectBProtocol, {kSelectBProtocolReq, kInfoOnly, nullptr, nullptr}},
    {kCapi20Facility, {kFacilityReq, kFacilityConf, kFacilityInd, kFacilityResp}},
    {kCapi20ConnectB3, {kNcpiOnly, kInfoOnly, kNcpiOnly, kConnectB3Resp}},
    {kCapi20ConnectB3Active, {nullptr, nullptr, kNcpiOnly, kHeaderOnly}},
    {kCapi20DisconnectB3, {kNcpiOnly, kInfoOnly, kDisconnectB3Ind, kHeaderOnly}},
    {kCapi20DataB3, {kDataB3, kDataB3Conf, kDataB3, kDataB3Resp}},
    {kCapi20ResetB3, {kNcpiOnly, kInfoOnly, kNcpiOnly, kHeaderOnly}},
    {kCapi20ConnectB3T90Active, {nullptr, nullptr, kNcpiOnly, kHeaderOnly}},
    {kCapi20Manufacturer, {kManufacturer, kManufacturer, kManufacturer, kManufacturer}},
};

// The format table: one list per message index, null where CAPI 2.0 defines no message.
constexpr std::array<const uint8_t*, kCapi20FormatEntries> kFormats = [] {
    std::array<const uint8_t*, kCapi20FormatEntries> table{};
    for (const Entry& entry : kEntries) {
        for (uint8_t step = 0; step < 4; ++step) {
            table[IndexOf(static_cast<uint8_t>(kCapi20Req + step), entry.command)] =
                entry.lists[step];
        }
    }
    return table;
}();

// The command's entry of kEntries: CAPI 2.0 defines it.
bool IsCapi20Command(uint8_t command) {
    for (const Entry& entry : kEntries) {
        if (entry.command == command) {
            return true;
        }
    }
    return false;
}

const uint8_t* ListOrHeader(uint8_t subcommand, uint8_t command) {
    const uint8_t* list = Capi20_FormatList(subcommand, command);
    return list != nullptr ? list : kHeaderOnly;
}

uint8_t* SlotOf(CapiMessageState* state, uint8_t code) {
    return reinterpret_cast<uint8_t*>(state) + kSlots[code].offset;
}

// The prefix and contents length of the CapiStruct at `at`, when it ends by `end`.
bool StructFits(const uint8_t* message, uint32_t at, uint32_t end, uint32_t* prefix,
                uint32_t* length) {
    if (at >= end) {
        return false;
    }
    if (message[at] != 0xFF) {
        *prefix = 1;
        *length = message[at];
    } else {
        if (end - at < 3) {
            return false;
        }
        *prefix = 3;
        *length = zeq::ReadLe16(message + at + 1);
    }
    return end - at >= *prefix + *length;
}

// The bytes of a CapiStruct with its prefix.
uint32_t StructSize(const CapiStruct* data) {
    return data[0] != 0xFF ? 1u + data[0] : 3u + zeq::ReadLe16(data + 1);
}

// A parameter did not fit: the rest of the current list is skipped.
int Truncated(CapiMessageState* state) {
    Capi20_SkipList(state);
    return 1;
}

}  // namespace

uint32_t Capi20_FormatIndex(uint8_t subcommand, uint8_t command) {
    return IndexOf(subcommand, command);
}

const uint8_t* Capi20_FormatList(uint8_t subcommand, uint8_t command) {
    if ((subcommand & 0xFC) != kCapi20Req || !IsCapi20Command(command)) {
        return nullptr;
    }
    return kFormats[IndexOf(subcommand, command)];
}

void Capi20_SkipList(CapiMessageState* state) {
    uint32_t depth = 0;
    for (;;) {
        const Kind kind = kSlots[state->formatList[state->listPosition++]].kind;
        if (kind == kNested) {
            ++depth;
        } else if (kind == kEndKind) {
            if (depth == 0) {
                return;
            }
            --depth;
        }
    }
}

const uint8_t* Capi20_StructBody(const CapiStruct* structure, uint32_t* length) {
    if (structure == nullptr) {
        *length = 0;
        return nullptr;
    }
    if (structure[0] != 0xFF) {
        *length = structure[0];
        return structure + 1;
    }
    *length = zeq::ReadLe16(structure + 1);
    return structure + 3;
}

int Capi20_Parse(CapiMessageState* state, uint32_t end) {
    const uint8_t* message = state->message;
    int result = 0;
    for (;;) {
        const uint8_t code = state->formatList[state->listPosition++];
        uint8_t* slot = SlotOf(state, code);
        uint32_t prefix = 0, length = 0;
        switch (kSlots[code].kind) {
            case kEndKind:
                return result;
            case kWord:
            case kDword: {
                const uint32_t size = kSlots[code].kind == kWord ? 2 : 4;
                if (end < state->offset || end - state->offset < size) {
                    return Truncated(state);
                }
                if (size == 2) {
                    *reinterpret_cast<uint16_t*>(slot) = zeq::ReadLe16(message + state->offset);
                } else {
                    *reinterpret_cast<uint32_t*>(slot) = zeq::ReadLe32(message + state->offset);
                }
                state->offset += size;
                break;
            }
            case kStruct:
                if (!StructFits(message, state->offset, end, &prefix, &length)) {
                    return Truncated(state);
                }
                *reinterpret_cast<const CapiStruct**>(slot) = message + state->offset;
                state->offset += prefix + length;
                break;
            case kNested:
                if (!StructFits(message, state->offset, end, &prefix, &length)) {
                    Capi20_SkipList(state);  // its members
                    return Truncated(state);
                }
                state->offset += prefix;
                if (length == 0) {
                    *reinterpret_cast<uint32_t*>(slot) = 1;
                    Capi20_SkipList(state);
                } else {
                    const uint32_t nestedEnd = state->offset + length;
                    result |= Capi20_Parse(state, nestedEnd);
                    state->offset = nestedEnd;
                }
                break;
        }
    }
}

int Capi20_ParseMessage(CapiMessageState* state, const uint8_t* message) {
    std::memset(state, 0, sizeof *state);
    state->applId = zeq::ReadLe16(message + 2);
    state->command = message[4];
    state->subcommand = message[5];
    state->messageNumber = zeq::ReadLe16(message + 6);
    // A parse only reads the message; the field serves the build as well.
    state->message = const_cast<uint8_t*>(message);
    state->formatList = ListOrHeader(state->subcommand, state->command);
    state->offset = kCapi20HeaderSize;
    const uint32_t total = zeq::ReadLe16(message);
    const int result = Capi20_Parse(state, total);
    state->offset = total;
    return result;
}

void Capi20_InitHeader(CapiMessageState* state, uint16_t applId, uint8_t command,
                       uint8_t subcommand, uint16_t messageNumber, uint32_t address) {
    std::memset(state, 0, sizeof *state);
    state->applId = applId;
    state->command = command;
    state->subcommand = subcommand;
    state->messageNumber = messageNumber;
    state->address = address;
}

void Capi20_MakeAnswer(CapiMessageState* state) {
    state->subcommand |= 1;
}

void Capi20_Build(CapiMessageState* state) {
    uint8_t* message = state->message;
    for (;;) {
        const uint8_t code = state->formatList[state->listPosition++];
        const uint8_t* slot = SlotOf(state, code);
        switch (kSlots[code].kind) {
            case kEndKind:
                return;
            case kWord:
                zeq::WriteLe16(message + state->offset, *reinterpret_cast<const uint16_t*>(slot));
                state->offset += 2;
                break;
            case kDword:
                zeq::WriteLe32(message + state->offset, *reinterpret_cast<const uint32_t*>(slot));
                state->offset += 4;
                break;
            case kStruct: {
                const CapiStruct* data = *reinterpret_cast<const CapiStruct* const*>(slot);
                if (data == nullptr) {
                    message[state->offset++] = 0;
                } else {
                    const uint32_t size = StructSize(data);
                    std::memcpy(message + state->offset, data, size);
                    state->offset += size;
                }
                break;
            }
            case kNested: {
                const uint32_t start = state->offset++;
                if (*reinterpret_cast<const uint32_t*>(slot) == 1) {
                    message[start] = 0;
                    Capi20_SkipList(state);
                    break;
                }
                Capi20_Build(state);
                const uint32_t length = state->offset - start - 1;
                if (length <= 254) {
                    message[start] = static_cast<uint8_t>(length);
                } else {
                    std::memmove(message + start + 3, message + start + 1, length);
                    message[start] = 0xFF;
                    zeq::WriteLe16(message + start + 1, static_cast<uint16_t>(length));
                    state->offset += 2;
                }
                break;
            }
        }
    }
}

int Capi20_BuildMessage(CapiMessageState* state, uint8_t* buffer) {
    state->message = buffer;
    state->formatList = ListOrHeader(state->subcommand, state->command);
    state->listPosition = 0;
    state->offset = kCapi20HeaderSize;
    Capi20_Build(state);
    zeq::WriteLe16(buffer, static_cast<uint16_t>(state->offset));
    zeq::WriteLe16(buffer + 2, state->applId);
    buffer[4] = state->command;
    buffer[5] = state->subcommand;
    zeq::WriteLe16(buffer + 6, state->messageNumber);
    return 0;
}
