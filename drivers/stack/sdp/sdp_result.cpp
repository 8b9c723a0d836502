#include "drivers/stack/sdp/sdp_result.h"

#include <cstring>

#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/sdp/sdp_codec.h"

namespace {

// Takes the attributes out of one record's sequence (uint16 ID, value, ...): false when it is
// not such a sequence.
bool TakeRecord(SdpDataElement* sequence, SdpRecord* record) {
    if (Sdp_Type(sequence->Header) != SDP_TYPE_SEQUENCE) {
        return false;
    }
    auto* k = static_cast<SdpDataElement*>(sequence->Value);
    sequence->Value = nullptr;
    SdpAttribute** end = &record->Attributes;
    while (k != nullptr) {
        SdpDataElement* id = k;
        SdpDataElement* value = id->Next;
        if (id->Header != SDP_UINT16 || value == nullptr) {
            Sdp_FreeChain(k);
            return false;
        }
        k = value->Next;
        value->Next = nullptr;
        id->Next = nullptr;
        auto* attribute = static_cast<SdpAttribute*>(Os_Calloc(1, sizeof(SdpAttribute)));
        if (attribute == nullptr) {
            Sdp_FreeChain(id);
            Sdp_FreeChain(value);
            Sdp_FreeChain(k);
            return false;
        }
        attribute->Id = static_cast<uint16_t>(Sdp_ElementNumber(id));
        attribute->Value = value;
        Sdp_FreeChain(id);
        *end = attribute;
        end = &attribute->Next;
    }
    return true;
}

const SdpRecord* RecordAt(const SdpResultList* result, uint32_t n) {
    const SdpRecord* r = result != nullptr && n != 0 ? result->Records : nullptr;
    for (uint32_t i = 1; r != nullptr && i < n; ++i) {
        r = r->Next;
    }
    return r;
}

const SdpDataElement* Attribute(const SdpResultList* result, uint32_t n, uint16_t id) {
    for (const SdpAttribute* a = RecordAt(result, n) != nullptr ? RecordAt(result, n)->Attributes : nullptr;
         a != nullptr; a = a->Next) {
        if (a->Id == id) {
            return a->Value;
        }
    }
    return nullptr;
}

const SdpDataElement* Children(const SdpDataElement* e) {
    return e != nullptr && Sdp_IsContainer(e->Header) ? static_cast<const SdpDataElement*>(e->Value) : nullptr;
}

bool Converts(uint32_t base, uint32_t encoding) { return base == SDP_TEXT_BASE && encoding == SDP_TEXT_UTF16; }

char* TextOf(const SdpDataElement* e, bool convert) {
    if (e == nullptr || Sdp_Type(e->Header) != SDP_TYPE_TEXT) {
        return nullptr;
    }
    if (convert) {
        return Sdp_Utf16ToUtf8(e->Value, nullptr, e->Length);
    }
    auto* text = static_cast<char*>(Os_Alloc(e->Length + 1));
    if (text != nullptr) {
        if (e->Length != 0) {
            std::memcpy(text, e->Value, e->Length);
        }
        text[e->Length] = '\0';
    }
    return text;
}

// The element right after the first UUID of a chain, depth first.
const SdpDataElement* AfterFirstUuid(const SdpDataElement* chain) {
    for (const SdpDataElement* e = chain; e != nullptr; e = e->Next) {
        if (Sdp_Type(e->Header) == SDP_TYPE_UUID) {
            return e->Next;
        }
        if (Sdp_IsContainer(e->Header)) {
            if (const SdpDataElement* found = AfterFirstUuid(Children(e))) {
                return found;
            }
        }
    }
    return nullptr;
}

int64_t NumberAfter(const SdpResultList* result, uint32_t n, uint16_t protocol, uint8_t header) {
    const SdpDataElement* v = Sdp_ValueAfterUuid(Attribute(result, n, SDP_ATTR_PROTOCOLS), protocol);
    return v != nullptr && v->Header == header ? Sdp_ElementNumber(v) : -1;
}

int64_t Value(const SdpResultList* result, uint32_t n, uint16_t id) {
    return Sdp_ElementNumber(Attribute(result, n, id));
}

char* Text(const SdpResultList* result, uint32_t n, uint16_t id) { return TextOf(Attribute(result, n, id), false); }

// A copy of a sequence attribute's children.
SdpDataElement* ListOf(const SdpResultList* result, uint32_t n, uint16_t id) {
    return Sdp_CopyChain(Children(Attribute(result, n, id)));
}

// The record whose service name equals the text, whole; 0 when none.
uint32_t RecordByName(const SdpResultList* result, const char* name, uint32_t base, uint32_t encoding) {
    const uint32_t count = Sdp_ResultCount(result);
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    for (uint32_t n = 1; n <= count && name != nullptr; ++n) {
        const SdpDataElement* e = Attribute(result, n, SDP_ATTR_NAME);
        if (e == nullptr || Sdp_Type(e->Header) != SDP_TYPE_TEXT) {
            continue;
        }
        bool equal = false;
        if (Converts(base, encoding)) {
            char* text = TextOf(e, true);
            equal = text != nullptr && std::strcmp(text, name) == 0;
            Os_Free(text);
        } else {
            equal = e->Length == length && (length == 0 || std::memcmp(e->Value, name, length) == 0);
        }
        if (equal) {
            return n;
        }
    }
    return 0;
}

uint16_t Unit(const uint8_t* text, uint32_t i) {
    uint16_t unit;
    std::memcpy(&unit, text + 2 * i, 2);
    return unit;
}

// The code point at unit i and how many units it takes (0 at a zero unit or the end).
uint32_t CodePoint(const uint8_t* text, uint32_t units, uint32_t i, uint32_t* point) {
    if (i >= units || Unit(text, i) == 0) {
        return 0;
    }
    const uint16_t u = Unit(text, i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
        const uint16_t low = Unit(text, i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            *point = 0x10000 + ((u - 0xD800u) << 10) + (low - 0xDC00u);
            return 2;
        }
    }
    *point = u;
    return 1;
}

uint32_t Utf8Size(uint32_t point) { return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4; }

}  // namespace

SdpResultList* Sdp_ParseResultList(const uint8_t* list, uint32_t length) {
    SdpDataElement* chain = nullptr;
    if (!Sdp_ParseChain(list, length, &chain) || chain == nullptr || chain->Next != nullptr ||
        Sdp_Type(chain->Header) != SDP_TYPE_SEQUENCE) {
        Sdp_FreeChain(chain);
        return nullptr;
    }
    auto* result = static_cast<SdpResultList*>(Os_Calloc(1, sizeof(SdpResultList)));
    bool parsed = result != nullptr;
    SdpRecord** end = parsed ? &result->Records : nullptr;
    for (SdpDataElement* r = static_cast<SdpDataElement*>(chain->Value); r != nullptr && parsed; r = r->Next) {
        auto* record = static_cast<SdpRecord*>(Os_Calloc(1, sizeof(SdpRecord)));
        if (record == nullptr) {
            parsed = false;
            break;
        }
        *end = record;
        end = &record->Next;
        ++result->Count;
        parsed = TakeRecord(r, record);
    }
    Sdp_FreeChain(chain);
    if (!parsed) {
        Sdp_FreeResultList(result);
        return nullptr;
    }
    return result;
}

void Sdp_FreeResultList(SdpResultList* result) {
    if (result == nullptr) {
        return;
    }
    while (result->Records != nullptr) {
        SdpRecord* record = result->Records;
        result->Records = record->Next;
        while (record->Attributes != nullptr) {
            SdpAttribute* a = record->Attributes;
            record->Attributes = a->Next;
            Sdp_FreeChain(a->Value);
            Os_Free(a);
        }
        Os_Free(record);
    }
    Os_Free(result);
}

void Sdp_FreeList(SdpDataElement* list) { Sdp_FreeChain(list); }

uint32_t Sdp_ResultCount(const SdpResultList* result) { return result != nullptr ? result->Count : 0; }

uint32_t Sdp_ResultServiceClasses(const SdpResultList* result, SdpDataElement** list, uint32_t n) {
    *list = nullptr;
    for (const SdpDataElement* e = Children(Attribute(result, n, SDP_ATTR_SERVICE_CLASSES)); e != nullptr; e = e->Next) {
        if (Sdp_Type(e->Header) == SDP_TYPE_UUID && Sdp_AppendElement(e->Header, e->Length, e->Value, list) != 0) {
            Sdp_FreeChain(*list);
            *list = nullptr;
            return 1;
        }
    }
    return *list != nullptr ? 0 : 1;
}

char* Sdp_ResultServiceName(const SdpResultList* result, uint32_t n, uint32_t base, uint32_t encoding) {
    return TextOf(Attribute(result, n, SDP_ATTR_NAME), Converts(base, encoding));
}

char* Sdp_ResultServiceDescription(const SdpResultList* result, uint32_t n, uint32_t base, uint32_t encoding) {
    return TextOf(Attribute(result, n, SDP_ATTR_DESCRIPTION), Converts(base, encoding));
}

char* Sdp_ResultText0302(const SdpResultList* result, uint32_t n) { return Text(result, n, 0x0302); }
char* Sdp_ResultText0304(const SdpResultList* result, uint32_t n) { return Text(result, n, 0x0304); }
char* Sdp_ResultText0306(const SdpResultList* result, uint32_t n) { return Text(result, n, 0x0306); }
int64_t Sdp_ResultValue0301(const SdpResultList* result, uint32_t n) { return Value(result, n, 0x0301); }
int64_t Sdp_ResultValue0302(const SdpResultList* result, uint32_t n) { return Value(result, n, 0x0302); }
int64_t Sdp_ResultValue0303(const SdpResultList* result, uint32_t n) { return Value(result, n, 0x0303); }
int64_t Sdp_ResultValue0304(const SdpResultList* result, uint32_t n) { return Value(result, n, 0x0304); }
int64_t Sdp_ResultValue030A(const SdpResultList* result, uint32_t n) { return Value(result, n, 0x030A); }
int64_t Sdp_ResultValue030B(const SdpResultList* result, uint32_t n) { return Value(result, n, 0x030B); }
int64_t Sdp_ResultValue030C(const SdpResultList* result, uint32_t n) { return Value(result, n, 0x030C); }

SdpDataElement* Sdp_ResultList0303(const SdpResultList* result, uint32_t n) {
    return ListOf(result, n, SDP_ATTR_SUPPORTED_FORMATS);
}

SdpDataElement* Sdp_ResultLanguageBase(const SdpResultList* result, uint32_t n) {
    return ListOf(result, n, SDP_ATTR_LANGUAGE_BASE);
}

int64_t Sdp_ResultProfileVersion(const SdpResultList* result, uint32_t n) {
    return Sdp_ElementNumber(AfterFirstUuid(Attribute(result, n, SDP_ATTR_PROFILES)));
}

int64_t Sdp_ResultPsm(const SdpResultList* result, uint32_t n) {
    return NumberAfter(result, n, SDP_UUID_L2CAP, SDP_UINT16);
}

int64_t Sdp_ResultChannel(const SdpResultList* result, uint32_t n) {
    return NumberAfter(result, n, SDP_UUID_RFCOMM, SDP_UINT8);
}

SdpDataElement* Sdp_ResultAddlPsm(const SdpResultList* result, uint32_t n) {
    SdpDataElement* psms = nullptr;
    for (const SdpDataElement* list = Children(Attribute(result, n, SDP_ATTR_ADDITIONAL_PROTOCOLS)); list != nullptr;
         list = list->Next) {
        const SdpDataElement* v = Sdp_ValueAfterUuid(Children(list), SDP_UUID_L2CAP);
        if (v != nullptr && v->Header == SDP_UINT16 &&
            Sdp_UInt16Element(&psms, static_cast<uint16_t>(Sdp_ElementNumber(v))) != 0) {
            Sdp_FreeChain(psms);
            return nullptr;
        }
    }
    return psms;
}

SdpDataElement* Sdp_ResultBnepPacketTypes(const SdpResultList* result, uint32_t n, int64_t* version) {
    const SdpDataElement* v = Sdp_ValueAfterUuid(Attribute(result, n, SDP_ATTR_PROTOCOLS), SDP_UUID_BNEP);
    *version = v != nullptr && v->Header == SDP_UINT16 ? Sdp_ElementNumber(v) : -1;
    const SdpDataElement* types = v != nullptr ? v->Next : nullptr;
    return types != nullptr && Sdp_Type(types->Header) == SDP_TYPE_SEQUENCE ? Sdp_CopyChain(Children(types)) : nullptr;
}

int64_t Sdp_ResultPsmByName(const SdpResultList* result, const char* name, uint32_t base, uint32_t encoding) {
    const uint32_t n = RecordByName(result, name, base, encoding);
    return n != 0 ? Sdp_ResultPsm(result, n) : -1;
}

int64_t Sdp_ResultChannelByName(const SdpResultList* result, const char* name, uint32_t base, uint32_t encoding) {
    const uint32_t n = RecordByName(result, name, base, encoding);
    return n != 0 ? Sdp_ResultChannel(result, n) : -1;
}

SdpDataElement* Sdp_ResultAddlPsmByName(const SdpResultList* result, const char* name, uint32_t base,
                                        uint32_t encoding) {
    const uint32_t n = RecordByName(result, name, base, encoding);
    return n != 0 ? Sdp_ResultAddlPsm(result, n) : nullptr;
}

SdpDataElement* Sdp_ResultList0303ByName(const SdpResultList* result, const char* name, uint32_t base,
                                         uint32_t encoding) {
    const uint32_t n = RecordByName(result, name, base, encoding);
    return n != 0 ? Sdp_ResultList0303(result, n) : nullptr;
}

uint32_t Sdp_Utf8Length(const void* text, uint32_t bytes) {
    const auto* t = static_cast<const uint8_t*>(text);
    uint32_t length = 0;
    uint32_t point = 0;
    for (uint32_t i = 0, taken = 0; (taken = CodePoint(t, bytes / 2, i, &point)) != 0; i += taken) {
        length += Utf8Size(point);
    }
    return length;
}

char* Sdp_Utf16ToUtf8(const void* text, char* buffer, uint32_t bytes) {
    if (buffer == nullptr) {
        buffer = static_cast<char*>(Os_Alloc(Sdp_Utf8Length(text, bytes) + 1));
        if (buffer == nullptr) {
            return nullptr;
        }
    }
    const auto* t = static_cast<const uint8_t*>(text);
    auto* out = reinterpret_cast<uint8_t*>(buffer);
    uint32_t point = 0;
    for (uint32_t i = 0, taken = 0; (taken = CodePoint(t, bytes / 2, i, &point)) != 0; i += taken) {
        const uint32_t size = Utf8Size(point);
        if (size == 1) {
            *out++ = static_cast<uint8_t>(point);
            continue;
        }
        static constexpr uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (uint32_t k = size - 1; k > 0; --k) {
            out[k] = static_cast<uint8_t>(0x80 | (point & 0x3F));
            point >>= 6;
        }
        out[0] = static_cast<uint8_t>(kLead[size] | point);
        out += size;
    }
    *out = '\0';
    return buffer;
}
