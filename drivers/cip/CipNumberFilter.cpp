// The number filter, a dialer protection: outgoing calls, call-forwarding destinations and
// incoming calls are tested against two number lists, and a blocked call never reaches the access
// point or the application. The lists come in a MANUFACTURER_REQ of the monitor interface (from
// the frame's number database, or a configuration application); a monitoring application may
// register to hear of every number blocked.
#include "drivers/cip/CipEmulation.h"
#include "platform/base/byteorder.h"

namespace {

// MANUFACTURER messages: class, function and data fields.
constexpr ULONG kClassAt = 16, kCipNumberFilterDataAt = 24;
constexpr ULONG kClassNotHandled = 2;
constexpr UCHAR kStructEscape = 0xFF;

// Sub-functions of the monitor interface.
constexpr USHORT kIdentify = 0, kSetMonitor = 1, kRemoveMonitor = 2, kSetLists = 3, kGetLists = 4,
                 kTrace = 5;
// The core's identification value, answered to sub-function 0.
constexpr UCHAR kIdentification[4] = {'Z', 'N', 'F', '1'};

// Results of an upload.
enum : USHORT {
    kAccepted = 0,
    kTooShort = 1,
    kBadMode = 2,
    kNoList = 3,
    kShortSet = 4,
    kNoMemory = 5,
    kUnterminatedSet = 6,
    kCutList = 7,
    kBadPolicy = 8,
};
constexpr ULONG kShortestLists = 24;

constexpr ULONG kMaxDigits = 28;    // a longer number is blocked unseen
constexpr ULONG kDigitRoom = 30;    // the digit buffer of a number sent in pieces, type octet included
constexpr ULONG kCalledList = 0, kCallingList = 1, kForwardedTo = 2;
constexpr USHORT kReasonBlocked = 0x3305;
constexpr ULONG kBlockedPlci = 0x8100;
constexpr USHORT kSupplementaryCallForwarding = 9;
constexpr ULONG kForwardingParameterMinimum = 10;

// ---- reading the lists

struct Cursor {
    const UCHAR* at;
    ULONG left;

    BOOLEAN Word(USHORT* value) {
        if (left < 2) {
            return FALSE;
        }
        *value = zeq::ReadLe16(at);
        Skip(2);
        return TRUE;
    }
    // A structure's body: FALSE when it runs past the data.
    BOOLEAN Struct(const UCHAR** body, ULONG* length) {
        if (left < 1) {
            return FALSE;
        }
        ULONG header = 1, size = at[0];
        if (size == kStructEscape) {
            if (left < 3) {
                return FALSE;
            }
            header = 3;
            size = zeq::ReadLe16(at + 1);
        }
        if (header + size > left) {
            return FALSE;
        }
        *body = at + header;
        *length = size;
        Skip(header + size);
        return TRUE;
    }
    VOID Skip(ULONG count) {
        at += count;
        left -= count;
    }
};

// NUL-terminated patterns, the last followed by a second NUL.
struct PatternSet {
    const UCHAR* body;
    ULONG length;
};

struct NumberList {
    USHORT mode;  // 1: the listed numbers are blocked; 0: only they are allowed
    PatternSet sets[3];
};

struct NumberLists {
    NumberList lists[2];  // called numbers, calling numbers
    USHORT policy;        // a call without calling number: 0 blocked, 1 or 2 allowed
};

USHORT ReadList(Cursor& c, NumberList* list) {
    if (!c.Word(&list->mode)) {
        return kNoList;
    }
    if (list->mode > 1) {
        return kBadMode;
    }
    for (PatternSet& set : list->sets) {
        if (!c.Struct(&set.body, &set.length)) {
            return kCutList;
        }
        if (set.length < 2) {
            return kShortSet;
        }
        if (set.body[set.length - 1] != 0 || set.body[set.length - 2] != 0) {
            return kUnterminatedSet;
        }
    }
    return kAccepted;
}

// The lists structure's body: 0, or the code that refuses it.
USHORT ReadLists(const UCHAR* body, ULONG length, NumberLists* out) {
    if (length < kShortestLists) {
        return kTooShort;
    }
    Cursor c{body, length};
    for (NumberList& list : out->lists) {
        if (const USHORT result = ReadList(c, &list)) {
            return result;
        }
    }
    if (!c.Word(&out->policy)) {
        return kCutList;
    }
    return out->policy > 2 ? kBadPolicy : kAccepted;
}

// ---- matching

BOOLEAN SameBytes(const UCHAR* a, const CHAR* b, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (a[i] != static_cast<UCHAR>(b[i])) {
            return FALSE;
        }
    }
    return TRUE;
}

// Without '*' the number equals the pattern; with one, the part before it begins the number and
// the part after it ends it.
BOOLEAN Matches(const UCHAR* pattern, ULONG patternLength, const CHAR* number, ULONG length) {
    ULONG star = 0;
    while (star < patternLength && pattern[star] != '*') {
        ++star;
    }
    if (star == patternLength) {
        return patternLength == length && SameBytes(pattern, number, length);
    }
    const ULONG tail = patternLength - star - 1;
    return length >= star + tail && SameBytes(pattern, number, star) &&
           SameBytes(pattern + star + 1, number + length - tail, tail);
}

BOOLEAN InSet(const PatternSet& set, const CHAR* number, ULONG length) {
    ULONG at = 0;
    while (at < set.length && set.body[at] != 0) {
        ULONG end = at;
        while (set.body[end] != 0) {
            ++end;
        }
        if (Matches(set.body + at, end - at, number, length)) {
            return TRUE;
        }
        at = end + 1;
    }
    return FALSE;
}

// The number as the lists hold it: the type's prefix, then the digits without '#'.
struct Number {
    CHAR text[2 + kDigitRoom + 1];
    ULONG length;
};

Number ListForm(UCHAR type, const UCHAR* digits, ULONG count) {
    Number number{};
    const ULONG kind = type & 0x70;
    if (kind == 0x10 || kind == 0x20) {
        number.text[number.length++] = '0';
    }
    if (kind == 0x10) {
        number.text[number.length++] = '0';
    }
    for (ULONG i = 0; i < count; ++i) {
        if (digits[i] != '#') {
            number.text[number.length++] = static_cast<CHAR>(digits[i]);
        }
    }
    return number;
}

// Whether the number is blocked by the list; *viaP2 whether the second pattern set decided.
BOOLEAN BlockedBy(const NumberList& list, const Number& number, BOOLEAN* viaP2) {
    BOOLEAN listed = FALSE;
    *viaP2 = FALSE;
    if (InSet(list.sets[0], number.text, number.length)) {
        listed = !InSet(list.sets[2], number.text, number.length);
    } else if (InSet(list.sets[1], number.text, number.length)) {
        listed = !InSet(list.sets[2], number.text, number.length);
        *viaP2 = TRUE;
    }
    return list.mode == 1 ? listed : !listed;
}

BOOLEAN CurrentLists(NumberLists* lists) {
    const CipCore& core = Cip_Core();
    return core.numberLists != nullptr &&
           ReadLists(core.numberLists, core.numberListsLength, lists) == kAccepted;
}

// The party number's body (type octets, then digits) against its list.
BOOLEAN FilterBody(const UCHAR* body, ULONG length, ULONG index, USHORT applId, USHORT cipValue) {
    NumberLists lists;
    if (!CurrentLists(&lists)) {
        return FALSE;
    }
    const ULONG skip = index == kCalledList ? 1 : 2;
    if (length <= skip) {
        return index == kCallingList && lists.policy == 0;
    }
    if (length - skip > kMaxDigits) {
        return TRUE;
    }
    const UCHAR type = index != kForwardedTo ? body[0] : body[0] == 1 ? body[1] : 0;
    const Number number = ListForm(type, body + skip, length - skip);
    BOOLEAN viaP2 = FALSE;
    if (!BlockedBy(lists.lists[index == kCallingList ? 1 : 0], number, &viaP2)) {
        return FALSE;
    }
    Cip_TraceToMonitor(index, viaP2, applId, cipValue, number.text, number.length);
    return TRUE;
}

// ---- answers

// A MANUFACTURER message of the monitor interface to the request's application: its header,
// class 0 and the data structure.
VOID Deliver(const UCHAR* request, UCHAR subcommand, ULONG cls, const UCHAR* data, ULONG length) {
    UCHAR message[kCipNumberFilterDataAt + 3 + kCipMessageBuffer];
    CopyBytes(message, request, kCipNumberFilterDataAt);
    message[5] = subcommand;
    zeq::WriteLe32(message + kClassAt, cls);
    ULONG total = kCipNumberFilterDataAt;
    if (length < kStructEscape) {
        message[total++] = static_cast<UCHAR>(length);
    } else {
        message[total++] = kStructEscape;
        zeq::WriteLe16(message + total, static_cast<USHORT>(length));
        total += 2;
    }
    if (length != 0) {
        CopyBytes(message + total, data, length);
    }
    total += length;
    zeq::WriteLe16(message, static_cast<USHORT>(total));
    CipFrame_Deliver(message);
}

// The CONF of sub-functions 0 (a response), 2 and 3: the sub-function and a structure of one
// word.
VOID ConfirmWord(const UCHAR* request, USHORT subFunction, USHORT value) {
    UCHAR data[5];
    zeq::WriteLe16(data, subFunction);
    data[2] = 2;
    zeq::WriteLe16(data + 3, value);
    Deliver(request, kCapi20Conf, 0, data, sizeof data);
}

VOID Refuse(const UCHAR* request) {
    Deliver(request, kCapi20Conf, kClassNotHandled, nullptr, 0);
}

USHORT Upload(const UCHAR* data, ULONG length) {
    Cursor c{data, length};
    USHORT subFunction = 0;
    const UCHAR* body = nullptr;
    ULONG size = 0;
    NumberLists lists;
    if (!c.Word(&subFunction) || !c.Struct(&body, &size)) {
        return kTooShort;
    }
    if (const USHORT result = ReadLists(body, size, &lists)) {
        return result;
    }
    auto* copy = static_cast<PUCHAR>(MemAlloc(size));
    if (copy == nullptr) {
        return kNoMemory;
    }
    CopyBytes(copy, body, size);
    CipCore& core = Cip_Core();
    MemFree(core.numberLists);
    core.numberLists = copy;
    core.numberListsLength = size;
    return kAccepted;
}

VOID AnswerLists(const UCHAR* request) {
    const CipCore& core = Cip_Core();
    if (core.numberLists == nullptr) {
        static constexpr UCHAR kNone[] = {kGetLists, 0, 0};
        Deliver(request, kCapi20Conf, 0, kNone, sizeof kNone);
        return;
    }
    UCHAR data[5 + kCipMessageBuffer];
    ULONG length = 0;
    zeq::WriteLe16(data, kSetLists);
    length = 2;
    if (core.numberListsLength < kStructEscape) {
        data[length++] = static_cast<UCHAR>(core.numberListsLength);
    } else {
        data[length++] = kStructEscape;
        zeq::WriteLe16(data + length, static_cast<USHORT>(core.numberListsLength));
        length += 2;
    }
    CopyBytes(data + length, core.numberLists, core.numberListsLength);
    Deliver(request, kCapi20Conf, 0, data, length + core.numberListsLength);
}

// The request's manufacturer data, its body and length; FALSE when shorter than a sub-function
// and a value.
BOOLEAN MonitorData(const UCHAR* message, const UCHAR** body, ULONG* length) {
    const ULONG size = zeq::ReadLe16(message);
    if (size <= kCipNumberFilterDataAt) {
        return FALSE;
    }
    Cursor c{message + kCipNumberFilterDataAt, size - kCipNumberFilterDataAt};
    return c.Struct(body, length) && *length >= 3;
}

// ---- blocking in the relay

// The digit buffer begins with the number's type octet (bit 7 set, so it never reads as the
// end); FALSE when the digits do not fit.
BOOLEAN AppendDigits(CipConnection& record, const CapiStruct* number) {
    uint32_t length = 0;
    const uint8_t* body = Capi20_StructBody(number, &length);
    ULONG used = 0;
    while (used < kDigitRoom && record.digits[used] != 0) {
        ++used;
    }
    if (body == nullptr || length == 0) {
        return TRUE;
    }
    if (used != 0) {
        ++body;
        --length;
    }
    if (used + length > kDigitRoom) {
        return FALSE;
    }
    CopyBytes(record.digits + used, body, length);
    if (used == 0) {
        record.digits[0] = static_cast<CHAR>(record.digits[0] | 0x80);
    }
    record.digits[used + length] = 0;
    return TRUE;
}

BOOLEAN DigitsBlocked(CipConnection& record, const CapiMessageState& m) {
    if (!AppendDigits(record, m.calledPartyNumber)) {
        return TRUE;
    }
    ULONG length = 0;
    while (record.digits[length] != 0) {
        ++length;
    }
    return length != 0 && FilterBody(reinterpret_cast<const UCHAR*>(record.digits), length,
                                     kCalledList, record.localApplId, m.cipValue);
}

// Call forwarding's activation: after the handle and two words, the served user's number and
// then the number calls go to.
BOOLEAN ForwardingBlocked(const CipConnection& record, const CapiMessageState& m) {
    uint32_t length = 0;
    const uint8_t* parameter = Capi20_StructBody(m.facilityRequestParameter, &length);
    Cursor c{parameter, length};
    USHORT function = 0;
    const UCHAR* body = nullptr;
    ULONG size = 0;
    if (parameter == nullptr || length < kForwardingParameterMinimum || !c.Word(&function) ||
        function != kSupplementaryCallForwarding || !c.Struct(&body, &size)) {
        return FALSE;
    }
    Cursor fields{body, size};
    const UCHAR* served = nullptr;
    const UCHAR* destination = nullptr;
    ULONG servedLength = 0, destinationLength = 0;
    if (fields.left < 8) {
        return FALSE;
    }
    fields.Skip(8);
    if (!fields.Struct(&served, &servedLength) ||
        !fields.Struct(&destination, &destinationLength)) {
        return FALSE;
    }
    return FilterBody(destination, destinationLength, kForwardedTo, record.localApplId, 0);
}

}  // namespace

// The application's call ends here: CONNECT_CONF 0 (the CONF of an INFO_REQ or FACILITY_REQ
// instead) and DISCONNECT_IND with the reason on a PLCI the access point never gave; the record waits
// for the DISCONNECT_RESP, which goes no further. A call ended by its later digits ends at the
// access point too.
VOID Cip_EndCallLocally(CipConnection& record, const CapiMessageState& request, USHORT reason) {
    const ULONG plci = kBlockedPlci | (request.address & 0x7F);
    UCHAR message[14] = {};
    zeq::WriteLe16(message, sizeof message);
    zeq::WriteLe16(message + 2, record.localApplId);
    message[4] = kCapi20Connect;
    if (request.command == kCapi20Connect) {
        message[5] = kCapi20Conf;
        zeq::WriteLe16(message + 6, request.messageNumber);
        zeq::WriteLe32(message + 8, plci);
        CipFrame_Deliver(message);
    } else {
        Cip_AnswerRequest(request.message, 0);
    }
    if (request.command == kCapi20Info && record.plci != kCipNone) {
        Cip_EndAtAccessPoint(record);
    }
    message[4] = kCapi20Disconnect;
    message[5] = kCapi20Ind;
    zeq::WriteLe16(message + 6, Cip_NextMessageNumber());
    zeq::WriteLe32(message + 8, plci);
    zeq::WriteLe16(message + 12, reason);
    CipFrame_Deliver(message);
    if (request.command == kCapi20Facility) {
        return;  // call forwarding is no call of the record's: its DISCONNECT_RESP finds none
    }
    record.plci = plci;
    record.state = 9;
    record.apState = static_cast<ULONG>(CipConnState::kRegistered);
}

BOOLEAN Cip_FilterNumber(const CapiStruct* party, ULONG index, USHORT applId, USHORT cipValue) {
    uint32_t length = 0;
    const uint8_t* body = Capi20_StructBody(party, &length);
    return FilterBody(body, length, index, applId, cipValue);
}

VOID Cip_TraceToMonitor(ULONG index, BOOLEAN viaP2, USHORT applId, USHORT cipValue,
                        const CHAR* number, ULONG length) {
    const USHORT monitor = Cip_Core().monitorApplId;
    if (monitor == 0) {
        return;
    }
    UCHAR header[kCipNumberFilterDataAt] = {};
    zeq::WriteLe16(header + 2, monitor);
    header[4] = kCapi20Manufacturer;
    zeq::WriteLe32(header + 8, 1);
    zeq::WriteLe32(header + 12, HM_MAKER_MANUFACTURER_ID);
    zeq::WriteLe32(header + 20, kCipMonitorFunction);
    UCHAR data[13 + sizeof(Number::text) + 1];
    const USHORT values[] = {kTrace, static_cast<USHORT>(index), viaP2 ? USHORT{1} : USHORT{0},
                             applId, cipValue, 0};
    for (ULONG i = 0; i < 6; ++i) {
        zeq::WriteLe16(data + 2 * i, values[i]);
    }
    data[12] = static_cast<UCHAR>(length + 1);
    CopyBytes(data + 13, number, length);
    data[13 + length] = 0;
    Deliver(header, kCapi20Ind, 0, data, 14 + length);
}

VOID Cip_OnMonitorRequest(const UCHAR* request) {
    const UCHAR* data = nullptr;
    ULONG length = 0;
    if (!MonitorData(request, &data, &length)) {
        Refuse(request);
        return;
    }
    const USHORT applId = zeq::ReadLe16(request + 2);
    const USHORT subFunction = zeq::ReadLe16(data);
    switch (subFunction) {
        case kIdentify: {
            UCHAR identity[7] = {0, 0, 4};
            zeq::WriteLe16(identity, 1);
            CopyBytes(identity + 3, kIdentification, sizeof kIdentification);
            Deliver(request, kCapi20Ind, 0, identity, sizeof identity);
            return;
        }
        case kRemoveMonitor:
        case kSetLists:
            // Only the frame's privileged applications change what the filter does.
            if (!CipFrame_Privileged(applId)) {
                Refuse(request);
                return;
            }
            if (subFunction == kRemoveMonitor) {
                Cip_Core().monitorApplId = 0;
                ConfirmWord(request, kRemoveMonitor, 0);
            } else {
                ConfirmWord(request, kSetLists, Upload(data, length));
            }
            return;
        case kGetLists:
            AnswerLists(request);
            return;
        default:
            Deliver(request, kCapi20Conf, 0, data, length);
            return;
    }
}

VOID Cip_OnMonitorResponse(const UCHAR* response) {
    const UCHAR* data = nullptr;
    ULONG length = 0;
    if (!MonitorData(response, &data, &length) || zeq::ReadLe16(data) != kSetMonitor) {
        return;
    }
    const USHORT applId = zeq::ReadLe16(response + 2);
    if (!CipFrame_Privileged(applId)) {
        Refuse(response);
        return;
    }
    const BOOLEAN set = length >= 4 && zeq::ReadLe16(data + 2) != 0;
    if (set) {
        Cip_Core().monitorApplId = applId;
    }
    ConfirmWord(response, 0, set ? 0 : 1);
}

BOOLEAN Cip_BlockOutgoing(CipConnection& record, const CapiMessageState& message) {
    BOOLEAN blocked = FALSE;
    switch (message.command) {
        case kCapi20Connect:
            FillBytes(record.digits, 0, sizeof record.digits);
            blocked = DigitsBlocked(record, message);
            break;
        case kCapi20Info:
            blocked = message.calledPartyNumber != nullptr && DigitsBlocked(record, message);
            break;
        case kCapi20Facility:
            blocked = ForwardingBlocked(record, message);
            break;
        default:
            return FALSE;
    }
    if (blocked) {
        Cip_EndCallLocally(record, message, kReasonBlocked);
    }
    return blocked;
}

BOOLEAN Cip_BlockIncoming(CipConnection& record, const CapiMessageState& message) {
    const USHORT applId = record.localApplId;
    if (!Cip_FilterNumber(message.callingPartyNumber, kCallingList, applId, message.cipValue)) {
        return FALSE;
    }
    // The access point hears Reject 2 under the application's remote ApplID; the application
    // never sees the call.
    zeq::WriteLe16(message.message + 2, record.remoteApplId);
    Cip_AnswerIndication(message.message);
    record.state = static_cast<ULONG>(CipConnState::kRegistered);
    record.apState = 4;
    return TRUE;
}
