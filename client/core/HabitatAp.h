#pragma once
// CHabitatAp: one profile entry of a habitat (a device of a location with one of its profiles),
// read by property id: 1080 the device address, 1081 the device name, 1082 the driver name,
// 1083 the profile name, 1084 the profile index, 1085 the delete mark.
#include "lib/classlib/BaseObject.h"
#include "lib/classlib/BdAddress.h"
#include "lib/classlib/Str.h"

class CHabitatAp : public CBaseObject {
public:
    static constexpr int kAddress = 1080;
    static constexpr int kDeviceName = 1081;
    static constexpr int kDriverName = 1082;
    static constexpr int kProfileName = 1083;
    static constexpr int kProfileIndex = 1084;
    static constexpr int kDeleteMark = 1085;

    CHabitatAp();
    ~CHabitatAp() override;

    // The address text for 1080, the texts of 1081-1083; null for other ids.
    virtual LPCSTR GetText(int property);
    // Sets the address (1080, from its text) or a text; 1 when the value changed.
    virtual BOOL SetText(int property, LPCSTR text);
    // The delete mark (1085).
    virtual DWORD GetValue();
    // Sets the profile index (1084) or the delete mark (1085); 0 for other ids.
    virtual BOOL SetValue(int property, DWORD value);
    DWORD GetProfileIndex() const { return m_profileIndex; }
    virtual BOOL IsAddressEmpty();
    // Writes the entry's address (1080) into `address`; 0 for other ids.
    virtual BOOL CopyAddressTo(int property, CBdAddress& address);
    virtual void Assign(const CHabitatAp& other);

private:
    CBdAddress m_address;
    CStr m_deviceName;
    DWORD m_profileIndex = 0;
    CStr m_driverName;
    CStr m_profileName;
    DWORD m_deleteMark = 0;
};
