// The power settings of a device's hardware key.
#include "os/hwsettings.h"

namespace {

constexpr ULONG kHardwareKey = PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE;

}  // namespace

NTSTATUS CHardwareKeySettings::Load(PDEVICE_OBJECT physicalDevice) {
    m_device = physicalDevice;
    NTSTATUS status = STATUS_SUCCESS;
    CDeviceRegKey key(physicalDevice, kHardwareKey, &status);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_allowDeviceWake = Read(key, u"AllowDeviceWake", 1);
    m_allowAutoPowerManagement = Read(key, u"AllowAutoPowerManagement", 0);
    m_autoPowerDownDelay = Read(key, u"AutoPowerDownDelay", 60);
    return STATUS_SUCCESS;
}

ULONG CHardwareKeySettings::Read(CDeviceRegKey& key, PCWSTR name, ULONG defaultValue) {
    ULONG value = defaultValue;
    if (NT_SUCCESS(key.ReadValueOfType(name, REG_DWORD))) {
        key.GetValueDword(&value);
    }
    return value;
}

NTSTATUS CHardwareKeySettings::Write(PCWSTR name, ULONG value) {
    NTSTATUS status = STATUS_SUCCESS;
    CDeviceRegKey key(m_device, kHardwareKey, &status);
    return NT_SUCCESS(status) ? key.SetValueDword(name, value) : status;
}

NTSTATUS CHardwareKeySettings::SetAllowDeviceWake(BOOLEAN allow) {
    m_allowDeviceWake = allow ? 1 : 0;
    return Write(u"AllowDeviceWake", m_allowDeviceWake);
}

NTSTATUS CHardwareKeySettings::SetAllowAutoPowerManagement(BOOLEAN allow) {
    m_allowAutoPowerManagement = allow ? 1 : 0;
    return Write(u"AllowAutoPowerManagement", m_allowAutoPowerManagement);
}
