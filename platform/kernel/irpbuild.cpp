// Building requests: the buffers of buffered, direct and neither I/O, and the synchronous
// requests drivers build for each other.
#include <algorithm>
#include <cstring>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/iointernal.h"
#include "platform/kernel/requestor.h"

namespace zeq::kernel {
namespace {

// Builds IRPs ready to be sent. The public builders allocate through NewSynchronousRequest, then
// SetUpReadWrite or SetUpControl fills the next stack location and picks a transfer method.
// Buffered and Direct attach what they allocate and set matching flags in IoManager.Flags, which
// the completion side later uses to copy output and free memory. When setup fails, DiscardRequest
// undoes whatever was already attached.
constexpr ULONG kSystemBufferTag = 0x66427249;  // "IrBf"
constexpr ULONG kMdlTag = 0x206C644D;           // "Mdl "

// A system buffer that holds the input and has room for the output. The bytes behind the input
// are zeroed, so a driver that answers more than it wrote leaks nothing to the caller.
bool Buffered(PIRP irp, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    irp->UserBuffer = output;
    // One buffer serves both directions. Input 8 and output 32 allocate 32 bytes: 8 are copied in
    // and 24 zeroed.
    const ULONG length = std::max(inputLength, outputLength);
    // No data either way counts as success, and SystemBuffer is left unset.
    if (length == 0) {
        return true;
    }
    auto* buffer =
        static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, kSystemBufferTag));
    if (buffer == nullptr) {
        return false;
    }
    if (inputLength != 0) {
        std::memcpy(buffer, input, inputLength);
    }
    std::memset(buffer + inputLength, 0, length - inputLength);
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->IoManager.Flags |= kIrpFreeSystemBuffer;
    // Recorded only when there is output, so an input-only request copies nothing back.
    // OutputLength later caps the copy, whatever count the driver reports.
    if (outputLength != 0) {
        irp->IoManager.Flags |= kIrpCopyOutput;
        irp->IoManager.OutputBuffer = output;
        irp->IoManager.OutputLength = outputLength;
    }
    return true;
}

// An MDL over the caller's buffer.
bool Direct(PIRP irp, PVOID buffer, ULONG length) {
    irp->UserBuffer = buffer;
    // An empty transfer succeeds without an MDL, so drivers find MdlAddress unset.
    if (length == 0) {
        return true;
    }
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
    if (mdl == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<ULONG_PTR>(buffer);
    *mdl = MDL{};
    mdl->Size = sizeof(MDL);
    mdl->Process = IoGetRequestorProcess(irp);
    // Splits the address into page start and offset. With 4 KB pages, 0x12345 gives StartVa
    // 0x12000 and ByteOffset 0x345.
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR{PAGE_SIZE - 1});
    mdl->ByteOffset = static_cast<ULONG>(address & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
    // The mapped address is the caller's own, with no second mapping or copy, so the buffer must
    // stay valid until the request is done. Freeing the MDL leaves the buffer alone.
    mdl->MappedSystemVa = buffer;
    irp->MdlAddress = mdl;
    irp->IoManager.Flags |= kIrpFreeMdl;
    return true;
}

// A request from kernel mode that the I/O manager finishes by writing ioStatus and setting
// event; null without memory.
PIRP NewSynchronousRequest(PDEVICE_OBJECT device, PRKEVENT event, PIO_STATUS_BLOCK ioStatus) {
    // The target's StackSize decides how many locations the IRP gets, one for each driver it may
    // pass through.
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    irp->RequestorMode = KernelMode;
    // Event and status block are borrowed, not copied; both must outlive the request.
    irp->UserEvent = event;
    irp->UserIosb = ioStatus;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    // Added with |= to keep the allocation flag IoAllocateIrp has set. Without this flag
    // IofCompleteRequest stops the system when the IRP passes its top.
    irp->IoManager.Flags |= kIrpFinishedByIoManager;
    return irp;
}

}  // namespace

// Writes to the next location, the one the coming IofCallDriver makes current. False means memory
// ran out; the caller must then discard the IRP.
bool SetUpReadWrite(PIRP irp, PDEVICE_OBJECT device, UCHAR majorFunction, PVOID buffer,
                    ULONG length, LONGLONG byteOffset) {
    PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
    location->MajorFunction = majorFunction;
    location->Parameters.Read.Length = length;  // Write has the same layout
    location->Parameters.Read.ByteOffset.QuadPart = byteOffset;
    // DO_BUFFERED_IO wins if both flags are set. A read passes the buffer as output, to be filled
    // on completion; a write passes it as input, copied now.
    if (device->Flags & DO_BUFFERED_IO) {
        return majorFunction == IRP_MJ_READ ? Buffered(irp, nullptr, 0, buffer, length)
                                            : Buffered(irp, buffer, length, nullptr, 0);
    }
    if (device->Flags & DO_DIRECT_IO) {
        return Direct(irp, buffer, length);
    }
    // With neither flag the driver gets the caller's raw pointer, and nothing is allocated or
    // copied.
    irp->UserBuffer = buffer;
    return true;
}

bool SetUpControl(PIRP irp, UCHAR majorFunction, ULONG ioControlCode, PVOID input,
                  ULONG inputLength, PVOID output, ULONG outputLength) {
    PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
    location->MajorFunction = majorFunction;
    location->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    location->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    location->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The transfer method is encoded in the control code itself; the device's flags play no part.
    switch (METHOD_FROM_CTL_CODE(ioControlCode)) {
        case METHOD_BUFFERED:
            return Buffered(irp, input, inputLength, output, outputLength);
        case METHOD_IN_DIRECT:
        case METHOD_OUT_DIRECT:
            // The order matters: Buffered sets UserBuffer to null and Direct then sets it to the
            // output. If Direct fails, the system buffer is already attached and DiscardRequest
            // frees it.
            return Buffered(irp, input, inputLength, nullptr, 0) &&
                   Direct(irp, output, outputLength);
        default:
            location->Parameters.DeviceIoControl.Type3InputBuffer = input;
            irp->UserBuffer = output;
            return true;
    }
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

// Answers null when memory runs out. Otherwise the caller sends the IRP and leaves freeing it to
// completion.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PRKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    PIRP irp = NewSynchronousRequest(DeviceObject, Event, IoStatusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    const UCHAR major =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    if (!SetUpControl(irp, major, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                      OutputBufferLength)) {
        DiscardRequest(irp);
        return nullptr;
    }
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                  ULONG Length, PLARGE_INTEGER StartingOffset, PRKEVENT Event,
                                  PIO_STATUS_BLOCK IoStatusBlock) {
    // Tested at full width before the narrowing below; 0x103 would otherwise become 3, which is
    // IRP_MJ_READ.
    if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE &&
        MajorFunction != IRP_MJ_FLUSH_BUFFERS && MajorFunction != IRP_MJ_SHUTDOWN) {
        return nullptr;
    }
    PIRP irp = NewSynchronousRequest(DeviceObject, Event, IoStatusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    const auto major = static_cast<UCHAR>(MajorFunction);
    // Flush and shutdown carry no data, so Buffer, Length and StartingOffset are ignored.
    if (major != IRP_MJ_READ && major != IRP_MJ_WRITE) {
        IoGetNextIrpStackLocation(irp)->MajorFunction = major;
        return irp;
    }
    // A missing offset means the start, byte 0.
    const LONGLONG offset = StartingOffset != nullptr ? StartingOffset->QuadPart : 0;
    if (!SetUpReadWrite(irp, DeviceObject, major, Buffer, Length, offset)) {
        DiscardRequest(irp);
        return nullptr;
    }
    return irp;
}
