// stackhci: the stack driver of the USB HCI adapter as the system loads it. The driver object and
// the stack device are the driver library's; the controller object talks to the adapter through
// the USB HCI transport over the device below the stack device.
#include "os/StackDevice.h"
#include "os/UsbTransport.h"

// The transport of the controller object; null when the adapter's USB access cannot be made.
CTransport* CCapiDevice::CreateTransport() {
    auto* transport = new CUsbHciTransport(LowerDevice());
    if (transport != nullptr && !NT_SUCCESS(transport->Status())) {
        delete transport;
        return nullptr;
    }
    return transport;
}

// The stack driver's controllers keep no number database: its two I/O controls answer
// STATUS_UNSUCCESSFUL.
CNumberDbClient* CCapiDevice::CreateNumberDbClient() {
    return nullptr;
}

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    return StackDriverEntry(driver, registryPath);
}
