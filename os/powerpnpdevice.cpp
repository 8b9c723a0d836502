// The user's power settings of a device and their WMI data blocks.
#include "os/powerpnpdevice.h"

#include "os/driver.h"
#include "os/flavour.h"

const GUID GUID_POWER_DEVICE_WAKE_ENABLE = {
    0xA9546A82, 0xFEB0, 0x11D0, {0xBD, 0x26, 0x00, 0xAA, 0x00, 0xB7, 0xB3, 0x2A}};
const GUID GUID_POWER_DEVICE_ENABLE = {
    0x827C0A6F, 0xFEB0, 0x11D0, {0xBD, 0x26, 0x00, 0xAA, 0x00, 0xB7, 0xB3, 0x2A}};

CPowerPnpDevice::CPowerPnpDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice,
                                 const CDeviceSpec& spec)
    : CPnpDevice(driver, physicalDevice, spec) {
    if (NT_SUCCESS(Status())) {
        const NTSTATUS status = m_settings.Load(physicalDevice);
        if (!NT_SUCCESS(status)) {
            FailConstruction(status);
        }
    }
}

CPowerPnpDevice* CPowerPnpDevice::FromDevice(PDEVICE_OBJECT device) {
    return static_cast<CPowerPnpDevice*>(ObjectFromDevice(device));
}

BOOLEAN CPowerPnpDevice::IdleSettings(PULONG delaySeconds) {
    *delaySeconds = m_settings.AutoPowerDownDelay();
    return SupportsIdlePowerDown() && m_settings.AllowAutoPowerManagement();
}

BOOLEAN CPowerPnpDevice::WakeAllowed() {
    DEVICE_POWER_STATE deepest = PowerDeviceUnspecified;
    return CanWake(&deepest) && m_settings.AllowDeviceWake();
}

VOID CPowerPnpDevice::RegisterWmi() {
    DEVICE_POWER_STATE deepest = PowerDeviceUnspecified;
    const BOOLEAN canWake = CanWake(&deepest);
    ULONG count = 0;
    if (canWake) {
        m_guids[count++] = WMIGUIDREGINFO{&GUID_POWER_DEVICE_WAKE_ENABLE, 1, 0};
    }
    if (SupportsIdlePowerDown() || (IsWdmFlavour3() && canWake)) {
        m_guids[count++] = WMIGUIDREGINFO{&GUID_POWER_DEVICE_ENABLE, 1, 0};
    }
    m_wmi = WMILIB_CONTEXT{count, m_guids, QueryRegInfo, QueryDataBlock, SetDataBlock};
    m_wmiRegistered = NT_SUCCESS(IoWMIRegistrationControl(Device(), WMIREG_ACTION_REGISTER));
}

VOID CPowerPnpDevice::DeregisterWmi() {
    if (m_wmiRegistered) {
        IoWMIRegistrationControl(Device(), WMIREG_ACTION_DEREGISTER);
        m_wmiRegistered = FALSE;
    }
}

NTSTATUS CPowerPnpDevice::WmiDispatch(CLockedIrp* irp) {
    if (!m_wmiRegistered) {
        return irp->Forward();
    }
    SYSCTL_IRP_DISPOSITION disposition = IrpProcessed;
    const NTSTATUS status = WmiSystemControl(&m_wmi, Device(), irp->Irp(), &disposition);
    switch (disposition) {
        case IrpProcessed:
            irp->DeleteCompleted();
            return status;
        case IrpNotCompleted:
            return irp->CompleteAndDelete(irp->Status());
        default:
            return irp->Forward();
    }
}

BOOLEAN CPowerPnpDevice::IsWakeGuid(ULONG guidIndex) const {
    return m_guids[guidIndex].Guid == &GUID_POWER_DEVICE_WAKE_ENABLE;
}

NTSTATUS CPowerPnpDevice::QueryRegInfo(PDEVICE_OBJECT device, PULONG flags, PUNICODE_STRING,
                                       PUNICODE_STRING* registryPath, PUNICODE_STRING,
                                       PDEVICE_OBJECT* pdo) {
    *flags = WMIREG_FLAG_INSTANCE_PDO;
    *registryPath = const_cast<PUNICODE_STRING>(GetDriverObject()->RegistryPath());
    *pdo = FromDevice(device)->PhysicalDevice();
    return STATUS_SUCCESS;
}

// Each block has one instance of one byte.
NTSTATUS CPowerPnpDevice::CheckBlock(ULONG instanceIndex, ULONG bufferSize) {
    if (instanceIndex != 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return bufferSize < 1 ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

NTSTATUS CPowerPnpDevice::QueryDataBlock(PDEVICE_OBJECT device, PIRP irp, ULONG guidIndex,
                                         ULONG instanceIndex, ULONG, PULONG instanceLengths,
                                         ULONG bufferAvail, PUCHAR buffer) {
    CPowerPnpDevice* self = FromDevice(device);
    const NTSTATUS status = CheckBlock(instanceIndex, bufferAvail);
    if (NT_SUCCESS(status)) {
        *buffer = self->IsWakeGuid(guidIndex) ? self->m_settings.AllowDeviceWake()
                                              : self->m_settings.AllowAutoPowerManagement();
        *instanceLengths = 1;
    }
    return WmiCompleteRequest(device, irp, status, 1, IO_NO_INCREMENT);
}

NTSTATUS CPowerPnpDevice::SetDataBlock(PDEVICE_OBJECT device, PIRP irp, ULONG guidIndex,
                                       ULONG instanceIndex, ULONG bufferSize, PUCHAR buffer) {
    CPowerPnpDevice* self = FromDevice(device);
    NTSTATUS status = CheckBlock(instanceIndex, bufferSize);
    if (NT_SUCCESS(status)) {
        status = self->IsWakeGuid(guidIndex)
                     ? self->m_settings.SetAllowDeviceWake(*buffer != 0)
                     : self->m_settings.SetAllowAutoPowerManagement(*buffer != 0);
    }
    if (NT_SUCCESS(status)) {
        self->WakePermissionChanged();
    }
    return WmiCompleteRequest(device, irp, status, 0, IO_NO_INCREMENT);
}
