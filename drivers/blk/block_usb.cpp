// The older adapter's USB interface: configurations, the two bulk pipes and their completions.
#include "drivers/blk/block_usb.h"

#include "os/StackLock.h"
#include "os/thread.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kTag("blockusb");

constexpr UCHAR kEpWrite = 0x01;
constexpr UCHAR kEpRead = 0x82;
constexpr ULONG kBulkPacket = 64;
constexpr ULONG kPipeTransferMax = 8192;
// The configuration, interface and two endpoint descriptors.
constexpr ULONG kConfigurationHead = 32;
constexpr ULONG kPipes = 2;
constexpr UCHAR kSelfPowered = 0x40;  // bmAttributes of the configuration
constexpr ULONG kIoPollMs = 100;
// A device may end a read before m_readLength bytes; the short-transfer flag lets such a read
// complete with success instead of an error, which ReadDone would take for a hard error.
constexpr ULONG kFlagsIn = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;

// The address is compared whole, with its direction bit: 0x82 is endpoint 2 with 0x80 for device
// to host, so endpoint 2 in the other direction fails.
BOOLEAN IsBulkPipe(const USBD_PIPE_INFORMATION& pipe, UCHAR endpoint) {
    return pipe.PipeType == UsbdPipeTypeBulk && pipe.EndpointAddress == endpoint;
}

}  // namespace

CBlockUsb::CBlockUsb(CUSBD* usbd) : m_usbd(usbd) {
    if (m_usbd == nullptr) {
        m_status = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    ReadDescriptor();
    if (!NT_SUCCESS(m_usbd->QueryHciCapture(&m_capture))) {
        m_capture = {};
    }
    m_registered = Block_RegisterDevice(this);
    m_status = m_registered ? SelectConfiguration(kBlockLoaderConfiguration) : STATUS_UNSUCCESSFUL;
}

VOID CBlockUsb::CaptureHci(const UCHAR* packet, ULONG length, BOOLEAN received) {
    if (m_capture.Write != nullptr) {
        m_capture.Write(m_capture.Context, packet, length, received);
    }
}

CBlockUsb::~CBlockUsb() {
    if (m_registered) {
        Block_UnregisterDevice(this);
    }
    delete m_usbd;
}

VOID CBlockUsb::ReadDescriptor() {
    USB_DEVICE_DESCRIPTOR descriptor{};
    ULONG length = sizeof(descriptor);
    if (NT_SUCCESS(m_usbd->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &descriptor, &length)) &&
        length == sizeof(descriptor)) {
        m_productId = descriptor.idProduct;
        m_release = descriptor.bcdDevice;
    }
}

NTSTATUS CBlockUsb::SelectConfiguration(UCHAR index) {
    if (index == m_configuration) {
        return STATUS_SUCCESS;
    }
    if (index == kBlockNoConfiguration) {
        const NTSTATUS status = m_usbd->Unconfigure();
        // Done even when the request failed, so the handles are gone and the next Open configures
        // afresh.
        ClearPipes();
        return status;
    }
    return Configure(index);
}

// The first interface of the configuration with both pipes, which must be bulk 0x01 and 0x82.
NTSTATUS CBlockUsb::Configure(UCHAR index) {
    // Room for the 9-byte configuration, the 9-byte interface and two 7-byte endpoint descriptors,
    // 32 bytes; the interface descriptor must start right at byte 9.
    UCHAR config[kConfigurationHead] = {};
    ULONG length = sizeof(config);
    NTSTATUS status = m_usbd->GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, config, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (length < kConfigurationHead || config[9 + 1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    UCHAR room[UsbdInterfaceInformationSize(kPipes)] = {};
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(room);
    info->Length = sizeof(room);
    info->InterfaceNumber = config[9 + 2];
    info->AlternateSetting = config[9 + 3];
    info->NumberOfPipes = kPipes;
    for (ULONG i = 0; i < kPipes; ++i) {
        info->Pipes[i].MaximumTransferSize = kPipeTransferMax;
    }
    status = m_usbd->SelectConfiguration(reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config), info,
                                         sizeof(room));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (info->NumberOfPipes != kPipes || !IsBulkPipe(info->Pipes[0], kEpWrite) ||
        !IsBulkPipe(info->Pipes[1], kEpRead)) {
        ZEQ_TRACE(kTag, "configuration %u has not the two bulk pipes 0x01 and 0x82", index);
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    m_writePipe = info->Pipes[0].PipeHandle;
    m_readPipe = info->Pipes[1].PipeHandle;
    m_selfPowered = (config[7] & kSelfPowered) != 0;
    m_configuration = index;
    m_hardError = FALSE;  // fresh pipes
    return STATUS_SUCCESS;
}

VOID CBlockUsb::ClearPipes() {
    m_writePipe = nullptr;
    m_readPipe = nullptr;
    m_configuration = kBlockNoConfiguration;
}

VOID CBlockUsb::ForgetConfiguration() {
    ClearPipes();
    m_hardError = FALSE;
}

NTSTATUS CBlockUsb::WriteSync(const VOID* data, ULONG length) {
    _URB_BULK_OR_INTERRUPT_TRANSFER urb{};
    urb.Hdr.Length = sizeof(urb);
    urb.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.PipeHandle = m_writePipe;
    urb.TransferBuffer = const_cast<PVOID>(data);
    urb.TransferBufferLength = length;
    return m_usbd->SubmitUrbSync(reinterpret_cast<PURB>(&urb));
}

NTSTATUS CBlockUsb::VendorRequest(UCHAR request, USHORT value) {
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST urb{};
    urb.Hdr.Length = sizeof(urb);
    urb.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
    urb.Request = request;
    urb.Value = value;
    return m_usbd->SubmitUrbSync(reinterpret_cast<PURB>(&urb));
}

// ---- The block-pipe operations

NTSTATUS CBlockUsb::Open(ULONG readLength, BlockTxFill fill, BlockEventCallback event,
                         BlockReceiveCallback receive) {
    // Must stay ahead of the hard-error test: the close after a hard error deselects, so the next
    // Open configures here, which clears m_hardError. While the old configuration is still
    // selected, that test answers busy.
    if (m_configuration == kBlockNoConfiguration) {
        const NTSTATUS status = SelectConfiguration(kBlockRuntimeConfiguration);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (m_hardError) {
        return STATUS_DEVICE_BUSY;
    }
    m_fill = fill;
    m_event = event;
    m_receive = receive;
    // Capped at one half of the receive area, or a read into half 0 would run into half 1 and one
    // into half 1 past the end.
    m_readLength = readLength < kBlockReadBuffer ? readLength : kBlockReadBuffer;
    // Set last, since StartWrite, PostRead and the completions use the members above once they see
    // the pipe open.
    InterlockedExchange(&m_open, 1);
    return STATUS_SUCCESS;
}

VOID CBlockUsb::Close() {
    // Cleared before the abort, so that ReadDone returns for the aborted reads instead of posting
    // them again or reporting a hard error.
    InterlockedExchange(&m_open, 0);
    if (m_readsPending != 0) {
        m_usbd->AbortPipe(m_readPipe);
    }
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        WaitForIo();
    }
    if (m_hardError) {
        // Cleared before the work item is queued; otherwise a Shutdown could pass its wait while
        // the item still uses this object.
        m_writeDone.Clear();
        m_closeWork.Queue(this, 0, 0);
    }
}

// Checked every 100 ms; reads still pending are aborted again.
VOID CBlockUsb::WaitForIo() {
    while (m_writing != 0 || m_readsPending != 0) {
        SleepMs(kIoPollMs);
        if (m_readsPending != 0) {
            m_usbd->AbortPipe(m_readPipe);
        }
    }
}

LONG CBlockUsb::CloseAfterHardError(CWorkItem*, PVOID raw, ULONG, ULONG) {
    auto* self = static_cast<CBlockUsb*>(raw);
    // The wait comes first because deselecting drops the read pipe handle that WaitForIo aborts.
    self->WaitForIo();
    self->SelectConfiguration(kBlockNoConfiguration);
    self->m_writeDone.Set();
    return 0;
}

VOID CBlockUsb::StartWrite() {
    // m_writing is the claim on m_writeBuffer and the write pipe: whoever turns 0 into 1 fills and
    // sends, others return. WriteDone gives it back when the transfer has ended.
    if (InterlockedCompareExchange(&m_writing, 1, 0) != 0) {
        return;
    }
    ULONG length = 0;
    if (IsOpen() && m_fill != nullptr) {
        CStackLockScope locked;
        length = m_fill(m_writeBuffer, sizeof(m_writeBuffer));
    }
    if (length != 0 && IsOpen()) {
        m_usbd->BulkTransfer(m_writePipe, m_writeBuffer, length, 0, WriteDone, this);
    } else {
        // Nothing was sent, so no completion will release the claim; left at 1 it would stop later
        // writes and keep WaitForIo looping.
        InterlockedExchange(&m_writing, 0);
    }
}

VOID CBlockUsb::WriteDone(USBD_PIPE_HANDLE, NTSTATUS status, PVOID buffer, ULONG length, PVOID raw) {
    auto* self = static_cast<CBlockUsb*>(raw);
    if (!self->IsOpen()) {
        InterlockedExchange(&self->m_writing, 0);
    } else if (!NT_SUCCESS(status)) {
        // Released before HardError, whose callback may close the pipe, and Close may wait for
        // m_writing to fall to 0.
        InterlockedExchange(&self->m_writing, 0);
        self->HardError();
    } else if (length != 0 && length % kBulkPacket == 0) {
        // A full 1024-byte write comes here, as 1024 % 64 is 0. The claim is kept for the empty
        // packet, whose own completion has length 0 and so takes the last branch. 918 bytes leave
        // 22 and go there directly.
        self->m_usbd->BulkTransfer(self->m_writePipe, buffer, 0, 0, WriteDone, self);
    } else {
        InterlockedExchange(&self->m_writing, 0);
        self->StartWrite();
    }
}

VOID CBlockUsb::PostRead(ULONG half) {
    if (!IsOpen() || half >= kBlockReadBuffers) {
        return;
    }
    // Counted before the transfer starts, because its completion may run before BulkTransfer
    // returns.
    InterlockedIncrement(&m_readsPending);
    m_usbd->BulkTransfer(m_readPipe, m_receiveArea + half * kBlockReadBuffer, m_readLength, kFlagsIn, ReadDone,
                         this);
}

VOID CBlockUsb::ReadDone(USBD_PIPE_HANDLE, NTSTATUS status, PVOID buffer, ULONG length, PVOID raw) {
    auto* self = static_cast<CBlockUsb*>(raw);
    InterlockedDecrement(&self->m_readsPending);
    if (!self->IsOpen()) {
        return;
    }
    if (!NT_SUCCESS(status)) {
        self->HardError();
        return;
    }
    if (length > self->m_readLength) {
        InterlockedIncrement(&self->m_refusedReads);
        ZEQ_TRACE(kTag, "a read reported %u bytes of %u asked: refused", length, self->m_readLength);
    } else {
        CStackLockScope locked;
        self->m_receive(static_cast<const UCHAR*>(buffer), length);
    }
    // The half follows from the buffer's address: an offset of kBlockReadBuffer gives 1. Posting
    // it after m_receive has returned keeps new bytes from overwriting those being read.
    const ULONG half = static_cast<ULONG>(static_cast<PUCHAR>(buffer) - self->m_receiveArea) / kBlockReadBuffer;
    self->PostRead(half);
}

VOID CBlockUsb::HardError() {
    // Set before the callback, as a Close made from it tests the flag to queue the rest of the
    // close.
    m_hardError = TRUE;
    ZEQ_TRACE(kTag, "hard error");
    CStackLockScope locked;
    if (m_event != nullptr) {
        m_event(kUsbEventHardError);
    }
}

BlockDeviceInfo CBlockUsb::Query() {
    return {static_cast<ULONG>(m_productId) | static_cast<ULONG>(m_release) << 16, m_selfPowered};
}

VOID CBlockUsb::Shutdown(BOOLEAN endIo) {
    // The event starts out set, so this blocks only while a close after a hard error is under way.
    // When that close is done the configuration is deselected, and the steps below are skipped
    // unless the device was opened again.
    m_writeDone.Wait();
    if (endIo && m_configuration != kBlockNoConfiguration) {
        InterlockedExchange(&m_open, 0);
        m_usbd->AbortPipe(m_writePipe);
        m_usbd->AbortPipe(m_readPipe);
        WaitForIo();
        SelectConfiguration(kBlockNoConfiguration);
    }
}
