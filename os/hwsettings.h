#pragma once
// The power settings of a device, kept in its hardware key of the current hardware profile
// (IoOpenDeviceRegistryKey kind device + current profile, standard rights) as REG_DWORD values:
// "AllowDeviceWake" (default 1), "AllowAutoPowerManagement" (default 0) and
// "AutoPowerDownDelay" (default 60 seconds). A missing or mistyped value reads as its default;
// a change is written back at once. PASSIVE_LEVEL.
#include "os/regkey.h"

class CHardwareKeySettings : public CPoolObject {
public:
    // Opens the hardware key and reads the three settings. A failed open answers its status: the
    // device is then not created.
    NTSTATUS Load(PDEVICE_OBJECT physicalDevice);

    BOOLEAN AllowDeviceWake() const { return m_allowDeviceWake != 0; }
    BOOLEAN AllowAutoPowerManagement() const { return m_allowAutoPowerManagement != 0; }
    ULONG AutoPowerDownDelay() const { return m_autoPowerDownDelay; }

    NTSTATUS SetAllowDeviceWake(BOOLEAN allow);
    NTSTATUS SetAllowAutoPowerManagement(BOOLEAN allow);

private:
    ULONG Read(CDeviceRegKey& key, PCWSTR name, ULONG defaultValue);
    NTSTATUS Write(PCWSTR name, ULONG value);

    PDEVICE_OBJECT m_device = nullptr;
    ULONG m_allowDeviceWake = 1;
    ULONG m_allowAutoPowerManagement = 0;
    ULONG m_autoPowerDownDelay = 60;
};
