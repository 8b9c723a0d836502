// stackblk: the stack driver of the older adapter as the system loads it. The same stack as
// stackhci's, in its block variant: the controller object is the older adapter's (the driver
// frame downloads its firmware before the stack starts), and every HCI packet travels through the
// block protocol.
#include "drivers/blk/Palvousb.h"
#include "drivers/blk/block_variant.h"
#include "os/StackDevice.h"

// The controller object carries no transport: the USB HCI transport is not part of this driver.
CTransport* CCapiDevice::CreateTransport() {
    return nullptr;
}

// The stack driver's controllers keep no number database.
CNumberDbClient* CCapiDevice::CreateNumberDbClient() {
    return nullptr;
}

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    Stack_SetVariant(&kStackBlkVariant);
    Stack_SetHardwareControllerFactory(
        [](PDEVICE_OBJECT lower, NTSTATUS* status) -> CCtlrInterface* { return Block_CreateDevice(lower, status); });
    return StackDriverEntry(driver, registryPath);
}
