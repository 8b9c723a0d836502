// The device-interface watcher and opener of its target.
#include "drivers/cip/InterfaceNotify.h"

#include "platform/base/trace.h"

namespace {

constexpr zeq::TraceTag kTrace("stackclient");

// What every watcher of the driver shares.
struct WatcherShared : CPoolObject {
    CSpinLock lock;
    CNotificationEvent idle{TRUE};  // reset while a notification is being handled
    CSemaphore destruction{1, 1};   // one watcher destroyed at a time
    CInterfaceNotify* current = nullptr;
};
WatcherShared* g_shared = nullptr;

}  // namespace

NTSTATUS CInterfaceNotify::CreateSharedState() {
    g_shared = new WatcherShared;
    return g_shared != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

VOID CInterfaceNotify::DeleteSharedState() {
    delete g_shared;
    g_shared = nullptr;
}

CInterfaceNotify::CInterfaceNotify() = default;

CInterfaceNotify::~CInterfaceNotify() {
    Shutdown();
}

VOID CInterfaceNotify::Shutdown() {
    g_shared->destruction.Wait();
    Unregister();
    g_shared->idle.Clear();
    g_shared->lock.Acquire();
    const BOOLEAN running = g_shared->current == this;
    if (g_shared->current == nullptr) {
        g_shared->current = this;  // drops what might still come for this watcher
    }
    g_shared->lock.Release();
    if (running) {
        g_shared->idle.Wait();
    }
    // Leave no pointer to this watcher behind: a later one at the same address would lose its
    // first notification.
    g_shared->lock.Acquire();
    if (g_shared->current == this) {
        g_shared->current = nullptr;
        g_shared->idle.Set();
    }
    g_shared->lock.Release();
    g_shared->destruction.Release();
}

NTSTATUS CInterfaceNotify::Register(PDRIVER_OBJECT driver, const GUID* interfaceGuid) {
    Unregister();
    m_idle.Set();
    m_driver = driver;
    return IoRegisterPlugPlayNotification(
        EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
        const_cast<GUID*>(interfaceGuid), driver, Notification, this, &m_interfaceEntry);
}

VOID CInterfaceNotify::Unregister() {
    Forget();
    m_keep = FALSE;
    if (m_interfaceEntry != nullptr) {
        IoUnregisterPlugPlayNotification(m_interfaceEntry);
        m_interfaceEntry = nullptr;
    }
    CloseTarget(FALSE);
}

VOID CInterfaceNotify::Forget() {
    m_linkChars = 0;
    m_linkName[0] = 0;
    InterlockedExchange(&m_state, static_cast<LONG>(State::kNoInterface));
}

BOOLEAN CInterfaceNotify::OnInterfaceArrival(PCUNICODE_STRING) {
    return TRUE;
}

BOOLEAN CInterfaceNotify::OnQueryRemove() {
    return TRUE;
}

VOID CInterfaceNotify::OnRemoved() {}

VOID CInterfaceNotify::OnClosed() {}

// ---- the target

NTSTATUS CInterfaceNotify::OpenTarget() {
    switch (InterfaceState()) {
        case State::kNoInterface:
            return STATUS_INTERFACE_ABSENT;
        case State::kOpen:
            return STATUS_SUCCESS;
        case State::kPresent:
            break;
    }
    UNICODE_STRING name = StoredName();
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status =
        IoGetDeviceObjectPointer(&name, FILE_READ_DATA | FILE_WRITE_DATA, &file, &device);
    if (!NT_SUCCESS(status)) {
        ZEQ_TRACE(kTrace, "open of the interface failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    m_device = device;
    m_idle.Clear();
    InterlockedExchange(&m_inUse, 1);
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_file), file);
    InterlockedExchange(&m_state, static_cast<LONG>(State::kOpen));
    if (m_targetEntry == nullptr) {
        IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, m_driver,
                                       Notification, this, &m_targetEntry);
    }
    return STATUS_SUCCESS;
}

VOID CInterfaceNotify::CloseTarget(BOOLEAN keep) {
    if (!keep && m_targetEntry != nullptr) {
        IoUnregisterPlugPlayNotification(m_targetEntry);
        m_targetEntry = nullptr;
    }
    auto* file = static_cast<PFILE_OBJECT>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_file), nullptr));
    if (file == nullptr) {
        return;
    }
    LeaveSend();  // the base count of the open
    m_idle.Wait();
    m_device = nullptr;
    ObDereferenceObject(file);
    OnClosed();
}

BOOLEAN CInterfaceNotify::EnterSend() {
    LONG count = m_inUse;
    while (count != 0) {
        const LONG seen = InterlockedCompareExchange(&m_inUse, count + 1, count);
        if (seen == count) {
            return TRUE;
        }
        count = seen;
    }
    return FALSE;  // closed, or closing
}

VOID CInterfaceNotify::LeaveSend() {
    if (InterlockedDecrement(&m_inUse) == 0) {
        m_idle.Set();
    }
}

NTSTATUS CInterfaceNotify::SendIrp(InterfaceRequest* request) {
    const auto refuse = [request](NTSTATUS status) {
        request->status = status;
        request->completion(request);
        return status;
    };
    if (!EnterSend()) {
        return refuse(STATUS_TARGET_NOT_AVAILABLE);
    }
    // A close that began after the send entered has taken the file already; it waits for this
    // send before it lets the file go.
    PFILE_OBJECT file = m_file;
    if (file == nullptr) {
        LeaveSend();
        return refuse(STATUS_TARGET_NOT_AVAILABLE);
    }
    PIRP irp = IoAllocateIrp(m_device->StackSize, FALSE);
    if (irp == nullptr) {
        LeaveSend();
        return refuse(STATUS_INSUFFICIENT_RESOURCES);
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        request->internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = request->ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = request->inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = request->outputLength;
    if (request->internal) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = request->buffer;
    }
    // The stack device reads and answers both kinds through the system buffer.
    irp->AssociatedIrp.SystemBuffer = request->buffer;
    next->FileObject = file;
    next->DeviceObject = m_device;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoSetCompletionRoutine(irp, IrpDone, request, TRUE, TRUE, TRUE);
    const NTSTATUS status = IoCallDriver(m_device, irp);
    LeaveSend();
    return status;
}

NTSTATUS CInterfaceNotify::IrpDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* request = static_cast<InterfaceRequest*>(context);
    request->status = irp->IoStatus.Status;
    request->information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    request->completion(request);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---- notifications

NTSTATUS CInterfaceNotify::Notification(PVOID structure, PVOID context) {
    auto* self = static_cast<CInterfaceNotify*>(context);
    g_shared->lock.Acquire();
    if (g_shared->current == self) {
        g_shared->lock.Release();
        return STATUS_SUCCESS;  // nested: this watcher is being served already
    }
    g_shared->current = self;
    g_shared->idle.Clear();
    g_shared->lock.Release();

    const auto* header = static_cast<const PLUGPLAY_NOTIFICATION_HEADER*>(structure);
    PCUNICODE_STRING linkName = nullptr;
    if (header->Event == GUID_DEVICE_INTERFACE_ARRIVAL ||
        header->Event == GUID_DEVICE_INTERFACE_REMOVAL) {
        linkName =
            static_cast<const DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(structure)->SymbolicLinkName;
    }
    const NTSTATUS status = self->Dispatch(header->Event, linkName);

    // Set under the lock: a shutdown that finds no notification running goes on to the driver's
    // unload, which frees what the watchers share, and the lock is the last of it touched here.
    g_shared->lock.Acquire();
    if (g_shared->current == self) {
        g_shared->current = nullptr;
    }
    g_shared->idle.Set();
    g_shared->lock.Release();
    return status;
}

NTSTATUS CInterfaceNotify::Dispatch(const GUID& event, PCUNICODE_STRING linkName) {
    if (event == GUID_DEVICE_INTERFACE_ARRIVAL) {
        ArrivalOf(linkName);
    } else if (event == GUID_DEVICE_INTERFACE_REMOVAL) {
        if (InterfaceState() != State::kNoInterface && IsStoredName(linkName)) {
            Forget();
            m_keep = FALSE;
            OnRemoved();
            CloseTarget(FALSE);
        }
    } else if (event == GUID_TARGET_DEVICE_QUERY_REMOVE) {
        if (!OnQueryRemove()) {
            return STATUS_UNSUCCESSFUL;  // vetoed
        }
        m_keep = TRUE;
        InterlockedExchange(&m_state, static_cast<LONG>(State::kPresent));
        CloseTarget(TRUE);
    } else if (event == GUID_TARGET_DEVICE_REMOVE_COMPLETE) {
        OnRemoved();
        Forget();
        m_keep = FALSE;
        CloseTarget(FALSE);
    } else if (event == GUID_TARGET_DEVICE_REMOVE_CANCELLED && m_keep) {
        OnRemoved();
        CloseTarget(FALSE);
        UNICODE_STRING name = StoredName();
        if (!OnInterfaceArrival(&name)) {
            CloseTarget(FALSE);
            Forget();
        }
        m_keep = FALSE;
    }
    return STATUS_SUCCESS;
}

VOID CInterfaceNotify::ArrivalOf(PCUNICODE_STRING linkName) {
    const ULONG chars = linkName->Length / sizeof(WCHAR);
    if (InterfaceState() != State::kNoInterface) {
        // One instance at a time: the one held stays until it is removed.
        ZEQ_TRACE(kTrace, "interface arrival ignored: an instance is held already");
        return;
    }
    if (chars > kInterfaceLinkNameChars) {
        ZEQ_TRACE(kTrace, "interface arrival refused: its link name has %u characters",
                  static_cast<unsigned>(chars));
        return;
    }
    m_keep = FALSE;
    CopyBytes(m_linkName, linkName->Buffer, chars * sizeof(WCHAR));
    m_linkName[chars] = 0;
    m_linkChars = static_cast<USHORT>(chars);
    InterlockedExchange(&m_state, static_cast<LONG>(State::kPresent));
    if (!OnInterfaceArrival(linkName)) {
        CloseTarget(FALSE);
        Forget();
    }
}

UNICODE_STRING CInterfaceNotify::StoredName() {
    return UNICODE_STRING{static_cast<USHORT>(m_linkChars * sizeof(WCHAR)),
                          static_cast<USHORT>(sizeof m_linkName), m_linkName};
}

BOOLEAN CInterfaceNotify::IsStoredName(PCUNICODE_STRING linkName) {
    UNICODE_STRING stored = StoredName();
    return RtlEqualUnicodeString(&stored, linkName, TRUE);
}
