#include "client/core/HabitatAp.h"

#include <cstring>

namespace {

// Stores the text; true when it differs from the one held.
bool Replace(CStr& field, LPCSTR text) {
    const LPCSTR value = text != nullptr ? text : "";
    if (std::strcmp(field.GetBuffer(), value) == 0) {
        return false;
    }
    field = value;
    return true;
}

}  // namespace

CHabitatAp::CHabitatAp() = default;
CHabitatAp::~CHabitatAp() = default;

LPCSTR CHabitatAp::GetText(int property) {
    switch (property) {
        case kAddress: return m_address.ToString();
        case kDeviceName: return m_deviceName.GetBuffer();
        case kDriverName: return m_driverName.GetBuffer();
        case kProfileName: return m_profileName.GetBuffer();
        default: return nullptr;
    }
}

BOOL CHabitatAp::SetText(int property, LPCSTR text) {
    switch (property) {
        case kAddress: {
            CBdAddress parsed;
            if (text == nullptr || !parsed.Parse(text) || m_address.IsEqual(parsed.GetBytes())) {
                return FALSE;
            }
            m_address.Set(parsed.GetBytes());
            return TRUE;
        }
        case kDeviceName: return Replace(m_deviceName, text);
        case kDriverName: return Replace(m_driverName, text);
        case kProfileName: return Replace(m_profileName, text);
        default: return FALSE;
    }
}

DWORD CHabitatAp::GetValue() {
    return m_deleteMark;
}

BOOL CHabitatAp::SetValue(int property, DWORD value) {
    DWORD* field = property == kProfileIndex ? &m_profileIndex
                   : property == kDeleteMark ? &m_deleteMark
                                             : nullptr;
    if (field == nullptr) {
        return FALSE;
    }
    *field = value;
    return TRUE;
}

BOOL CHabitatAp::IsAddressEmpty() {
    return m_address.IsZero();
}

BOOL CHabitatAp::CopyAddressTo(int property, CBdAddress& address) {
    if (property != kAddress) {
        return FALSE;
    }
    return address.Set(m_address.GetBytes());
}

void CHabitatAp::Assign(const CHabitatAp& other) {
    m_address.Set(other.m_address.GetBytes());
    m_deviceName = other.m_deviceName;
    m_profileIndex = other.m_profileIndex;
    m_driverName = other.m_driverName;
    m_profileName = other.m_profileName;
    m_deleteMark = other.m_deleteMark;
}
