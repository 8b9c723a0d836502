#include "service/ProfileNameList.h"

#include <cstring>

#include "drivers/stack/msg/struct_cursor.h"
#include "platform/base/byteorder.h"

namespace {

inline constexpr uint8_t kLongForm = 0xFF;
inline constexpr uint32_t kAddressSize = 6;
inline constexpr uint32_t kKeySize = 16;

void CopyName(char* field, size_t fieldSize, const StructCursor& text) {
    const uint32_t kept = text.Left < fieldSize - 1 ? text.Left : static_cast<uint32_t>(fieldSize - 1);
    if (kept) std::memcpy(field, text.Position, kept);
    field[kept] = 0;
}

// One entry's contents into `entry`; false for anything the entry's form does not allow.
bool ReadEntry(StructCursor cursor, ProfileNameEntry& entry) {
    StructCursor address, key, skipped, name, remoteName{nullptr, 0};
    uint32_t pinState = 0, kind = 0, profileId = 0;
    if (!cursor.Struct(&address) || !cursor.Struct(&key) || !cursor.Struct(&skipped) || !cursor.U32(&pinState) ||
        !cursor.U32(&kind) || !cursor.U16(&profileId) || !cursor.Struct(&name))
        return false;
    if (!cursor.AtEnd() && !cursor.Struct(&remoteName)) return false;
    if ((address.Left != 0 && address.Left != kAddressSize) || (key.Left != 0 && key.Left != kKeySize) ||
        name.Left > kNameListMaxName || remoteName.Left > kNameListMaxName)
        return false;
    entry = {};
    if (address.Left) std::memcpy(entry.address, address.Position, kAddressSize);
    entry.linkKeyKnown = key.Left == kKeySize ? 1 : 0;
    if (key.Left) std::memcpy(entry.linkKey, key.Position, kKeySize);
    entry.type = kind;
    entry.profileIndex = static_cast<uint16_t>(profileId);
    CopyName(entry.localName, sizeof(entry.localName), name);
    CopyName(entry.remoteName, sizeof(entry.remoteName), remoteName);
    return true;
}

// A text field of an entry: its bytes up to the NUL or the field's end, at most 254.
uint32_t NameLength(const char* field, size_t fieldSize) {
    const size_t length = strnlen(field, fieldSize);
    return static_cast<uint32_t>(length < kNameListMaxName ? length : kNameListMaxName);
}

uint8_t* PutShortStruct(uint8_t* at, const void* data, uint32_t length) {
    *at++ = static_cast<uint8_t>(length);
    if (length) std::memcpy(at, data, length);
    return at + length;
}

uint32_t StructSize(uint32_t length) { return length < kLongForm ? 1 + length : 3 + length; }

uint32_t EntryContentSize(const ProfileNameEntry& e) {
    const uint32_t key = e.linkKeyKnown ? kKeySize : 0;
    return StructSize(kAddressSize) + StructSize(key) + 1 + 4 + 4 + 2 +
           StructSize(NameLength(e.localName, sizeof(e.localName))) +
           StructSize(NameLength(e.remoteName, sizeof(e.remoteName)));
}

// Writes a struct header for `length` content bytes; returns where the contents go.
uint8_t* PutStructHeader(uint8_t* at, uint32_t length) {
    if (length < kLongForm) {
        *at = static_cast<uint8_t>(length);
        return at + 1;
    }
    at[0] = kLongForm;
    zeq::WriteLe16(at + 1, static_cast<uint16_t>(length));
    return at + 3;
}

uint8_t* PutEntry(uint8_t* at, const ProfileNameEntry& e) {
    at = PutStructHeader(at, EntryContentSize(e));
    at = PutShortStruct(at, e.address, kAddressSize);
    at = PutShortStruct(at, e.linkKey, e.linkKeyKnown ? kKeySize : 0);
    *at++ = 0;  // no PIN
    zeq::WriteLe32(at, 0);
    zeq::WriteLe32(at + 4, e.type);
    zeq::WriteLe16(at + 8, e.profileIndex);
    at += 10;
    at = PutShortStruct(at, e.localName, NameLength(e.localName, sizeof(e.localName)));
    return PutShortStruct(at, e.remoteName, NameLength(e.remoteName, sizeof(e.remoteName)));
}

}  // namespace

ProfileNameAccumulator::Outcome ProfileNameAccumulator::Feed(BtStruct confParam) {
    StructCursor list = StructCursor::Of(confParam);
    uint32_t count = 0;
    if (!list.U32(&count)) {
        m_entries.clear();
        return Outcome::Malformed;
    }
    if (count == 0) return Outcome::Unchanged;
    for (uint32_t i = 0; i < count; ++i) {
        StructCursor entry;
        if (list.AtEnd() || !list.Struct(&entry)) break;
        if (entry.AtEnd()) return Outcome::Complete;
        ProfileNameEntry read;
        if (!ReadEntry(entry, read)) break;
        m_entries.push_back(read);
        if (i + 1 == count) return Outcome::More;
    }
    m_entries.clear();
    return Outcome::Malformed;
}

uint32_t BuildProfileNameList(const ProfileNameEntry* entries, uint32_t n, uint8_t* out, uint32_t room,
                              uint32_t& length) {
    // The parameter always takes the long form: its contents rarely stay under 255 bytes.
    uint32_t used = 3 + 4;
    uint32_t taken = 0;
    while (taken < n) {
        const uint32_t size = StructSize(EntryContentSize(entries[taken]));
        if (used + size > room || used + size - 3 > 0xFFFF) break;
        used += size;
        ++taken;
    }
    length = 0;
    if (taken == 0) return 0;
    uint8_t* at = out + 7;
    for (uint32_t i = 0; i < taken; ++i) at = PutEntry(at, entries[i]);
    out[0] = kLongForm;
    zeq::WriteLe16(out + 1, static_cast<uint16_t>(used - 3));
    zeq::WriteLe32(out + 3, taken);
    length = used;
    return taken;
}

uint32_t BuildProfileNameQuery(uint8_t* out, uint32_t room) {
    if (room < 6) return 0;
    out[0] = 5;
    zeq::WriteLe32(out + 1, 0);
    out[5] = 0;
    return 6;
}
