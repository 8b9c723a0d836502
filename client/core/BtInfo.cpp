#include "client/core/BtInfo.h"

#include <cstring>
#include <iterator>

namespace {

// Store profile id of each profile index 1-16 (index 0 unused; 12 has none).
constexpr DWORD kStoreIdOfIndex[17] = {0, 4, 1, 3, 2, 9, 10, 8, 5, 11, 12, 7, 0, 6, 14, 15, 13};
// Mask bit of each store profile id 0-15.
constexpr DWORD kMaskOfStoreId[16] = {0,     0x2,   0x8,   0x4,   0x1,    0x80,   0x800,  0x400,
                                      0x40,  0x10,  0x20,  0x100, 0x200,  0x1000, 0x2000, 0x4000};

struct MaskName {
    DWORD bits;  // any of them names the profile
    LPCSTR name;
};

// The order in which a mask's profiles are named.
constexpr MaskName kMaskNames[] = {
    {0x1, "CIP"},    {0x4, "PAN"},     {0x300, "PAN"},        {0x2, "DUN"},      {0x8, "SPP"},
    {0x80, "CTP"},   {0x400, "HCRP"},  {0x1040, "HEADSET"},   {0x800, "OBEX-PUSH"},
    {0x10, "FAX"},   {0x20, "LAP"},    {0x2000, "OBEX-FTP"},  {0x4000, "OBEX-SYNC"},
};

}  // namespace

DWORD CBtInfo::ProfileIndexToStoreId(int profileIndex) const {
    return profileIndex >= 1 && profileIndex < static_cast<int>(std::size(kStoreIdOfIndex))
               ? kStoreIdOfIndex[profileIndex]
               : 0;
}

DWORD CBtInfo::StoreIdToMask(DWORD storeId) const {
    return storeId < std::size(kMaskOfStoreId) ? kMaskOfStoreId[storeId] : 0;
}

DWORD CBtInfo::ProfileIndexToMask(int profileIndex) const {
    return StoreIdToMask(ProfileIndexToStoreId(profileIndex));
}

LPCSTR CBtInfo::ProfileMaskNames(LPCSTR separator, DWORD mask) {
    m_text = "";
    if (separator == nullptr) {
        return m_text.GetBuffer();
    }
    for (const MaskName& entry : kMaskNames) {
        if ((mask & entry.bits) != 0) {
            m_text += entry.name;
            m_text += separator;
        }
    }
    const size_t length = std::strlen(m_text.GetBuffer());
    if (length > 0 && *separator != '\0') {
        m_text.GetBuffer()[length - 1] = '\0';
    }
    return m_text.GetBuffer();
}
