// A driver for the system host's tests: one named device whose security admits the machine's
// SYSTEM and Administrators only, and which answers every open.
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/registry/principals.h"

namespace {

std::vector<uint8_t> g_descriptor;

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

VOID Unload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\zeqsecured");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(driver->DeviceObject);
}

}  // namespace

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    using namespace zeq::reg;
    SecurityDescriptor sd;
    sd.owner = SystemSid();
    sd.dacl = {{kAccessAllowedAce, 0, FILE_ALL_ACCESS, SystemSid()},
               {kAccessAllowedAce, 0, FILE_ALL_ACCESS, AdministratorsSid()}};
    g_descriptor = EncodeSecurityDescriptor(sd);
    UNICODE_STRING name;
    UNICODE_STRING link;
    RtlInitUnicodeString(&name, u"\\Device\\zeqsecured");
    RtlInitUnicodeString(&link, u"\\DosDevices\\zeqsecured");
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    device->SecurityDescriptor = g_descriptor.data();
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP}) {
        driver->MajorFunction[major] = Dispatch;
    }
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
