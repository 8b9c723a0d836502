#pragma once
// CBtInfo: the client's Bluetooth vocabulary: its numberings of the profiles (profile index
// 1-16, store profile id 0-15, profile-mask bit) and their names. Made on the stack where it is
// needed; a text it returns lives in the object.
#include "lib/classlib/Str.h"
#include "platform/ui/windef.h"

class CBtInfo {
public:
    // The store profile id of a profile index; 0 for a value outside the table.
    DWORD ProfileIndexToStoreId(int profileIndex) const;
    // The mask bit of a store profile id; 0 for a value outside the table.
    DWORD StoreIdToMask(DWORD storeId) const;
    // The mask bit of a profile index (through its store id); 0 for a value outside the table.
    DWORD ProfileIndexToMask(int profileIndex) const;
    // The names of the mask's profiles, each followed by the separator, the last separator
    // character removed; empty for a null separator.
    LPCSTR ProfileMaskNames(LPCSTR separator, DWORD mask);

private:
    CStr m_text;
};
