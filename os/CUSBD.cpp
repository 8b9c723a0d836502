// The USB access object.
#include "os/CUSBD.h"

#include <algorithm>
#include <span>

#include "os/startup.h"
#include "os/thread.h"
#include "platform/base/trace.h"

namespace {

// Sends URBs to the lower device object and turns their completions into callbacks. A bulk or
// class request takes a context and an IRP from the stores, goes out through SendToBus and comes
// back in BulkDone, which calls FinishBulk at once or, in DPC mode, through a list that a DPC
// drains; isochronous transfers do the same with their own context, list and DPC. On EHCI, bulk
// transfers first pass a per-pipe record. m_inFlight counts each context until its callback has
// returned, and the destructor waits for zero. Synchronous requests block their caller and use no
// context.
zeq::TraceTag kTag("usbd");

constexpr UCHAR kEhciDriverName[] = "\\driver\\usbehci";  // compared in lower case
constexpr ULONG kControllerNameStart = 256;  // first buffer for the host controller's name
constexpr ULONG kControllerNameSlack = 6;    // added to the size the bus asks for

// The status a completed URB stands for.
NTSTATUS UrbOutcome(PIRP irp, PURB urb) {
    const NTSTATUS status = irp->IoStatus.Status;
    // A failed IRP keeps its own status. Only when the IRP succeeded does the URB decide, and a
    // URB error then becomes STATUS_UNSUCCESSFUL.
    return NT_SUCCESS(status) && USBD_ERROR(urb->UrbHeader.Status) ? STATUS_UNSUCCESSFUL : status;
}

}  // namespace

// A bulk or interrupt transfer, or a class request: its URB and what its completion needs.
struct CUSBD::BulkContext {
    LIST_ENTRY entry;  // the bulk completion list
    CUSBD* owner;
    PIRP irp;
    CUSBD::BulkKind kind;
    NTSTATUS status;
    // kind says which member is valid: control for kClassRequest, bulk for kTransfer.
    union {
        BulkCallback bulk;
        ControlCallback control;
    } callback;
    USBD_PIPE_HANDLE pipe;
    PVOID buffer;
    ULONG length;
    PVOID request;
    union {
        _URB_HEADER header;
        _URB_BULK_OR_INTERRUPT_TRANSFER transfer;
        _URB_CONTROL_VENDOR_OR_CLASS_REQUEST classRequest;
    } urb;
};

// An isochronous transfer with room for every packet, and the result its callback gets.
struct CUSBD::IsoContext {
    LIST_ENTRY entry;
    CUSBD* owner;
    PIRP irp;
    IsoCallback callback;
    IsoResult result;
    ULONG in;
    union {
        _URB_ISOCH_TRANSFER urb;
        // Makes the union large enough for IsoPacket to be indexed up to 31; IsoTransfer refuses
        // larger counts before it takes a context.
        UCHAR room[UsbdIsochUrbSize(kUsbdMaxIsoPackets)];
    };
};

// pipeRecords is clamped, 0 giving 1 and 5 giving 3, so RecordOf has a last record to fall back
// on. DetectEhci must run before the first bulk transfer, as its answer decides whether StartBulk
// and BulkDone keep count in the records.
CUSBD::CUSBD(PDEVICE_OBJECT lower, BOOLEAN dpcMode, ULONG pipeRecords)
    : m_lower(lower),
      m_bulkStore(sizeof(BulkContext), "CUSBD::BulkContextStore"),
      m_isoStore(sizeof(IsoContext), "CUSBD::IsoContextStore"),
      m_irpStore(IoSizeOfIrp(lower->StackSize), "CUSBD::IrpStore"),
      m_dpcMode(dpcMode && g_processorPinning != 0),
      m_pipeRecords(std::clamp<ULONG>(pipeRecords, 1, kUsbdPipeRecords)),
      m_bulkDpc(BulkDpc, this, TRUE),
      m_isoDpc(IsoDpc, this, TRUE),
      m_commandTimer(CommandTimer, this) {
    for (PipeRecord& record : m_pipes) {
        record.pipe = nullptr;
        record.count = 0;
        InitializeListHead(&record.waiting);
    }
    DetectEhci();
}

CUSBD::~CUSBD() {
    CancelClassRequest();
    for (ULONG waited = 0; m_inFlight != 0; ++waited) {
        if (waited % kUsbdControlTimeoutMs == 0) {
            ZEQ_TRACE(kTag, "%d transfers still at the bus: waiting for them", static_cast<int>(m_inFlight));
        }
        SleepMs(1);
    }
    ProcessorBarrier();  // the completion or DPC that reported the last one has left
    m_commandTimer.Cancel();
    // Removed only after the wait: in DPC mode these DPCs deliver the outstanding callbacks, and
    // without them m_inFlight would not reach zero.
    m_bulkDpc.Remove();
    m_isoDpc.Remove();
}

// The host controller's name, then its device stack from the bottom up: an EHCI controller has
// the EHCI driver's device in it. Whatever cannot be found out counts as EHCI, the safe side.
VOID CUSBD::DetectEhci() {
    m_ehci = TRUE;
    ULONG size = kControllerNameStart;
    PUCHAR answer = nullptr;
    for (;;) {
        answer = static_cast<PUCHAR>(MemAlloc(size));
        if (answer == nullptr) {
            return;
        }
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb{};
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME, m_lower, nullptr, 0, answer,
                                                 size, TRUE, &done, &iosb);
        NTSTATUS status = irp == nullptr ? STATUS_INSUFFICIENT_RESOURCES : IoCallDriver(m_lower, irp);
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = iosb.Status;
        }
        // ActualLength is the size the whole answer needs. If the bus reports 300 for a buffer of
        // 256, the buffer is freed and the next round tries 300 + 6 = 306 bytes.
        const ULONG needed = NT_SUCCESS(status) ? reinterpret_cast<USB_HUB_NAME*>(answer)->ActualLength : 0;
        if (!NT_SUCCESS(status) || needed <= size) {
            if (!NT_SUCCESS(status)) {
                MemFree(answer);
                ZEQ_TRACE(kTag, "no host controller name (0x%08X): EHCI assumed", static_cast<unsigned>(status));
                return;
            }
            break;
        }
        MemFree(answer);
        size = needed + kControllerNameSlack;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, reinterpret_cast<USB_HUB_NAME*>(answer)->HubName);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT top = nullptr;
    const NTSTATUS opened = IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &top);
    // name points into answer, so the answer can be freed only after the open has used the name.
    MemFree(answer);
    if (!NT_SUCCESS(opened)) {
        ZEQ_TRACE(kTag, "host controller not opened (0x%08X): EHCI assumed", static_cast<unsigned>(opened));
        return;
    }
    m_ehci = FALSE;
    const ULONG compare = sizeof(kEhciDriverName) - 1;
    for (PDEVICE_OBJECT device = file->DeviceObject; device != nullptr && !m_ehci; device = device->AttachedDevice) {
        const UNICODE_STRING& driver = device->DriverObject->DriverName;
        // Length is in bytes, so a name needs at least 30 bytes, 15 characters, to be compared.
        // Only the first 15 characters count: a longer name with the same beginning matches too.
        if (driver.Length / sizeof(WCHAR) < compare) {
            continue;
        }
        BOOLEAN same = TRUE;
        for (ULONG i = 0; i < compare && same; ++i) {
            WCHAR c = driver.Buffer[i];
            c = c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c;
            same = c == kEhciDriverName[i];
        }
        m_ehci = same;
    }
    // The walk starts from this file object's device, so the reference is dropped only when the
    // walk is over.
    ObDereferenceObject(file);
    ZEQ_TRACE(kTag, "host controller: %s", m_ehci ? "EHCI, transfers serialised per pipe" : "not EHCI");
}

// The memory comes from m_irpStore and not from the I/O manager, so it must be initialised on each
// use and go back through FreeIrp, not IoFreeIrp.
PIRP CUSBD::NewIrp() {
    const USHORT size = IoSizeOfIrp(m_lower->StackSize);
    auto irp = static_cast<PIRP>(m_irpStore.Alloc(size));
    if (irp != nullptr) {
        IoInitializeIrp(irp, size, m_lower->StackSize);
    }
    return irp;
}

VOID CUSBD::FreeIrp(PIRP irp) { m_irpStore.Free(irp); }

// The result of IoCallDriver is dropped because the routine runs on success, error and cancel
// alike and reads the outcome from the IRP. It may run before IoCallDriver returns, so callers
// store everything it needs beforehand and leave a context alone afterwards.
VOID CUSBD::SendToBus(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
    IoCallDriver(m_lower, irp);
}

// ---- Bulk and interrupt transfers

// A context with its IRP and a cleared URB; null when the stores have none.
CUSBD::BulkContext* CUSBD::NewBulkContext(BulkKind kind, USBD_PIPE_HANDLE pipe, PVOID buffer, PVOID request) {
    auto* context = static_cast<BulkContext*>(m_bulkStore.Alloc(sizeof(BulkContext)));
    PIRP irp = context != nullptr ? NewIrp() : nullptr;
    if (irp == nullptr) {
        if (context != nullptr) {
            m_bulkStore.Free(context);
        }
        return nullptr;
    }
    // Counted only once both allocations have succeeded, and taken back by Finished. A context
    // that never reached its callback would keep the destructor waiting, so a caller must send or
    // queue each one it gets.
    InterlockedIncrement(&m_inFlight);
    context->owner = this;
    context->irp = irp;
    context->kind = kind;
    context->pipe = pipe;
    context->buffer = buffer;
    context->request = request;
    // Callers fill only the fields they need; without the clearing, a reused context would send
    // leftovers of an earlier transfer to the bus.
    FillBytes(&context->urb, 0, sizeof(context->urb));
    return context;
}

NTSTATUS CUSBD::BulkTransfer(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG length, ULONG flags, BulkCallback callback,
                             PVOID request) {
    BulkContext* context = NewBulkContext(BulkKind::kTransfer, pipe, buffer, request);
    if (context == nullptr) {
        if (callback != nullptr) {
            // Runs inside BulkTransfer, before it returns, so a caller must not hold a lock that
            // its callback takes.
            callback(pipe, STATUS_INSUFFICIENT_RESOURCES, buffer, 0, request);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->callback.bulk = callback;
    auto& urb = context->urb.transfer;
    urb.Hdr.Length = sizeof(urb);
    urb.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.PipeHandle = pipe;
    urb.TransferFlags = flags;
    urb.TransferBuffer = buffer;
    urb.TransferBufferLength = length;
    return StartBulk(context);
}

// The record of the pipe, else the first free one, else the last, which pipes then share.
CUSBD::PipeRecord* CUSBD::RecordOf(USBD_PIPE_HANDLE pipe) {
    // The caller holds m_pipeLock. A record stays with its pipe even when idle, until
    // SelectConfiguration clears it, so StartBulk and PipeDone find the same one. With 3 records
    // and pipes first used in the order 1, 2, 3, 4, the fourth shares the record of the third.
    const std::span<PipeRecord> records(m_pipes, m_pipeRecords);
    for (PipeRecord& record : records) {
        if (record.pipe == pipe) {
            return &record;
        }
    }
    for (PipeRecord& record : records) {
        if (record.pipe == nullptr) {
            record.pipe = pipe;
            return &record;
        }
    }
    return &records.back();
}

// EHCI: one transfer per pipe at the bus at a time, the others wait in the pipe's record.
NTSTATUS CUSBD::StartBulk(BulkContext* context) {
    if (m_ehci) {
        m_pipeLock.Acquire();
        PipeRecord* record = RecordOf(context->pipe);
        // count includes the transfer at the bus: the first makes it 1 and is sent, the second
        // makes it 2 and waits. The IRP's own list entry can link the queue because the IRP has
        // not been sent yet, and DriverContext leads PipeDone back to the context.
        if (++record->count > 1) {
            InsertTailList(&record->waiting, &context->irp->Tail.Overlay.ListEntry);
            context->irp->Tail.Overlay.DriverContext[0] = context;
            m_pipeLock.Release();
            return STATUS_PENDING;
        }
        // Released before the send, since the transfer may complete inside SendToBus and PipeDone
        // would then take the same lock again.
        m_pipeLock.Release();
    }
    SendToBus(context->irp, reinterpret_cast<PURB>(&context->urb), BulkDone, context);
    return STATUS_SUCCESS;
}

VOID CUSBD::PipeDone(USBD_PIPE_HANDLE pipe) {
    m_pipeLock.Acquire();
    PipeRecord* record = RecordOf(pipe);
    BulkContext* next = nullptr;
    // With one transfer at the bus and two waiting, count goes from 3 to 2 and the head of the
    // list is sent, so a record keeps the order of arrival. The test keeps count from falling
    // below zero if the record was cleared in the meantime.
    if (record->count > 0) {
        --record->count;
    }
    if (!IsListEmpty(&record->waiting)) {
        PLIST_ENTRY entry = RemoveHeadList(&record->waiting);
        next = static_cast<BulkContext*>(CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry)->Tail.Overlay.DriverContext[0]);
    }
    m_pipeLock.Release();
    if (next != nullptr) {
        SendToBus(next->irp, reinterpret_cast<PURB>(&next->urb), BulkDone, next);
    }
}

NTSTATUS CUSBD::BulkDone(PDEVICE_OBJECT, PIRP irp, PVOID raw) {
    auto* context = static_cast<BulkContext*>(raw);
    CUSBD* self = context->owner;
    context->status = UrbOutcome(irp, reinterpret_cast<PURB>(&context->urb));
    if (context->kind == BulkKind::kClassRequest) {
        self->m_commandLock.Acquire();
        // A cancelled request may complete after SendClassRequest has stored its successor. Only
        // the request that is still m_command may clear it, stop the timer and use the time-out
        // flag; a late one leaves the new request's state alone.
        if (self->m_command == irp) {
            self->m_command = nullptr;
            self->m_commandTimer.Cancel();
            if (self->m_commandTimedOut) {
                context->status = STATUS_IO_TIMEOUT;
            }
        }
        self->m_commandLock.Release();
        context->length = context->urb.classRequest.TransferBufferLength;
    } else {
        // On completion the URB's length field holds the bytes really transferred; a failed
        // transfer reports 0.
        context->length = NT_SUCCESS(context->status) ? context->urb.transfer.TransferBufferLength : 0;
        if (self->m_ehci) {
            // The pipe's next transfer is sent before this one's callback runs, so a slow callback
            // or a waiting DPC does not keep the pipe idle.
            self->PipeDone(context->pipe);
        }
    }
    self->FreeIrp(irp);
    if (self->m_dpcMode) {
        // The context must be on the list before the DPC is queued; otherwise the DPC could find
        // the list empty and leave the context there until a later completion.
        self->m_bulkDone.InsertTail(&context->entry);
        self->m_bulkDpc.Queue(nullptr, nullptr);
    } else {
        self->FinishBulk(context);
    }
    // The IRP is already back in its store, and this status keeps the I/O manager from touching it
    // again. The other completion routines return it too, since this class frees their IRPs
    // itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The context goes back before the callback, which may start the next transfer at once.
VOID CUSBD::FinishBulk(BulkContext* context) {
    // Everything below reads this copy: after Free, another transfer may already be filling the
    // context anew.
    const BulkContext c = *context;
    m_bulkStore.Free(context);
    if (c.kind == BulkKind::kClassRequest) {
        if (c.callback.control != nullptr) {
            c.callback.control(c.status, c.request);
        }
    } else if (c.callback.bulk != nullptr) {
        c.callback.bulk(c.pipe, c.status, c.buffer, c.length, c.request);
    }
    // Must stay the last step: once the count is zero, the destructor stops waiting and the object
    // can go.
    Finished();
}

VOID CUSBD::BulkDpc(PKDPC, PVOID raw, PVOID, PVOID) {
    auto* self = static_cast<CUSBD*>(raw);
    // A DPC queued again before it has run still runs only once, so a single run has to take
    // everything on the list.
    while (PLIST_ENTRY entry = self->m_bulkDone.RemoveHead()) {
        self->FinishBulk(CONTAINING_RECORD(entry, BulkContext, entry));
    }
}

// ---- Isochronous transfers

// A context with its IRP; null when the stores have none.
CUSBD::IsoContext* CUSBD::NewIsoContext() {
    auto* context = static_cast<IsoContext*>(m_isoStore.Alloc(sizeof(IsoContext)));
    PIRP irp = context != nullptr ? NewIrp() : nullptr;
    if (irp == nullptr) {
        if (context != nullptr) {
            m_isoStore.Free(context);
        }
        return nullptr;
    }
    InterlockedIncrement(&m_inFlight);
    context->owner = this;
    context->irp = irp;
    return context;
}

NTSTATUS CUSBD::IsoTransfer(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG count, ULONG size, ULONG flags,
                            IsoCallback callback, PVOID request) {
    const NTSTATUS refused = count == 0 || count > kUsbdMaxIsoPackets ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    IsoContext* context = NT_SUCCESS(refused) ? NewIsoContext() : nullptr;
    if (context == nullptr) {
        // Both failures end here: a bad count, turned down before a context is taken, and empty
        // stores. The result is on the stack, so the callback may use it only until it returns.
        IsoResult failed{NT_SUCCESS(refused) ? STATUS_INSUFFICIENT_RESOURCES : refused, request, buffer, 0, {}};
        if (callback != nullptr) {
            callback(&failed);
        }
        return failed.status;
    }
    PIRP irp = context->irp;
    context->callback = callback;
    context->result = IsoResult{STATUS_INSUFFICIENT_RESOURCES, request, buffer, 0, {}};
    context->in = flags & USBD_TRANSFER_DIRECTION_IN;
    FillBytes(context->room, 0, sizeof(context->room));
    auto& urb = context->urb;
    // Covers the descriptors of the count packets in use, not the whole room.
    urb.Hdr.Length = static_cast<USHORT>(UsbdIsochUrbSize(count));
    urb.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb.PipeHandle = pipe;
    urb.TransferFlags = flags | USBD_START_ISO_TRANSFER_ASAP;
    urb.TransferBuffer = buffer;
    urb.TransferBufferLength = count * size;
    urb.NumberOfPackets = count;
    for (ULONG i = 0; i < count; ++i) {
        // Packets lie back to back: 3 packets of 64 bytes get the offsets 0, 64 and 128 in a
        // transfer of 192 bytes, so the buffer must hold count * size.
        urb.IsoPacket[i].Offset = i * size;
    }
    SendToBus(irp, reinterpret_cast<PURB>(&context->urb), IsoDone, context);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBD::IsoDone(PDEVICE_OBJECT, PIRP irp, PVOID raw) {
    auto* context = static_cast<IsoContext*>(raw);
    CUSBD* self = context->owner;
    const auto& urb = context->urb;
    NTSTATUS status = irp->IoStatus.Status;
    // Some packets failing is no failure of the transfer: the packets tell.
    if (NT_SUCCESS(status) && USBD_ERROR(urb.Hdr.Status) && urb.Hdr.Status != USBD_STATUS_ISOCH_REQUEST_FAILED) {
        status = STATUS_UNSUCCESSFUL;
    }
    const ULONG count = urb.NumberOfPackets;
    // A device not responding at the last packet fails the whole transfer, even if the IRP
    // succeeded. The packet marks then keep the zeros IsoTransfer gave them.
    if (count > 0 && urb.IsoPacket[count - 1].Status == USBD_STATUS_DEV_NOT_RESPONDING) {
        status = STATUS_UNSUCCESSFUL;
    }
    IsoResult& result = context->result;
    result.status = status;
    if (NT_SUCCESS(status) && urb.TransferBufferLength != 0) {
        for (ULONG i = 0; i < count; ++i) {
            const USBD_ISO_PACKET_DESCRIPTOR& packet = urb.IsoPacket[i];
            // An IN packet without data is not good even when its status is success; for OUT the
            // status alone counts. Of 8 successful IN packets with one empty, goodPackets ends at
            // 7.
            result.packetGood[i] = USBD_SUCCESS(packet.Status) && (context->in == 0 || packet.Length != 0) ? 1 : 0;
            result.goodPackets += result.packetGood[i];
        }
    }
    self->FreeIrp(irp);
    if (self->m_dpcMode) {
        self->m_isoDone.InsertTail(&context->entry);
        self->m_isoDpc.Queue(nullptr, nullptr);
    } else {
        self->FinishIso(context);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID CUSBD::FinishIso(IsoContext* context) {
    if (context->callback != nullptr) {
        context->callback(&context->result);
    }
    // The result lies inside the context, so, unlike in FinishBulk, the context is freed after the
    // callback. A callback that needs the result later has to copy it.
    m_isoStore.Free(context);
    Finished();
}

VOID CUSBD::IsoDpc(PKDPC, PVOID raw, PVOID, PVOID) {
    auto* self = static_cast<CUSBD*>(raw);
    while (PLIST_ENTRY entry = self->m_isoDone.RemoveHead()) {
        self->FinishIso(CONTAINING_RECORD(entry, IsoContext, entry));
    }
}

// ---- Abort and class requests

NTSTATUS CUSBD::AbortPipe(USBD_PIPE_HANDLE pipe) {
    auto* urb = static_cast<_URB_PIPE_REQUEST*>(MemAlloc(sizeof(_URB_PIPE_REQUEST)));
    // This IRP and URB do not come from the stores, and AbortDone gets only the URB as its
    // context. The completion thus needs nothing of the object, and an abort is not counted in
    // m_inFlight.
    PIRP irp = urb != nullptr ? IoAllocateIrp(m_lower->StackSize, FALSE) : nullptr;
    if (irp == nullptr) {
        MemFree(urb);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->Hdr.Length = sizeof(*urb);
    urb->Hdr.Function = URB_FUNCTION_ABORT_PIPE;
    urb->PipeHandle = pipe;
    SendToBus(irp, reinterpret_cast<PURB>(urb), AbortDone, urb);
    return STATUS_PENDING;
}

NTSTATUS CUSBD::AbortDone(PDEVICE_OBJECT, PIRP irp, PVOID urb) {
    IoFreeIrp(irp);
    MemFree(urb);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CUSBD::SendClassRequest(UCHAR code, PVOID buffer, ULONG length, ControlCallback callback, PVOID request) {
    CancelClassRequest();
    BulkContext* context = NewBulkContext(BulkKind::kClassRequest, nullptr, buffer, request);
    if (context == nullptr) {
        // No callback runs on this path; the return value alone tells the caller.
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->callback.control = callback;
    auto& urb = context->urb.classRequest;
    urb.Hdr.Length = sizeof(urb);
    urb.Hdr.Function = URB_FUNCTION_CLASS_DEVICE;
    urb.TransferFlags = 0;  // out
    urb.Request = code;
    urb.TransferBuffer = buffer;
    urb.TransferBufferLength = length;
    // The command state and the timer are set before the send because the request can complete
    // inside SendToBus: BulkDone must then find its IRP in m_command and a timer to cancel. Set
    // afterwards, the timer would outlive its request.
    m_commandLock.Acquire();
    m_command = context->irp;
    m_commandTimedOut = FALSE;
    m_commandLock.Release();
    m_commandTimer.Set(kUsbdControlTimeoutMs);
    SendToBus(context->irp, reinterpret_cast<PURB>(&context->urb), BulkDone, context);
    return STATUS_SUCCESS;
}

// At DISPATCH_LEVEL nothing else completes the request between the look and the cancel: every
// completion runs at DISPATCH_LEVEL, which this thread holds.
VOID CUSBD::CancelClassRequest() {
    const KIRQL old = RaiseToDispatchOrAbove();
    m_commandLock.Acquire();
    PIRP irp = m_command;
    m_commandLock.Release();
    if (irp != nullptr) {
        // Does not wait for the completion: the request still ends in BulkDone, which runs its
        // callback.
        IoCancelIrp(irp);
    }
    KeLowerIrql(old);
}

VOID CUSBD::CommandTimer(PKDPC, PVOID raw, PVOID, PVOID) { static_cast<CUSBD*>(raw)->TimeOutCommand(); }

VOID CUSBD::TimeOutCommand() {
    m_commandLock.Acquire();
    PIRP irp = m_command;
    // Set before the cancel, so that BulkDone reports STATUS_IO_TIMEOUT and not the cancel status.
    // The lock is released first because cancelling can complete the IRP inside the call, and
    // BulkDone takes m_commandLock.
    m_commandTimedOut = irp != nullptr;
    m_commandLock.Release();
    if (irp != nullptr) {
        ZEQ_TRACE(kTag, "class request not completed in %u ms: cancelled", kUsbdControlTimeoutMs);
        IoCancelIrp(irp);
    }
}

// ---- Synchronous requests

NTSTATUS CUSBD::SyncDone(PDEVICE_OBJECT, PIRP, PVOID event) {
    static_cast<CNotificationEvent*>(event)->Set();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CUSBD::SubmitUrbSync(PURB urb) {
    PIRP irp = NewIrp();
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CNotificationEvent done;
    SendToBus(irp, urb, SyncDone, &done);
    // The bus holds the address of done, which is on this stack, so the method must not return
    // before SyncDone has run. The IRP stays valid for UrbOutcome until FreeIrp.
    done.Wait();
    const NTSTATUS status = UrbOutcome(irp, urb);
    FreeIrp(irp);
    return status;
}

NTSTATUS CUSBD::CyclePort() {
    return InternalControlSync(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
}

NTSTATUS CUSBD::QueryHciCapture(ZEQ_HCI_CAPTURE* sink) {
    return InternalControlSync(IOCTL_INTERNAL_ZEQ_HCI_CAPTURE, sink);
}

NTSTATUS CUSBD::InternalControlSync(ULONG code, PVOID argument) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, m_lower, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    if (irp != nullptr) {
        // The argument travels in the next stack location, the one the lower driver reads. The IRP
        // was built by the I/O manager, which frees it on completion and signals done, so nothing
        // is freed here.
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    }
    NTSTATUS status = irp == nullptr ? STATUS_INSUFFICIENT_RESOURCES : IoCallDriver(m_lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return status;
}

NTSTATUS CUSBD::GetDescriptor(UCHAR type, UCHAR index, USHORT language, PVOID buffer, PULONG length) {
    // The URB can live on the stack because SubmitUrbSync returns only after it has completed.
    _URB_CONTROL_DESCRIPTOR_REQUEST urb{};
    urb.Hdr.Length = sizeof(urb);
    urb.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb.TransferBuffer = buffer;
    urb.TransferBufferLength = *length;
    urb.Index = index;
    urb.DescriptorType = type;
    urb.LanguageId = language;
    const NTSTATUS status = SubmitUrbSync(reinterpret_cast<PURB>(&urb));
    *length = NT_SUCCESS(status) ? urb.TransferBufferLength : 0;
    return status;
}

NTSTATUS CUSBD::SelectConfiguration(PUSB_CONFIGURATION_DESCRIPTOR descriptor, PUSBD_INTERFACE_INFORMATION list,
                                    ULONG listLength) {
    if (m_ehci) {
        m_pipeLock.Acquire();
        // The old pipe handles end with their configuration, so the records become free for the
        // new ones. The lists are simply reset, so no transfer may be waiting in them at this
        // point.
        for (PipeRecord& record : m_pipes) {
            record.pipe = nullptr;
            record.count = 0;
            InitializeListHead(&record.waiting);
        }
        m_pipeLock.Release();
    }
    const ULONG size = static_cast<ULONG>(offsetof(_URB_SELECT_CONFIGURATION, Interface)) + listLength;
    auto* urb = static_cast<_URB_SELECT_CONFIGURATION*>(MemAlloc(size));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->Hdr.Length = static_cast<USHORT>(size);
    urb->Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->ConfigurationDescriptor = descriptor;
    CopyBytes(&urb->Interface, list, listLength);
    const NTSTATUS status = SubmitUrbSync(reinterpret_cast<PURB>(urb));
    if (NT_SUCCESS(status)) {
        // The bus driver writes the pipe handles into the URB's copy of the entries, hence the
        // copy back. On failure the caller's list and m_configuration stay as they were.
        CopyBytes(list, &urb->Interface, listLength);
        m_configuration = urb->ConfigurationHandle;
    }
    MemFree(urb);
    return status;
}

NTSTATUS CUSBD::Unconfigure() {
    _URB_SELECT_CONFIGURATION urb{};
    // The URB stops before Interface, and zeroing leaves its configuration descriptor null, which
    // asks the bus driver to unconfigure the device. The handle is forgotten even when the request
    // fails.
    urb.Hdr.Length = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    urb.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    const NTSTATUS status = SubmitUrbSync(reinterpret_cast<PURB>(&urb));
    m_configuration = nullptr;
    return status;
}

NTSTATUS CUSBD::SelectInterface(PUSBD_INTERFACE_INFORMATION info) {
    const ULONG size = static_cast<ULONG>(offsetof(_URB_SELECT_INTERFACE, Interface)) + info->Length;
    auto* urb = static_cast<_URB_SELECT_INTERFACE*>(MemAlloc(size));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->Hdr.Length = static_cast<USHORT>(size);
    urb->Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    // Needs the handle of an earlier successful SelectConfiguration. info->Length sizes the URB
    // and both copies, so the caller must have set it.
    urb->ConfigurationHandle = m_configuration;
    CopyBytes(&urb->Interface, info, info->Length);
    const NTSTATUS status = SubmitUrbSync(reinterpret_cast<PURB>(urb));
    if (NT_SUCCESS(status)) {
        CopyBytes(info, &urb->Interface, info->Length);
    }
    MemFree(urb);
    return status;
}
