#pragma once
// The byte pipe under the block layer: the driver's single block device (the older adapter's
// two bulk pipes) as the block protocol drives it. Open with callbacks, close, start a write,
// post a read, query. Every callback into the block layer runs with the stack lock held.
#include "platform/base/wintypes.h"

// Event code of the event callback: a read or write failed.
constexpr ULONG kUsbEventHardError = 0x800;
// The receive area: two read buffers of this size.
constexpr ULONG kBlockReadBuffer = 8192;
constexpr ULONG kBlockReadBuffers = 2;

// Fills the write buffer (at most size bytes); the bytes placed, 0 when nothing waits.
using BlockTxFill = ULONG (*)(PUCHAR buffer, ULONG size);
using BlockEventCallback = VOID (*)(ULONG event);
using BlockReceiveCallback = VOID (*)(const UCHAR* data, ULONG length);
// The outcome of an open or close: TRUE when it failed.
using BlockCompletion = VOID (*)(BOOLEAN failed);

// What the query answers: the product identifier (low half) and device release number (high
// half), and the self-powered bit of the selected configuration.
struct BlockDeviceInfo {
    ULONG ids;
    BOOLEAN selfPowered;
};

class CBlockPipe {
public:
    virtual ~CBlockPipe() = default;
    virtual NTSTATUS Open(ULONG readLength, BlockTxFill fill, BlockEventCallback event,
                          BlockReceiveCallback receive) = 0;
    virtual VOID Close() = 0;
    virtual VOID StartWrite() = 0;
    // A read into half n of the receive area.
    virtual VOID PostRead(ULONG half) = 0;
    virtual BlockDeviceInfo Query() = 0;
    // An HCI packet of channel 4 (type octet first) for the machine's capture; received = from
    // the adapter. Nothing where the machine captures nothing.
    virtual VOID CaptureHci(const UCHAR*, ULONG, BOOLEAN) {}

protected:
    CBlockPipe() = default;
    CBlockPipe(const CBlockPipe&) = delete;
    CBlockPipe& operator=(const CBlockPipe&) = delete;
};

// The driver's device: FALSE when another one is registered already.
BOOLEAN Block_RegisterDevice(CBlockPipe* device);
VOID Block_UnregisterDevice(CBlockPipe* device);

// The block layer's bindings. Open: the completion runs at once with "failed" = the open's status
// is negative; on success a read is posted into both halves of the receive area. Close: the
// completion runs at once with success. Without a registered device the open fails and the
// others do nothing.
VOID Block_DeviceOpen(ULONG readLength, BlockTxFill fill, BlockEventCallback event,
                      BlockReceiveCallback receive, BlockCompletion completion);
VOID Block_DeviceClose(BlockCompletion completion);
VOID Block_DeviceKick();
BlockDeviceInfo Block_DeviceQuery();
VOID Block_DeviceCapture(const UCHAR* packet, ULONG length, BOOLEAN received);
