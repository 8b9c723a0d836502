// A small driver for the I/O manager's tests, built into two shared objects. DriverEntry makes a
// named control device with a \DosDevices link; AddDevice attaches a function device to a
// physical device object and enables its device interface. Every open keeps the last data written
// to it; a READ with nothing to read waits (cancelably) for the next WRITE.
#include "platform/kernel/tests/testdriver/testdriver.h"

#include <cstring>
#include <initializer_list>

#include "platform/kernel/tests/io_helpers.h"
#include "platform/kernel/wdm.h"

// One per driver image: the test checks that two drivers never share it. It has external linkage
// (and a C name the test looks up) so that only the driver's hidden visibility and the loader's
// RTLD_LOCAL keep another driver from binding it.
extern "C" {
// Counts runs of this image's DriverEntry. IOCTL_TEST_GLOBAL reports both the value and the
// address, so two images with separate copies give different addresses.
int g_driverEntryCalls = 0;
}

namespace {

using zeq::iotest::Complete;

// Create allocates an Open with this tag and the CLOSE branch frees it with the same one; the two
// must stay equal.
constexpr ULONG kTag = 0x76725454;                          // "TTrv"
// OpenOf compares this before it casts FsContext, so a file object that Create has not set up, or
// that CLOSE has cleared, gives null instead of a stray pointer.
const PVOID kOpenMarker = reinterpret_cast<PVOID>(0x7E57);  // FsContext2 of our opens

// State of one open, allocated and zeroed by Create, reached through FsContext and freed at CLOSE.
// length stays at or below kTestDataMax because Write refuses more before it copies.
struct Open {
    UCHAR data[kTestDataMax];
    ULONG length;
    bool hasData;
    PIRP pendingRead;  // guarded by the cancel spin lock
    // The mode of the CREATE request. A later request on the same open may come from another mode,
    // so Control reports the two separately.
    KPROCESSOR_MODE openedFrom;
    CHAR openerImage[64];
};

// Device extension of the devices AddDevice makes. The control device is created with an extension
// size of 0, so check DeviceType before casting to this, as Unload does.
struct FunctionDevice {
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceName;
};

// The current stack location must carry a file object, since it is dereferenced before the marker
// is compared.
Open* OpenOf(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return file->FsContext2 == kOpenMarker ? static_cast<Open*>(file->FsContext) : nullptr;
}

// Where the data of a READ or WRITE are, whatever the device's transfer type.
PUCHAR DataOf(PDEVICE_OBJECT device, PIRP irp) {
    // The control device gets DO_BUFFERED_IO in DriverEntry and function devices get DO_DIRECT_IO
    // in AddDevice, so the same Read and Write serve both; the plain UserBuffer is left for a
    // device with neither flag.
    if (device->Flags & DO_BUFFERED_IO) {
        return static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    }
    if (device->Flags & DO_DIRECT_IO) {
        return irp->MdlAddress != nullptr ? static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(
                                                irp->MdlAddress, NormalPagePriority))
                                          : nullptr;
    }
    return static_cast<PUCHAR>(irp->UserBuffer);
}

// Entered with the cancel spin lock held, as the I/O manager calls cancel routines. pendingRead is
// cleared before the lock goes, so TakePendingRead cannot pick up an IRP that is about to be
// completed, and completion waits until the lock is released.
VOID CancelRead(PDEVICE_OBJECT, PIRP irp) {
    OpenOf(irp)->pendingRead = nullptr;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Complete(irp, STATUS_CANCELLED);
}

// The pending READ, taken from its cancel routine; null when there is none or a cancel has it.
PIRP TakePendingRead(Open* open) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = open->pendingRead;
    // The exchange decides who completes the IRP. A null old routine means cancellation has
    // already claimed it, so CancelRead will complete it and clear pendingRead; taking it here as
    // well would complete it twice.
    if (irp != nullptr && IoSetCancelRoutine(irp, nullptr) == nullptr) {
        irp = nullptr;
    }
    if (irp != nullptr) {
        open->pendingRead = nullptr;
    }
    IoReleaseCancelSpinLock(irql);
    return irp;
}

// Copies the smaller of the two lengths and uses up the whole stored write. After a WRITE of 10
// bytes, a READ of 4 returns 4 and the other 6 are dropped, because hasData goes false.
NTSTATUS ReadData(PDEVICE_OBJECT device, PIRP irp, Open* open) {
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    const ULONG n = length < open->length ? length : open->length;
    std::memcpy(DataOf(device, irp), open->data, n);
    open->hasData = false;
    return Complete(irp, STATUS_SUCCESS, n);
}

NTSTATUS Read(PDEVICE_OBJECT device, PIRP irp, Open* open) {
    if (open->hasData) {
        return ReadData(device, irp, open);
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Checked under the cancel spin lock: an IRP cancelled before its routine is set would have
    // nobody to complete it if it were queued. An open holds one waiting READ, so a second one
    // gets STATUS_DEVICE_BUSY.
    if (irp->Cancel || open->pendingRead != nullptr) {
        IoReleaseCancelSpinLock(irql);
        return Complete(irp, irp->Cancel ? STATUS_CANCELLED : STATUS_DEVICE_BUSY);
    }
    // The IRP is marked pending before it is published. Once the lock is released a WRITE or a
    // cancel may complete it, so it must not be touched after that, and the return value has to be
    // STATUS_PENDING.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelRead);
    open->pendingRead = irp;
    IoReleaseCancelSpinLock(irql);
    return STATUS_PENDING;
}

NTSTATUS Write(PDEVICE_OBJECT device, PIRP irp, Open* open) {
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    // Tested before anything changes: a WRITE of 257 bytes fails and leaves the earlier data in
    // place.
    if (length > kTestDataMax) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    }
    std::memcpy(open->data, DataOf(device, irp), length);
    open->length = length;
    open->hasData = true;
    // The data are stored first because ReadData serves the waiting READ from the Open. The WRITE
    // still reports its full length when that READ took less, and an empty WRITE completes the
    // READ with 0 bytes.
    if (PIRP read = TakePendingRead(open)) {
        ReadData(device, read, open);
    }
    return Complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS Control(PIRP irp, Open* open) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    const ULONG outputLength = location->Parameters.DeviceIoControl.OutputBufferLength;
    // The ping's answer travels in the information value alone, so no buffer is needed for its
    // METHOD_NEITHER code.
    if (location->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        // Internal requests come from kernel mode only.
        if (code != IOCTL_TEST_INTERNAL_PING || irp->RequestorMode != KernelMode) {
            return Complete(irp, STATUS_ILLEGAL_FUNCTION);
        }
        return Complete(irp, STATUS_SUCCESS, kTestPingAnswer);
    }
    // An output buffer that is too small falls through to STATUS_ILLEGAL_FUNCTION, the same answer
    // as an unknown code. Both replies are written to the system buffer, and the information value
    // gives the size of the reply.
    if (code == IOCTL_TEST_GLOBAL && outputLength >= sizeof(TestGlobalInfo)) {
        auto* info = static_cast<TestGlobalInfo*>(irp->AssociatedIrp.SystemBuffer);
        info->driverEntryCalls = g_driverEntryCalls;
        info->globalAddress = reinterpret_cast<ULONG_PTR>(&g_driverEntryCalls);
        return Complete(irp, STATUS_SUCCESS, sizeof(TestGlobalInfo));
    }
    if (code == IOCTL_TEST_OPENER && outputLength >= sizeof(TestOpenerInfo)) {
        auto* info = static_cast<TestOpenerInfo*>(irp->AssociatedIrp.SystemBuffer);
        info->openedFrom = open->openedFrom;
        info->requestorMode = irp->RequestorMode;
        std::memcpy(info->openerImage, open->openerImage, sizeof info->openerImage);
        return Complete(irp, STATUS_SUCCESS, sizeof(TestOpenerInfo));
    }
    return Complete(irp, STATUS_ILLEGAL_FUNCTION);
}

NTSTATUS Create(PIRP irp) {
    auto* open = static_cast<Open*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Open), kTag));
    if (open == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    // The zeroes matter: no data, no pending READ, and a terminator in openerImage, where the
    // strncpy below writes at most 63 of the 64 bytes.
    std::memset(open, 0, sizeof(Open));
    open->openedFrom = irp->RequestorMode;
    // The opener's image: what the driver library's GetProcessImageName reads at CREATE.
    const char* image = zeq::ProcessImagePath(PsGetCurrentProcess());
    if (image != nullptr) {
        std::strncpy(open->openerImage, image, sizeof open->openerImage - 1);
    }
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    file->FsContext = open;
    file->FsContext2 = kOpenMarker;
    return Complete(irp, STATUS_SUCCESS);
}

// CREATE is handled before the lookup because the file object has no Open yet. Every other request
// needs one and fails with STATUS_UNSUCCESSFUL without it.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    if (major == IRP_MJ_CREATE) {
        return Create(irp);
    }
    Open* open = OpenOf(irp);
    if (open == nullptr) {
        return Complete(irp, STATUS_UNSUCCESSFUL);
    }
    switch (major) {
        case IRP_MJ_READ:
            return Read(device, irp, open);
        case IRP_MJ_WRITE:
            return Write(device, irp, open);
        case IRP_MJ_DEVICE_CONTROL:
        case IRP_MJ_INTERNAL_DEVICE_CONTROL:
            return Control(irp, open);
        case IRP_MJ_CLEANUP:
            // A READ still waiting is ended here, so that none refers to the Open when CLOSE frees
            // it. If a cancel has already claimed it, CancelRead finishes it instead.
            if (PIRP read = TakePendingRead(open)) {
                Complete(read, STATUS_CANCELLED);
            }
            return Complete(irp, STATUS_SUCCESS);
        default: {  // IRP_MJ_CLOSE
            PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
            file->FsContext = nullptr;
            file->FsContext2 = nullptr;
            ExFreePoolWithTag(open, kTag);
            return Complete(irp, STATUS_SUCCESS);
        }
    }
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
    PDEVICE_OBJECT device;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(FunctionDevice), nullptr, kTestDeviceType, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    auto* extension = static_cast<FunctionDevice*>(device->DeviceExtension);
    // Kept because Unload needs the device below in order to detach from it.
    extension->lower = IoAttachDeviceToDeviceStack(device, physicalDevice);
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, kTestReference);
    status = IoRegisterDeviceInterface(physicalDevice, &kTestInterface, &reference,
                                       &extension->interfaceName);
    if (NT_SUCCESS(status)) {
        status = IoSetDeviceInterfaceState(&extension->interfaceName, TRUE);
    }
    if (!NT_SUCCESS(status)) {
        IoDetachDevice(extension->lower);
        IoDeleteDevice(device);
        return status;
    }
    // A driver has to clear this flag itself for devices it creates in AddDevice; the I/O manager
    // does so only for those made in DriverEntry.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS NameBelow(PCWSTR directory, PDRIVER_OBJECT driver, PUNICODE_STRING name, WCHAR* buffer,
                   USHORT bytes) {
    name->Buffer = buffer;
    name->Length = 0;
    name->MaximumLength = bytes;
    NTSTATUS status = RtlAppendUnicodeToString(name, directory);
    return NT_SUCCESS(status)
               ? RtlAppendUnicodeStringToString(name, &driver->DriverExtension->ServiceKeyName)
               : status;
}

VOID Unload(PDRIVER_OBJECT driver) {
    // IoDeleteDevice takes the device off the driver's list, so reading the head again each time
    // reaches the next one and ends at null.
    while (PDEVICE_OBJECT device = driver->DeviceObject) {
        if (device->DeviceType == kTestDeviceType) {
            auto* extension = static_cast<FunctionDevice*>(device->DeviceExtension);
            // The interface is disabled while its name is still valid; the name is freed after
            // that.
            IoSetDeviceInterfaceState(&extension->interfaceName, FALSE);
            RtlFreeUnicodeString(&extension->interfaceName);
            IoDetachDevice(extension->lower);
        } else {
            UNICODE_STRING link;
            WCHAR buffer[64];
            // The link's name is stored nowhere, so it is built again from the service name
            // exactly as DriverEntry built it.
            if (NT_SUCCESS(NameBelow(u"\\DosDevices\\", driver, &link, buffer, sizeof buffer))) {
                IoDeleteSymbolicLink(&link);
            }
        }
        IoDeleteDevice(device);
    }
}

}  // namespace

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
    ++g_driverEntryCalls;
    WCHAR deviceBuffer[64];
    WCHAR linkBuffer[64];
    UNICODE_STRING deviceName;
    UNICODE_STRING linkName;
    // Both names are built before anything is created, so a name that does not fit leaves nothing
    // to undo.
    NTSTATUS status =
        NameBelow(u"\\Device\\", DriverObject, &deviceName, deviceBuffer, sizeof deviceBuffer);
    if (NT_SUCCESS(status)) {
        status =
            NameBelow(u"\\DosDevices\\", DriverObject, &linkName, linkBuffer, sizeof linkBuffer);
    }
    PDEVICE_OBJECT control;
    if (NT_SUCCESS(status)) {
        status =
            IoCreateDevice(DriverObject, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &control);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    control->Flags |= DO_BUFFERED_IO;
    status = IoCreateSymbolicLink(&linkName, &deviceName);
    // DriverUnload is not called for a driver whose DriverEntry fails, so the device has to be
    // deleted here.
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(control);
        return status;
    }
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_READ, IRP_MJ_WRITE,
                        IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL}) {
        DriverObject->MajorFunction[major] = Dispatch;
    }
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
