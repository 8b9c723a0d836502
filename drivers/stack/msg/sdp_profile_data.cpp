// SDP Profile Data of the FACILITY SDP Client indication.
#include "drivers/stack/msg/sdp_profile_data.h"

#include <cstring>

#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "platform/base/byteorder.h"

namespace {

constexpr uint8_t kLongForm = 0xFF;
constexpr uint32_t kLongHeader = 3;
constexpr uint32_t kNameMax = 255;
constexpr uint32_t kMissingVersion = 256;

// A bounded writer: a write that does not fit fails and marks the writer full.
class Writer {
public:
    Writer(uint8_t* buffer, uint32_t size) : m_buffer(buffer), m_size(size) {}

    bool Fits(uint32_t bytes) const { return m_ok && m_size - m_used >= bytes; }
    uint32_t Used() const { return m_used; }
    bool Ok() const { return m_ok; }

    void Bytes(const void* data, uint32_t length) {
        if (!Fits(length)) {
            m_ok = false;
            return;
        }
        if (length != 0) {
            std::memcpy(m_buffer + m_used, data, length);
        }
        m_used += length;
    }
    void U8(uint8_t value) { Bytes(&value, 1); }
    void U32(uint32_t value) {
        uint8_t bytes[4];
        zeq::WriteLe32(bytes, value);
        Bytes(bytes, 4);
    }
    // Opens a CapiStruct in the three-byte form: its position, closed by Close.
    uint32_t Open() {
        const uint32_t at = m_used;
        const uint8_t header[kLongHeader] = {kLongForm, 0, 0};
        Bytes(header, kLongHeader);
        return at;
    }
    void Close(uint32_t at) {
        if (m_ok) {
            zeq::WriteLe16(m_buffer + at + 1, static_cast<uint16_t>(m_used - at - kLongHeader));
        }
    }
    // Forgets what was written after `at`.
    void Rewind(uint32_t at) {
        m_used = at;
        m_ok = true;
    }

private:
    uint8_t* m_buffer;
    uint32_t m_size;
    uint32_t m_used = 0;
    bool m_ok = true;
};

uint32_t Number(int64_t value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

// A length byte and the text, at most 255 bytes; a missing text is empty.
void ShortText(Writer& w, char* text) {
    const uint32_t length = text == nullptr ? 0 : static_cast<uint32_t>(strnlen(text, kNameMax));
    w.U8(static_cast<uint8_t>(length));
    w.Bytes(text, length);
    Os_Free(text);
}

void Version(Writer& w, const SdpResultList* r, uint32_t n) {
    const int64_t version = Sdp_ResultProfileVersion(r, n);
    w.U32(version < 0 ? kMissingVersion : static_cast<uint32_t>(version));
}

// A CapiStruct (three-byte form) of u32 values.
void NumberList(Writer& w, SdpDataElement* list) {
    const uint32_t at = w.Open();
    for (const SdpDataElement* e = list; e != nullptr; e = e->Next) {
        w.U32(Number(Sdp_ElementNumber(e)));
    }
    w.Close(at);
    Sdp_FreeList(list);
}

void PanValues(Writer& w, const SdpResultList* r, uint32_t n) {
    Version(w, r, n);
    int64_t bnepVersion = 0;
    NumberList(w, Sdp_ResultBnepPacketTypes(r, n, &bnepVersion));
    ShortText(w, Sdp_ResultServiceDescription(r, n, SDP_TEXT_BASE, 0));
    w.U32(Number(Sdp_ResultValue030A(r, n)));
}

void EntryValues(Writer& w, const SdpResultList* r, uint32_t n, uint32_t profileId) {
    switch (profileId) {
    case 1:
    case 8:
        Version(w, r, n);
        w.U32(Number(Sdp_ResultValue0301(r, n)));
        break;
    case 2:
    case 14:
        Version(w, r, n);
        break;
    case 3:
    case 9:
        PanValues(w, r, n);
        break;
    case 5:
        Version(w, r, n);
        w.U32(Number(Sdp_ResultValue0302(r, n)));
        w.U32(Number(Sdp_ResultValue0304(r, n)));
        w.U32(Number(Sdp_ResultValue0303(r, n)));
        break;
    case 7:
        Version(w, r, n);
        w.U32(Number(Sdp_ResultValue0302(r, n)));
        break;
    case 10:
        PanValues(w, r, n);
        w.U32(Number(Sdp_ResultValue030B(r, n)));
        w.U32(Number(Sdp_ResultValue030C(r, n)));
        break;
    case 11:
        Version(w, r, n);
        ShortText(w, Sdp_ResultText0302(r, n));
        ShortText(w, Sdp_ResultText0304(r, n));
        ShortText(w, Sdp_ResultText0306(r, n));
        break;
    case 13:
        NumberList(w, Sdp_ResultList0303(r, n));
        break;
    default:
        break;
    }
}

bool CarriesClass(const SdpResultList* r, uint32_t n, uint32_t uuid) {
    SdpDataElement* classes = nullptr;
    if (Sdp_ResultServiceClasses(r, &classes, n) != 0) {
        return false;
    }
    const SdpUuid wanted = Sdp_Uuid16(static_cast<uint16_t>(uuid));
    bool found = false;
    for (const SdpDataElement* e = classes; e != nullptr && !found; e = e->Next) {
        SdpUuid uuidOf{};
        found = Sdp_ElementUuid(*e, &uuidOf) && Sdp_UuidEqual(uuidOf, wanted) != 0;
    }
    Sdp_FreeList(classes);
    return found;
}

bool HasData(uint32_t profileId) {
    return profileId <= 5 || (profileId >= 7 && profileId <= 11) || profileId == 13 || profileId == 14;
}

}  // namespace

uint32_t Sdm_BuildProfileData(const SdpResultList* result, uint32_t profileId, uint8_t* buffer, uint32_t size) {
    const uint32_t count = Sdp_ResultCount(result);
    if (count == 0 || size < kLongHeader) {
        return 0;
    }
    const uint32_t uuid = ProfReg_ProfileToUuid(profileId);
    Writer w(buffer, size);
    const uint32_t all = w.Open();
    for (uint32_t n = 1; n <= count && w.Ok(); ++n) {
        if (uuid == 0 || !CarriesClass(result, n, uuid)) {
            continue;
        }
        const uint32_t entry = w.Open();
        if (HasData(profileId)) {
            ShortText(w, Sdp_ResultServiceName(result, n, SDP_TEXT_BASE, 0));
            EntryValues(w, result, n, profileId);
        }
        if (!w.Ok()) {
            w.Rewind(entry);  // the entries before it are sent; this one and the rest do not fit
            break;
        }
        w.Close(entry);
    }
    w.Close(all);
    return w.Used();
}
