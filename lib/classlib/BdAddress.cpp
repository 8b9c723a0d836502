#include "lib/classlib/BdAddress.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxGroupDigits = 2;

// Storage position of the byte that text position `index` (0 the most significant) names.
int StorageIndex(int index) {
    return CBdAddress::kLength - 1 - index;
}

// Length of the run of hex digits at `text`.
size_t HexRun(LPCSTR text) {
    size_t n = 0;
    while (std::isxdigit(static_cast<unsigned char>(text[n]))) {
        ++n;
    }
    return n;
}

// The byte of a group of one or two hex digits at `text`; false for any other group.
bool HexGroup(LPCSTR text, size_t digits, BYTE& value) {
    if (digits == 0 || digits > kMaxGroupDigits) {
        return false;
    }
    const char group[kMaxGroupDigits + 1] = {text[0], digits > 1 ? text[1] : '\0', '\0'};
    value = static_cast<BYTE>(std::strtoul(group, nullptr, 16));
    return true;
}

}  // namespace

CBdAddress::CBdAddress() = default;

BOOL CBdAddress::Get(BYTE* record) const {
    if (record != nullptr) {
        std::memcpy(record, m_address, kLength);
    }
    return TRUE;
}

BYTE CBdAddress::GetByte(int index) const {
    return index >= 0 && index < kLength ? m_address[index] : 0;
}

BOOL CBdAddress::CopyTo(BYTE* bytes) const {
    if (bytes == nullptr) {
        return FALSE;
    }
    std::memcpy(bytes, m_address, kLength);
    return TRUE;
}

const BYTE* CBdAddress::GetBytes() const {
    return m_address;
}

LPCSTR CBdAddress::ToString() {
    m_text.sprintf("%02x:%02x:%02x:%02x:%02x:%02x", m_address[5], m_address[4], m_address[3], m_address[2],
                   m_address[1], m_address[0]);
    return m_text.MakeUpper();
}

LPCSTR CBdAddress::ByteText(int index) {
    if (index < 0 || index >= kLength) {
        return nullptr;
    }
    m_text.sprintf("%02x", m_address[StorageIndex(index)]);
    return m_text.MakeUpper();
}

BOOL CBdAddress::IsEqual(const BYTE* bytes) const {
    return bytes != nullptr && std::memcmp(bytes, m_address, kLength) == 0;
}

BOOL CBdAddress::IsZero() const {
    static constexpr BYTE kZero[kLength] = {};
    return IsEqual(kZero);
}

BOOL CBdAddress::Parse(LPCSTR text) {
    Clear();
    if (text == nullptr) {
        return FALSE;
    }
    BYTE parsed[kLength];
    for (int index = 0; index < kLength; ++index) {
        const size_t digits = HexRun(text);
        if (!HexGroup(text, digits, parsed[StorageIndex(index)])) {
            return FALSE;
        }
        text += digits;
        if (index < kLength - 1) {
            if (*text != ':' && *text != '-') {
                return FALSE;
            }
            ++text;
        }
    }
    return *text == '\0' ? Set(parsed) : FALSE;
}

BOOL CBdAddress::SetByteText(LPCSTR text, int index) {
    if (text == nullptr || index < 0 || index >= kLength) {
        return FALSE;
    }
    const size_t digits = HexRun(text);
    return text[digits] == '\0' && HexGroup(text, digits, m_address[StorageIndex(index)]);
}

BOOL CBdAddress::Set(const BYTE* record) {
    if (record != nullptr) {
        std::memcpy(m_address, record, kLength);
    }
    return TRUE;
}

void CBdAddress::Clear() {
    std::memset(m_address, 0, kLength);
    m_text.Set("", 0);
}
