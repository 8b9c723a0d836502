// A driver for the adapter's device in a running system host: started by the PnP manager on the
// USB bus, it configures the adapter through the USB transport, keeps event requests queued and
// sends Reset, Read Local Version Information and Read BD_ADDR, one behind the other.
#include "os/StackLock.h"
#include "os/UsbTransport.h"
#include "os/startup.h"
#include "platform/kernel/pnpmgr.h"

namespace {

constexpr GUID kBluetoothClass = {0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};
constexpr UCHAR kCommands[][3] = {{0x03, 0x0C, 0}, {0x01, 0x10, 0}, {0x09, 0x10, 0}};
constexpr ULONG kEventRequests = 2;

struct Extension {
    PDEVICE_OBJECT lower;
    CUsbHciTransport* transport;
    TransportRequest* requests[kEventRequests + sizeof(kCommands) / sizeof(kCommands[0])];
};

Extension* ExtensionOf(PDEVICE_OBJECT device) { return static_cast<Extension*>(device->DeviceExtension); }

VOID Completed(TransportRequest* request) {
    if (request->type == kHciEvent) {
        request->transport->Submit(request);  // the event pipe stays served
    }
}

VOID Failed(ULONG, TransportRequest*) {}

VOID StartTransport(Extension* e) {
    e->transport = new CUsbHciTransport(e->lower);
    if (e->transport == nullptr || e->transport->SetConfiguration(0) != STATUS_SUCCESS) {
        return;
    }
    e->transport->Start(Completed, Failed);
    ULONG n = 0;
    for (; n < kEventRequests; ++n) {
        TransportRequest* r = e->transport->AllocRequest(kRequestPlain, 260);
        r->type = kHciEvent;
        r->length = r->capacity;
        e->requests[n] = r;
        e->transport->Submit(r);
    }
    for (const UCHAR* command : kCommands) {
        TransportRequest* r = e->transport->AllocRequest(kRequestPlain, 3);
        r->type = kHciCommand;
        r->length = 3;
        CopyBytes(r->data, command, 3);
        e->requests[n++] = r;
        e->transport->Submit(r);
    }
}

VOID StopTransport(Extension* e) {
    if (e->transport == nullptr) {
        return;
    }
    e->transport->Stop();
    for (TransportRequest* r : e->requests) {
        e->transport->FreeRequest(r);
    }
    delete e->transport;
    e->transport = nullptr;
}

NTSTATUS Done(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Done, &event, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    }
    return irp->IoStatus.Status;
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    Extension* e = ExtensionOf(device);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_START_DEVICE) {
        const NTSTATUS status = ForwardAndWait(e->lower, irp);
        if (NT_SUCCESS(status)) {
            StartTransport(e);
        }
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    if (minor == IRP_MN_SURPRISE_REMOVAL || minor == IRP_MN_REMOVE_DEVICE) {
        StopTransport(e);
    }
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(e->lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(e->lower);
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_POWER) {
        PoStartNextPowerIrp(irp);
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ExtensionOf(device)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ExtensionOf(device)->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

VOID Unload(PDRIVER_OBJECT) {
    RunExitFunctions();
    MemExit();
}

}  // namespace

// The stack's entry points the driver library expects; this driver runs no stack.
ULONG Bt_GetApplRecordSize() { return 0; }
LONG Bt_StackThreadBody() { return 0; }

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    if (!MemInit(0)) {
        return STATUS_UNSUCCESSFUL;
    }
    CallStaticConstructors();
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = PassDown;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = PassDown;
    driver->DriverUnload = Unload;
    // Installed for the adapter's hardware ID, as its setup would: the bus's device finds it.
    return zeq::PnpInstallDriver(kBluetoothClass, u"USB\\VID_FFFF&PID_0001", u"usb_host_testdrv", u"");
}
