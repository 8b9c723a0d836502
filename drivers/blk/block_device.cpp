// The block layer's bindings to the driver's single block device.
#include "drivers/blk/block_device.h"

#include "os/syslayer.h"

namespace {

// Holds the device without owning it. The functions below read it once into a local, so the
// pointer they test is the one they use.
CBlockPipe* volatile g_device = nullptr;

}  // namespace

BOOLEAN Block_RegisterDevice(CBlockPipe* device) {
    // The exchange stores the device only if the slot is empty, and the old value tells who won.
    // Registering the same device twice also gives FALSE.
    return InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_device), device, nullptr) ==
           nullptr;
}

VOID Block_UnregisterDevice(CBlockPipe* device) {
    // Clears the slot only if it still holds this device, so one whose registration was refused
    // cannot remove the registered one.
    InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_device), nullptr, device);
}

VOID Block_DeviceOpen(ULONG readLength, BlockTxFill fill, BlockEventCallback event,
                      BlockReceiveCallback receive, BlockCompletion completion) {
    CBlockPipe* device = g_device;
    const NTSTATUS status =
        device != nullptr ? device->Open(readLength, fill, event, receive) : STATUS_NO_SUCH_DEVICE;
    // The completion runs before the first reads are posted, so the block layer knows the outcome
    // before those reads can deliver data.
    completion(!NT_SUCCESS(status));
    if (NT_SUCCESS(status)) {
        for (ULONG half = 0; half < kBlockReadBuffers; ++half) {
            device->PostRead(half);
        }
    }
}

VOID Block_DeviceClose(BlockCompletion completion) {
    if (CBlockPipe* device = g_device) {
        device->Close();
    }
    completion(FALSE);
}

VOID Block_DeviceKick() {
    if (CBlockPipe* device = g_device) {
        device->StartWrite();
    }
}

BlockDeviceInfo Block_DeviceQuery() {
    CBlockPipe* device = g_device;
    return device != nullptr ? device->Query() : BlockDeviceInfo{0, FALSE};
}

VOID Block_DeviceCapture(const UCHAR* packet, ULONG length, BOOLEAN received) {
    if (CBlockPipe* device = g_device) {
        device->CaptureHci(packet, length, received);
    }
}
