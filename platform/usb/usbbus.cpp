// The USB bus driver ("\Driver\usbhub") and the host controllers ("\Driver\usbehci",
// "\Driver\usbuhci"): one physical device object and one host-controller device per adapter.
#include "platform/usb/usbbus.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/byteorder.h"
#include "platform/kernel/iomgr.h"
#include "platform/usb/urbport.h"

namespace zeq::usb {
namespace {

// Gives an adapter its device objects and routes the requests sent to them: a UrbPort carries the
// transfers, while the code here answers names, capabilities, Plug and Play and power.
// CreateUsbDevice opens the port first and then builds the device pair around it; from then on the
// raw pointer in the device extension owns the port. After an unplug RecreateUsbDevice moves the
// same port to a new pair, and DeleteUsbDevice ends port and pair together. The driver objects are
// shared between adapters and started on first use.
constexpr ULONG kPortNumber = 1;  // every adapter sits on the first port of its own controller

// The physical device object's extension: the port first (the cancel routine reads it so).
struct UsbPdo {
    // Owned, although raw: the extension is plain memory from IoCreateDevice and no destructor
    // runs for it, so DeleteUsbDevice must delete the port.
    UrbPort* port;
    PDEVICE_OBJECT hostController;
    ULONG instance;
};
static_assert(offsetof(UsbPdo, port) == 0);

// Not recursive, and held while StartDriver runs, so the entry routines must not take it;
// HubDriver and CreateController each lock it on their own.
std::mutex g_lock;  // the drivers
PDRIVER_OBJECT g_hub = nullptr;
// Slot 1 is for kEhci, slot 0 for the other kind.
PDRIVER_OBJECT g_controllers[2] = {nullptr, nullptr};
// Counts up and is not handed back, even when creation fails, so a returning device gets a fresh
// controller name and instance path.
std::atomic<ULONG> g_nextInstance{0};

UsbPdo* PdoOf(PDEVICE_OBJECT device) { return static_cast<UsbPdo*>(device->DeviceExtension); }

// The status is returned from the parameter because the IRP may be freed once IoCompleteRequest
// has run; callers set IoStatus.Information beforehand and leave the IRP alone afterwards.
NTSTATUS Finish(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// ---- Host controllers: openable, and they answer nothing else.

NTSTATUS ControllerOpenClose(PDEVICE_OBJECT, PIRP irp) { return Finish(irp, STATUS_SUCCESS); }

NTSTATUS ControllerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = ControllerOpenClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = ControllerOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = ControllerOpenClose;
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT CreateController(HostControllerKind kind, ULONG instance) {
    PDRIVER_OBJECT* driver = &g_controllers[kind == HostControllerKind::kEhci ? 1 : 0];
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (*driver == nullptr) {
            // Started through the slot's address, under the lock, so two adapters arriving
            // together cannot start the same driver twice. A slot that is still null is tried
            // again for the next adapter.
            StartDriver(ControllerEntry, kind == HostControllerKind::kEhci ? u"usbehci" : u"usbuhci", u"", driver);
        }
    }
    const std::string text = "\\Device\\USBFDO-" + std::to_string(instance);
    std::u16string name(text.begin(), text.end());
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, name.c_str());
    PDEVICE_OBJECT device = nullptr;
    if (*driver == nullptr ||
        !NT_SUCCESS(IoCreateDevice(*driver, 0, &counted, FILE_DEVICE_UNKNOWN, 0, FALSE, &device))) {
        return nullptr;
    }
    // IoCreateDevice sets this flag, and the I/O manager clears it only for devices made inside a
    // driver's entry routine; left set, the device could not be opened.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return device;
}

// ---- The adapter's physical device object

NTSTATUS ControllerName(PDEVICE_OBJECT device, PIRP irp) {
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG room = location->Parameters.DeviceIoControl.OutputBufferLength;
    auto* answer = static_cast<USB_HUB_NAME*>(irp->AssociatedIrp.SystemBuffer);
    if (answer == nullptr || room < sizeof(ULONG)) {
        return Finish(irp, STATUS_BUFFER_TOO_SMALL);
    }
    const std::string text = "\\Device\\USBFDO-" + std::to_string(PdoOf(device)->instance);
    // Counted from the name's offset, not the padded structure size: "\Device\USBFDO-0" has 16
    // characters, so 4 + 17 * 2 = 38 bytes.
    const ULONG needed = static_cast<ULONG>(offsetof(USB_HUB_NAME, HubName) + (text.size() + 1) * sizeof(WCHAR));
    answer->ActualLength = needed;
    // Cannot underflow, since room is at least the 4 bytes in front of the name. With room 20, fit
    // is 8: seven characters and the NUL. With room 4, fit is 0 and only ActualLength is written.
    const size_t fit = (room - offsetof(USB_HUB_NAME, HubName)) / sizeof(WCHAR);
    size_t i = 0;
    for (; i < text.size() && i + 1 < fit; ++i) {
        answer->HubName[i] = static_cast<WCHAR>(text[i]);
    }
    if (fit > 0) {
        answer->HubName[i] = 0;
    }
    // A cut-off name still succeeds; the client sees ActualLength above its buffer size and can
    // ask again with more room.
    irp->IoStatus.Information = std::min(room, needed);
    return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS UsbInternalControl(PDEVICE_OBJECT device, PIRP irp) {
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    switch (location->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            // Submit takes over the IRP, which may stay pending until the backend answers, so it
            // is not finished here as the other cases are.
            return PdoOf(device)->port->Submit(irp, static_cast<PURB>(location->Parameters.Others.Argument1));
        case IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME:
            return ControllerName(device, irp);
        case IOCTL_INTERNAL_USB_CYCLE_PORT:
            return Finish(irp, PdoOf(device)->port->CyclePort());
        case IOCTL_INTERNAL_ZEQ_HCI_CAPTURE:
            return Finish(irp, PdoOf(device)->port->HciCapture(
                                   static_cast<ZEQ_HCI_CAPTURE*>(location->Parameters.Others.Argument1)));
        default:
            return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

DEVICE_CAPABILITIES Capabilities(const DEVICE_CAPABILITIES& asked) {
    DEVICE_CAPABILITIES c{};
    c.Size = asked.Size;
    c.Version = asked.Version;
    c.Removable = 1;
    c.SurpriseRemovalOK = 0;  // the adapter's driver is told, as a real unplug would tell it
    c.Address = kPortNumber;
    c.UINumber = asked.UINumber;
    c.DeviceD2 = 1;  // USB suspend
    c.DeviceState[PowerSystemWorking] = PowerDeviceD0;
    // Sleeping1 to Sleeping3 map to D2, hibernate and shutdown to D3. The entry for the
    // unspecified state stays zero from the initializer.
    for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) {
        c.DeviceState[s] = s == PowerSystemShutdown || s == PowerSystemHibernate ? PowerDeviceD3 : PowerDeviceD2;
    }
    c.DeviceWake = PowerDeviceUnspecified;
    c.SystemWake = PowerSystemUnspecified;
    return c;
}

NTSTATUS UsbPnp(PDEVICE_OBJECT device, PIRP irp) {
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    switch (location->MinorFunction) {
        case IRP_MN_QUERY_CAPABILITIES: {
            PDEVICE_CAPABILITIES asked = location->Parameters.DeviceCapabilities.Capabilities;
            *asked = Capabilities(*asked);
            return Finish(irp, STATUS_SUCCESS);
        }
        case IRP_MN_START_DEVICE:
            // A device that left before its start arrived fails the start, so no driver stack
            // comes up on a dead port.
            return Finish(irp, PdoOf(device)->port->Gone() ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS);
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
            // Removal frees nothing: the port and both device objects live on until
            // RecreateUsbDevice or DeleteUsbDevice deals with them.
            return Finish(irp, STATUS_SUCCESS);
        default:
            // A minor function not handled here keeps the status the IRP came with, as Plug and
            // Play expects of a bus driver.
            return Finish(irp, irp->IoStatus.Status);
    }
}

NTSTATUS UsbPower(PDEVICE_OBJECT, PIRP irp) {
    // No backend carries a resume signal: the devices here cannot wake the system, and a
    // WAIT_WAKE is refused as their capabilities say.
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = location->MinorFunction == IRP_MN_WAIT_WAKE ? STATUS_NOT_SUPPORTED : irp->IoStatus.Status;
    if (location->MinorFunction == IRP_MN_SET_POWER || location->MinorFunction == IRP_MN_QUERY_POWER) {
        status = STATUS_SUCCESS;  // suspend and resume need nothing of the backends
    }
    // Must come before Finish, while the IRP is still ours to touch.
    PoStartNextPowerIrp(irp);
    return Finish(irp, status);
}

NTSTATUS UsbSystemControl(PDEVICE_OBJECT, PIRP irp) { return Finish(irp, irp->IoStatus.Status); }

NTSTATUS HubEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = UsbInternalControl;
    driver->MajorFunction[IRP_MJ_PNP] = UsbPnp;
    driver->MajorFunction[IRP_MJ_POWER] = UsbPower;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = UsbSystemControl;
    return STATUS_SUCCESS;
}

PDRIVER_OBJECT HubDriver() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_hub == nullptr) {
        StartDriver(HubEntry, u"usbhub", u"", &g_hub);
    }
    return g_hub;
}

std::u16string Hex4(uint16_t value) {
    // Four digits and the NUL fit, as a 16-bit value has no more: 0x1AB gives "01AB".
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return std::u16string(text, text + 4);
}

// The physical device object and host controller of an opened port, with a new instance; null
// (the port untouched) when the objects cannot be made.
PDEVICE_OBJECT NewPdo(UrbPort* port, std::string* error) {
    const ULONG instance = g_nextInstance.fetch_add(1);
    PDRIVER_OBJECT driver = HubDriver();
    PDEVICE_OBJECT pdo = nullptr;
    PDEVICE_OBJECT controller = CreateController(port->Settings().controller, instance);
    if (driver == nullptr || controller == nullptr ||
        !NT_SUCCESS(IoCreateDevice(driver, sizeof(UsbPdo), nullptr, FILE_DEVICE_UNKNOWN, FILE_AUTOGENERATED_DEVICE_NAME,
                                   FALSE, &pdo))) {
        *error = "no device object for the adapter";
        // The controller is the only object that can exist on this path, because a failed
        // IoCreateDevice leaves pdo null.
        if (controller != nullptr) {
            IoDeleteDevice(controller);
        }
        return nullptr;
    }
    *PdoOf(pdo) = UsbPdo{port, controller, instance};
    // Cleared only after the extension is filled, so no request finds it without a port.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return pdo;
}

void DeletePdo(PDEVICE_OBJECT pdo) {
    // The controller goes first because its pointer lives in the extension that the second call
    // gives up. The port is not touched: RecreateUsbDevice has already handed it to the new
    // object.
    IoDeleteDevice(PdoOf(pdo)->hostController);
    IoDeleteDevice(pdo);
}

}  // namespace

PDEVICE_OBJECT CreateUsbDevice(std::unique_ptr<UsbBackend> backend, UsbDeviceSettings settings, std::string* error) {
    auto port = std::make_unique<UrbPort>(std::move(backend), std::move(settings));
    if (!port->Open(error)) {
        return nullptr;
    }
    PDEVICE_OBJECT pdo = NewPdo(port.get(), error);
    if (pdo == nullptr) {
        port->Close();
        return nullptr;
    }
    // Ownership passes to the extension only now; on the earlier returns the unique_ptr still
    // destroys the port.
    port.release();
    return pdo;
}

PDEVICE_OBJECT RecreateUsbDevice(PDEVICE_OBJECT gone, std::string* error) {
    UrbPort* port = PdoOf(gone)->port;
    if (!port->Reopen(error)) {
        return nullptr;
    }
    PDEVICE_OBJECT pdo = NewPdo(port, error);
    // On failure the old object stays valid and keeps the port, so the caller must go on using it.
    // On success the gone pointer is dead.
    if (pdo != nullptr) {
        DeletePdo(gone);
    }
    return pdo;
}

DeviceNodeSpec UsbDeviceNodeSpec(PDEVICE_OBJECT pdo, const GUID& classGuid) {
    const std::vector<uint8_t>& d = PdoOf(pdo)->port->DeviceDescriptor();
    // Offsets 8, 10 and 12 of the device descriptor are idVendor, idProduct and bcdDevice, stored
    // little-endian.
    const std::u16string id = u"USB\\VID_" + Hex4(ReadLe16(&d[8])) + u"&PID_" + Hex4(ReadLe16(&d[10]));
    // Port 1 and instance 3 give "1&3", which keeps two identical adapters apart.
    const std::string instance = std::to_string(kPortNumber) + "&" + std::to_string(PdoOf(pdo)->instance);
    DeviceNodeSpec spec;
    spec.instancePath = id + u"\\" + std::u16string(instance.begin(), instance.end());
    // The most specific id comes first, so a driver match on the revision ranks above one without
    // it.
    spec.hardwareIds = {id + u"&REV_" + Hex4(ReadLe16(&d[12])), id};
    spec.classGuid = classGuid;
    spec.address = kPortNumber;
    return spec;
}

bool UsbDeviceGone(PDEVICE_OBJECT pdo) { return PdoOf(pdo)->port->Gone(); }

bool UsbDeviceAnswered(PDEVICE_OBJECT pdo) { return PdoOf(pdo)->port->Backend().Answered(); }

PDEVICE_OBJECT UsbHostController(PDEVICE_OBJECT pdo) { return PdoOf(pdo)->hostController; }

void DeleteUsbDevice(PDEVICE_OBJECT pdo) {
    UsbPdo* ext = PdoOf(pdo);
    // Closed before the delete, and the extension is used up to DeletePdo, after which ext points
    // to freed memory.
    ext->port->Close();
    delete ext->port;
    ext->port = nullptr;
    DeletePdo(pdo);
}

}  // namespace zeq::usb
