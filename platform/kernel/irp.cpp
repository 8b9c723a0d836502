// I/O request packets: allocation, the way down (IoCallDriver) and the way back up
// (IoCompleteRequest) with the completion routines, and the end of requests the I/O manager made.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/iointernal.h"

namespace zeq::kernel {
namespace {

// Moves requests down a driver stack and back up. IofCallDriver steps to the next lower stack
// location and calls that driver's dispatch routine; IofCompleteRequest walks back up, running
// completion routines until one keeps the IRP or the top is passed. At the top, only requests
// flagged kIrpFinishedByIoManager go to FinishRequest, which copies output, frees buffers, reports
// status and drops a reference. The flags in IoManager.Flags are the shared record of what must be
// copied, freed or unlinked, and of which allocator owns the IRP.
constexpr ULONG kIrpTag = 0x20707249;  // "Irp "

// The top two bits of a status are its severity and 3 means error. 0xC000009A gives 3, while the
// warning 0x80000005 gives 2, so it is no error here although NT_SUCCESS rejects it too.
bool IsError(NTSTATUS status) {
    return (static_cast<ULONG>(status) >> 30) == 3;
}

// Parameters and file of a location that is done; its major function, device and completion
// routine stay readable.
void ClearStackLocation(PIO_STACK_LOCATION location) {
    location->MinorFunction = 0;
    location->Flags = 0;
    location->Control = 0;
    location->Parameters.Others = {nullptr, nullptr, nullptr, nullptr};
    location->FileObject = nullptr;
}

// Status and Cancel are read afresh for each location, because a routine lower down may have
// changed them. A cancelled IRP can match through SL_INVOKE_ON_CANCEL whatever its status.
bool WantsCompletion(PIRP irp, const IO_STACK_LOCATION* location) {
    if (location->CompletionRoutine == nullptr) {
        return false;
    }
    const UCHAR control = location->Control;
    return (NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_SUCCESS)) ||
           (!NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_ERROR)) ||
           (irp->Cancel && (control & SL_INVOKE_ON_CANCEL));
}

// The end of a request the I/O manager made: output back to the caller, the caller told, the
// buffers and the IRP freed.
void FreeTransferBuffers(PIRP irp) {
    // Each flag stands for one owned allocation. Clearing the flags at the end keeps a second call
    // from freeing anything twice.
    if (irp->IoManager.Flags & kIrpFreeSystemBuffer) {
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    if (irp->IoManager.Flags & kIrpFreeMdl) {
        ExFreePool(irp->MdlAddress);
        irp->MdlAddress = nullptr;
    }
    irp->IoManager.Flags &= ~(kIrpFreeSystemBuffer | kIrpFreeMdl | kIrpCopyOutput);
}

// The output copy must precede FreeTransferBuffers, which frees its source.
void FinishRequest(PIRP irp) {
    const ULONG flags = irp->IoManager.Flags;
    if ((flags & kIrpCopyOutput) && !IsError(irp->IoStatus.Status)) {
        // Information comes from the driver and may exceed the caller's buffer. With Information
        // 100 and OutputLength 64, 64 bytes are copied.
        const size_t bytes =
            std::min<ULONG_PTR>(irp->IoStatus.Information, irp->IoManager.OutputLength);
        std::memcpy(irp->IoManager.OutputBuffer, irp->AssociatedIrp.SystemBuffer, bytes);
    }
    FreeTransferBuffers(irp);
    if (flags & kIrpOnFileList) {
        UnlinkFileRequest(irp);
    }
    // The status is stored before the event is set, since a woken waiter reads it at once. Without
    // a UserIosb, ioStatus points into the IRP itself, so ReleaseIrp has to stay the last step.
    PIO_STATUS_BLOCK ioStatus = irp->UserIosb != nullptr ? irp->UserIosb : &irp->IoStatus;
    *ioStatus = irp->IoStatus;
    if (irp->UserEvent != nullptr) {
        KeSetEvent(irp->UserEvent, IO_NO_INCREMENT, FALSE);
    }
    if (irp->Overlay.AsynchronousParameters.UserApcRoutine != nullptr) {
        irp->Overlay.AsynchronousParameters.UserApcRoutine(
            irp->Overlay.AsynchronousParameters.UserApcContext, ioStatus, 0);
    }
    ReleaseIrp(irp);
}

}  // namespace

// For a request that was set up but not sent: buffers and IRP go away, but no status is written,
// no event set and no output copied.
void DiscardRequest(PIRP irp) {
    FreeTransferBuffers(irp);
    ReleaseIrp(irp);
}

// Falls back from pool to the C heap, and stops the system if both fail, so callers need no null
// check.
PIRP AllocateIrpMustSucceed(CCHAR stackSize) {
    PIRP irp = IoAllocateIrp(stackSize, FALSE);
    if (irp != nullptr) {
        return irp;
    }
    const USHORT size = IoSizeOfIrp(stackSize);
    irp = static_cast<PIRP>(std::malloc(size));
    if (irp == nullptr) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "no memory for an IRP that must be sent", size);
    }
    IoInitializeIrp(irp, size, stackSize);
    // Set after IoInitializeIrp, which zeroes the whole packet. The flag makes ReleaseIrp use free
    // instead of the pool. RequestorProcess stays null here, so no process reference is owed.
    irp->IoManager.Flags = kIrpFromHeap;
    return irp;
}

// Drops one reference; only the last one frees the IRP and the reference it holds on the requestor
// process.
void ReleaseIrp(PIRP irp) {
    if (InterlockedDecrement(&irp->IoManager.References) != 0) {
        return;
    }
    if (irp->IoManager.RequestorProcess != nullptr) {
        ObDereferenceObject(irp->IoManager.RequestorProcess);
    }
    irp->Type = 0;
    if (irp->IoManager.Flags & kIrpFromHeap) {
        std::free(irp);
    } else {
        ExFreePoolWithTag(irp, kIrpTag);
    }
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
    const USHORT size = IoSizeOfIrp(StackSize);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
    if (irp == nullptr) {
        return nullptr;
    }
    IoInitializeIrp(irp, size, StackSize);
    irp->IoManager.Flags = kIrpFromPool;
    // The process is referenced for as long as the IRP lives; ReleaseIrp gives the reference back.
    irp->IoManager.RequestorProcess = AttachedProcess();
    if (irp->IoManager.RequestorProcess != nullptr) {
        ObReferenceObject(irp->IoManager.RequestorProcess);
    }
    return irp;
}

// Starts the IRP one step above its top location. With StackSize 2, CurrentLocation is 3 and the
// pointer lies just past the second location, so the first IofCallDriver lands on location 2.
// PacketSize must cover the header and all StackSize locations, which follow it directly. Any
// earlier flags and references are wiped.
VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
    std::memset(static_cast<void*>(Irp), 0, PacketSize);
    Irp->Type = IO_TYPE_IRP;
    Irp->Size = PacketSize;
    Irp->StackCount = StackSize;
    Irp->CurrentLocation = static_cast<CCHAR>(StackSize + 1);
    InitializeListHead(&Irp->ThreadListEntry);
    Irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
    Irp->IoManager.References = 1;
}

VOID IoFreeIrp(PIRP Irp) {
    if (Irp->Type != IO_TYPE_IRP) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "IoFreeIrp of something that is not an IRP",
                 reinterpret_cast<ULONG_PTR>(Irp));
    }
    ReleaseIrp(Irp);
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver above DISPATCH_LEVEL");
    // Locations count down to 1. An IRP with two locations goes 3, 2, 1; a third call reaches 0
    // and stops here, before the pointer moves below the array.
    if (--Irp->CurrentLocation <= 0) {
        BugCheck(NO_MORE_IRP_STACK_LOCATIONS, "IoCallDriver with no stack location left",
                 reinterpret_cast<ULONG_PTR>(Irp));
    }
    PIO_STACK_LOCATION location = --Irp->Tail.Overlay.CurrentStackLocation;
    // Kept so that IofCompleteRequest can hand this device to the completion routine set by this
    // driver.
    location->DeviceObject = DeviceObject;
    // Checked before the value indexes the driver's dispatch table.
    if (location->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "IoCallDriver with an unknown major function",
                 reinterpret_cast<ULONG_PTR>(Irp), location->MajorFunction);
    }
    // The driver may complete the IRP inside this call, and it may then be freed, so nothing here
    // touches it afterwards.
    return DeviceObject->DriverObject->MajorFunction[location->MajorFunction](DeviceObject, Irp);
}

VOID IofCompleteRequest(PIRP Irp, CCHAR) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest above DISPATCH_LEVEL");
    if (Irp->Type != IO_TYPE_IRP || Irp->CurrentLocation > Irp->StackCount + 1) {
        BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "IRP completed twice",
                 reinterpret_cast<ULONG_PTR>(Irp));
    }
    // STATUS_PENDING means the request is still in progress, so it cannot be a final result.
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "IRP completed with STATUS_PENDING",
                 reinterpret_cast<ULONG_PTR>(Irp));
    }
    // Read as the cancel side writes it: a cancel racing the completion exchanges it too.
    if (const PDRIVER_CANCEL routine = __atomic_load_n(&Irp->CancelRoutine, __ATOMIC_RELAXED)) {
        BugCheck(CANCEL_STATE_IN_COMPLETED_IRP, "IRP completed with its cancel routine still set",
                 reinterpret_cast<ULONG_PTR>(Irp), reinterpret_cast<ULONG_PTR>(routine));
    }
    // Up the stack from the completing driver's location: each location's pending mark becomes
    // PendingReturned for the routine its caller set there.
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION done = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (done->Control & SL_PENDING_RETURNED) != 0;
        // The IRP moves to the caller's location before the routine runs, so the routine sees its
        // own driver's location as the current one.
        ++Irp->CurrentLocation;
        ++Irp->Tail.Overlay.CurrentStackLocation;
        if (WantsCompletion(Irp, done)) {
            const PIO_COMPLETION_ROUTINE routine = done->CompletionRoutine;
            const PVOID context = done->Context;
            // Cleared before the call, because the routine may free or resend the IRP and the
            // location must not be touched after that.
            ClearStackLocation(done);
            // Past the top there is no location to read a device from, so the routine set by the
            // IRP's creator gets null. With StackCount 2, that is when CurrentLocation reaches 3.
            PDEVICE_OBJECT device = Irp->CurrentLocation == Irp->StackCount + 1
                                        ? nullptr
                                        : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
            if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                return;  // the routine's owner has the IRP again
            }
        } else {
            // With no routine to pass the pending mark on, it is copied to the location above,
            // unless the top has been passed and there is none.
            if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
                IoMarkIrpPending(Irp);
            }
            ClearStackLocation(done);
        }
    }
    // Only the I/O manager's own requests may be finished here; any other IRP belongs to the
    // driver that made it.
    if (!(Irp->IoManager.Flags & kIrpFinishedByIoManager)) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED,
                 "a driver's own IRP completed past its top: its completion routine must reclaim "
                 "it (STATUS_MORE_PROCESSING_REQUIRED)",
                 reinterpret_cast<ULONG_PTR>(Irp));
    }
    FinishRequest(Irp);
}

namespace zeq::kernel {

// Sends the request and blocks until it is finished. ioStatus must not be null, as it is read
// after a wait. FinishRequest consumes the IRP, so the caller must not use it afterwards.
NTSTATUS CallAndWait(PDEVICE_OBJECT device, PIRP irp, PIO_STATUS_BLOCK ioStatus) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    irp->UserEvent = &event;
    irp->UserIosb = ioStatus;
    irp->IoManager.Flags |= kIrpFinishedByIoManager;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        // The event lives in this stack frame, so the wait has no timeout: returning early would
        // leave the IRP pointing at a dead event.
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus->Status;
    }
    return status;
}

}  // namespace zeq::kernel
