#pragma once
// The PnP device with the user's power settings (kept in the device's hardware key) and their WMI
// data blocks: the wake-enable and the power-enable block, one byte each.
#include "os/hwsettings.h"
#include "os/pnpdevice.h"

// {A9546A82-FEB0-11D0-BD26-00AA00B7B32A}: the device may wake the system.
extern const GUID GUID_POWER_DEVICE_WAKE_ENABLE;
// {827C0A6F-FEB0-11D0-BD26-00AA00B7B32A}: the device may power down when idle.
extern const GUID GUID_POWER_DEVICE_ENABLE;

class CPowerPnpDevice : public CPnpDevice {
public:
    // As CPnpDevice, then the settings are read; a failed read fails the construction.
    CPowerPnpDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, const CDeviceSpec& spec);

protected:
    NTSTATUS WmiDispatch(CLockedIrp* irp) override;
    BOOLEAN IdleSettings(PULONG delaySeconds) override;
    BOOLEAN WakeAllowed() override;
    VOID RegisterWmi() override;
    VOID DeregisterWmi() override;

private:
    static NTSTATUS QueryRegInfo(PDEVICE_OBJECT device, PULONG flags, PUNICODE_STRING instanceName,
                                 PUNICODE_STRING* registryPath, PUNICODE_STRING mofResourceName,
                                 PDEVICE_OBJECT* pdo);
    static NTSTATUS QueryDataBlock(PDEVICE_OBJECT device, PIRP irp, ULONG guidIndex,
                                   ULONG instanceIndex, ULONG instanceCount, PULONG instanceLengths,
                                   ULONG bufferAvail, PUCHAR buffer);
    static NTSTATUS SetDataBlock(PDEVICE_OBJECT device, PIRP irp, ULONG guidIndex,
                                 ULONG instanceIndex, ULONG bufferSize, PUCHAR buffer);
    static CPowerPnpDevice* FromDevice(PDEVICE_OBJECT device);
    static NTSTATUS CheckBlock(ULONG instanceIndex, ULONG bufferSize);
    BOOLEAN IsWakeGuid(ULONG guidIndex) const;

    CHardwareKeySettings m_settings;
    BOOLEAN m_wmiRegistered = FALSE;
    WMIGUIDREGINFO m_guids[2]{};
    WMILIB_CONTEXT m_wmi{};
};
