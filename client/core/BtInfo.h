#pragma once
// CBtInfo: the client's Bluetooth vocabulary: its three numberings of the profiles (profile
// index 1-16 as the stack numbers them, store profile id 0-15, profile-mask bit), their names
// and texts, the decoding of a Class of Device into texts and a device picture, and the names
// of the first Bluetooth company identifiers. Made on the stack where it is needed; a text it
// returns lives in the object until its next text.
#include "lib/classlib/Str.h"
#include "platform/ui/windef.h"

// One row of the store's profile name table: a store profile id and its name.
struct ProfileNameRow {
    DWORD storeId;
    char name[528];
};
static_assert(sizeof(ProfileNameRow) == 532);

inline constexpr int kProfileNameRows = 16;
extern const ProfileNameRow ProfileNameTable[kProfileNameRows];

class CBtInfo {
public:
    // Sizes of the three texts of DecodeClassOfDevice, terminator included.
    static constexpr int kServiceTextSize = 765;
    static constexpr int kClassTextSize = 510;
    // Rows of the device picture table and the default row.
    static constexpr int kDevicePictures = 11;
    static constexpr int kDefaultDevicePicture = 10;

    // The name of a store id when its mask bit is in the mask, else null. Ids 3, 11 and 12
    // test 0x4, 0x100 and 0x200 and all name id 3; ids 9 and 10 always give null.
    LPCSTR StoreIdNameInMask(DWORD storeId, DWORD mask) const;
    // The names of the mask's profiles, each followed by the separator, the last separator
    // character removed; empty for a null separator.
    LPCSTR ProfileMaskNames(LPCSTR separator, DWORD mask);
    // The long-name text id of a store id when its mask bit is in the mask, else 0.
    DWORD StoreIdLongTextId(DWORD storeId, DWORD mask) const;
    // The short texts of the mask's profiles joined like ProfileMaskNames; empty when the mask
    // names more than two profiles.
    LPCSTR ProfileMaskText(LPCSTR separator, DWORD mask);
    // The name of a store id in ProfileNameTable; null when absent.
    LPCSTR FindProfileName(DWORD storeId) const;
    DWORD ProfileIndexToTextId(int profileIndex) const;
    DWORD ProfileIndexToTextId2(int profileIndex) const;
    DWORD ProfileIndexToStoreId(int profileIndex) const;
    // The store id of a mask bit; 0x1000 gives 8 like 0x40.
    DWORD MaskToStoreId(DWORD mask) const;
    // The store id of the first row of ProfileNameTable whose name matches without case; 0.
    DWORD FindStoreIdByName(LPCSTR name) const;
    DWORD ProfileIndexToMask(int profileIndex) const;
    DWORD StoreIdToMask(DWORD storeId) const;
    int StoreIdToProfileIndex(DWORD storeId) const;
    int MaskToProfileIndex(DWORD mask) const;
    // The service, major and minor texts of a Class of Device into buffers of
    // kServiceTextSize, kClassTextSize and kClassTextSize bytes.
    void DecodeClassOfDevice(DWORD classOfDevice, LPSTR service, LPSTR major, LPSTR minor) const;
    // The device picture table's row for a Class of Device and an address (6 bytes, least
    // significant first; null is no maker's address).
    int DevicePicture(DWORD classOfDevice, const BYTE* address) const;
    // The name of a Bluetooth company identifier 0-55, else "_BT_Company_Identifiers_unknown".
    LPCSTR CompanyName(DWORD id) const;
    // The bitmap resource id of the device's picture.
    DWORD DevicePictureBitmap(DWORD classOfDevice, const BYTE* address) const;

private:
    CStr m_text;
};
