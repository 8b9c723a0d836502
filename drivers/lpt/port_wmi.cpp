#include "drivers/lpt/port_wmi.h"

#include "drivers/lpt/driver_frame.h"

const GUID kParallelAllocFreeCountsGuid = {
    0x4BBB69EA, 0x6853, 0x11D2, {0x8E, 0xCE, 0x00, 0xC0, 0x4F, 0x8E, 0xF4, 0x81}};

namespace {

// The block as published: allocations granted, then frees.
struct AllocFreeCounts {
    ULONG grants;
    ULONG frees;
};

WMIGUIDREGINFO g_guids[] = {{&kParallelAllocFreeCountsGuid, 1, 0}};

PortExtension* PortOfPortWmi(PDEVICE_OBJECT device) {
    return static_cast<PortExtension*>(device->DeviceExtension);
}

NTSTATUS QueryRegInfo(PDEVICE_OBJECT device, PULONG flags, PUNICODE_STRING, PUNICODE_STRING* path,
                      PUNICODE_STRING, PDEVICE_OBJECT* pdo) {
    *flags = WMIREG_FLAG_INSTANCE_PDO;
    *path = RegistryPathCopy();
    *pdo = PortOfPortWmi(device)->physicalDevice;
    return STATUS_SUCCESS;
}

NTSTATUS QueryDataBlock(PDEVICE_OBJECT device, PIRP irp, ULONG guidIndex, ULONG, ULONG,
                        PULONG instanceLength, ULONG bufferAvail, PUCHAR buffer) {
    NTSTATUS status = STATUS_SUCCESS;
    if (guidIndex != 0) {
        status = STATUS_WMI_GUID_NOT_FOUND;
    } else if (bufferAvail < sizeof(AllocFreeCounts)) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        const PortExtension* port = PortOfPortWmi(device);
        const AllocFreeCounts counts{port->grants, port->frees};
        RtlCopyMemory(buffer, &counts, sizeof counts);
        *instanceLength = sizeof counts;
    }
    return WmiCompleteRequest(device, irp, status, sizeof(AllocFreeCounts), IO_NO_INCREMENT);
}

}  // namespace

NTSTATUS RegisterPortWmi(PortExtension* port) {
    port->wmi.GuidCount = 1;
    port->wmi.GuidList = g_guids;
    port->wmi.QueryWmiRegInfo = &QueryRegInfo;
    port->wmi.QueryWmiDataBlock = &QueryDataBlock;
    return IoWMIRegistrationControl(port->device, WMIREG_ACTION_REGISTER);
}

VOID DeregisterPortWmi(PortExtension* port) {
    IoWMIRegistrationControl(port->device, WMIREG_ACTION_DEREGISTER);
}

NTSTATUS PortSystemControl(PortExtension* port, PIRP irp) {
    SYSCTL_IRP_DISPOSITION disposition;
    const NTSTATUS status = WmiSystemControl(&port->wmi, port->device, irp, &disposition);
    switch (disposition) {
    case IrpProcessed:
        return status;
    case IrpNotCompleted:
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    default:
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(port->lowerDevice, irp);
    }
}
