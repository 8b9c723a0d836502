#pragma once
// The USB bus: one physical device object per adapter, below the adapter's driver. It carries
// out the URBs of IOCTL_INTERNAL_USB_SUBMIT_URB on the adapter's backend and completes them at
// DISPATCH_LEVEL (a cancelled or aborted URB completes with USBD_STATUS_CANCELED and
// STATUS_CANCELLED); it answers QUERY_CAPABILITIES and the power requests (no device here can
// signal wake: WAIT_WAKE is refused); each adapter has a
// host-controller device of its own ("\Device\USBFDO-n", driver "\Driver\usbehci" or
// "\Driver\usbuhci") that IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME names and that can be opened.
// When the backend loses its device, open URBs complete with USBD_STATUS_DEVICE_GONE, new ones
// fail at once, and the owner is told (it surprise-removes the device). When the backend reports
// the device back on the same link, the owner is told again and makes it a new physical device
// object (RecreateUsbDevice), as a hub re-enumerates a device that came back on its port.
#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/pnpnodes.h"
#include "platform/usb/backend.h"
#include "platform/usb/btsnoop.h"

namespace zeq::usb {

enum class HostControllerKind : uint8_t { kUhci, kEhci };

struct UsbDeviceSettings {
    HostControllerKind controller = HostControllerKind::kEhci;
    // Every HCI packet both ways (class requests out = commands, interrupt in = events, bulk =
    // ACL) when set.
    std::shared_ptr<BtsnoopCapture> capture;
    // Runs once on the backend's thread when the device has left the bus; it must not wait for
    // the device's requests (post the surprise removal to another thread).
    std::function<void(Removal cause)> onRemoved;
    // Runs on the backend's thread when a device that left came back; the same rule holds.
    std::function<void()> onArrival;
};

// Opens the backend and makes the adapter's physical device object. Null with a reason when the
// backend cannot be opened or its descriptors are unusable. PASSIVE_LEVEL.
PDEVICE_OBJECT CreateUsbDevice(std::unique_ptr<UsbBackend> backend, UsbDeviceSettings settings,
                               std::string* error);

// The node the PnP manager makes for the device: "USB\VID_vvvv&PID_pppp" with the release as
// the most specific hardware ID, instance "<port>&<n>", the port (1) as bus address.
DeviceNodeSpec UsbDeviceNodeSpec(PDEVICE_OBJECT pdo, const GUID& classGuid);

// The device that left came back: a new physical device object (and host controller) on the
// same backend with its new descriptors, and a new instance; the old one, whose stack must have
// been removed, is deleted. Null with a reason when the new descriptors are unusable; the old
// object stays then. PASSIVE_LEVEL.
PDEVICE_OBJECT RecreateUsbDevice(PDEVICE_OBJECT gone, std::string* error);

bool UsbDeviceGone(PDEVICE_OBJECT pdo);
// False while nothing has come back from the device's far end (a controller that never answered).
bool UsbDeviceAnswered(PDEVICE_OBJECT pdo);
// The device's host-controller device.
PDEVICE_OBJECT UsbHostController(PDEVICE_OBJECT pdo);

// Closes the backend (open URBs complete as cancelled) and deletes the physical device object
// and its host controller; the device's stack must have been removed. PASSIVE_LEVEL.
void DeleteUsbDevice(PDEVICE_OBJECT pdo);

}  // namespace zeq::usb
