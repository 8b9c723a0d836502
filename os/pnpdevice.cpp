// The PnP side of the frame's device: construction, routing of requests, the PnP state machine
// and the device interface.
#include "os/pnpdevice.h"

#include "os/driver.h"
#include "os/drvparams.h"

namespace {
// Takes a device through its PnP life, from attachment to the stack until it deletes itself on
// removal. Dispatch wraps power, PnP and WMI requests in a CLockedIrp tied to the remove lock, and
// PnpDispatch hands each PnP request to its handler. The handlers change m_pnpState through
// SetPnpState, which switches the run gate, idle power-down and wake-up along with it. Work items
// hold the same remove lock, so a removal waits for them before the lower drivers are torn down.
constexpr ULONG kRemoveLockTag = 0x63514557;  // "ZEQc"
constexpr ULONG kRemoveLockMinutes = 1;
constexpr ULONG kRemoveLockHighWatermark = 10;

}  // namespace

CPnpDevice::CPnpDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice,
                       const CDeviceSpec& spec)
    : CDeviceObject(driver, spec.name, spec.type, spec.characteristics, spec.exclusive, spec.flags),
      m_physicalDevice(physicalDevice) {
    // Comes before the early returns, so the lock is initialised even when the device object could
    // not be created.
    IoInitializeRemoveLock(&m_removeLock, kRemoveLockTag, kRemoveLockMinutes,
                           kRemoveLockHighWatermark);
    SetRunGate(kGateFail);
    if (!NT_SUCCESS(Status())) {
        return;
    }
    m_lowerDevice = IoAttachDeviceToDeviceStack(Device(), physicalDevice);
    if (m_lowerDevice == nullptr || spec.interfaceGuid == nullptr) {
        return;
    }
    UNICODE_STRING link{};
    // If registration fails, the state stays kInterfaceNone and SetInterfaceState later does
    // nothing in either direction.
    if (NT_SUCCESS(IoRegisterDeviceInterface(physicalDevice, spec.interfaceGuid, nullptr, &link))) {
        m_interfaceName.AssignCounted(&link);
        RtlFreeUnicodeString(&link);
        m_interfaceState = kInterfaceRegistered;
    }
}

CPnpDevice::~CPnpDevice() {
    m_idleTimer.Cancel();
    // Null when construction ended before the attachment or the attachment failed.
    if (m_lowerDevice != nullptr) {
        IoDetachDevice(m_lowerDevice);
    }
}

VOID CPnpDevice::FinishInit() {
    CDeviceObject::FinishInit();
    // Until here the state is kPnpRemoved, and OnStart starts the controller only from
    // kPnpStopped.
    m_pnpState = kPnpStopped;
}

NTSTATUS CPnpDevice::DispatchOther(PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Answers the constant, because the request may no longer be touched once it is completed.
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS CPnpDevice::Dispatch(PIRP irp) {
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    if (major != IRP_MJ_POWER && major != IRP_MJ_PNP && major != IRP_MJ_SYSTEM_CONTROL) {
        return DispatchOther(irp);
    }
    // PnP and WMI requests wait for D0 only on a started device: a stopped or removed one is
    // never powered up again, and its requests must get through.
    if (major != IRP_MJ_POWER) {
        // Asks for power first; the wait below would otherwise have nothing to end it on a
        // powered-down device. Power requests skip both steps, since they are what brings the
        // device back to D0.
        OnActivity(FALSE);
        if (m_pnpState == kPnpStarted) {
            m_inD0.Wait();
        }
    }
    auto* locked = new CLockedIrp(irp, m_lowerDevice, &m_removeLock, major == IRP_MJ_POWER);
    if (locked == nullptr) {
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(locked->LockStatus())) {
        return locked->CompleteAndDelete(locked->LockStatus());
    }
    // From here the request object belongs to the handler. A PnP handler ends it with
    // CompleteAndDelete or Forward and must not use it afterwards.
    switch (major) {
        case IRP_MJ_POWER:
            return PowerDispatch(locked);
        case IRP_MJ_SYSTEM_CONTROL:
            return WmiDispatch(locked);
        default:
            return PnpDispatch(locked);
    }
}

VOID CPnpDevice::SetPnpState(ULONG state) {
    // The semaphore has a count of 1, so a caller that already holds it would wait for itself
    // here.
    CSemaphoreHold hold(m_stateLock);
    if (state == kPnpStarted) {
        m_pnpState = state;
        SetRunGate(kGateRun);
#if ZEQ_OS_CIP
        EnableInterface();  // the CAPI controller offers its interface while started
#endif
        ArmWake();
        EnableIdle();
        return;
    }
#if ZEQ_OS_CIP
    DisableInterface();
#endif
    DisableIdle();
    DisarmWake();
    // Both removed states fail the gate. Stopped and the two pending states only pause it, since
    // the device may start again. The state itself changes last, so the steps above still see the
    // old one.
    SetRunGate(state == kPnpRemoved || state == kPnpSurpriseRemoved ? kGateFail : kGatePause);
    m_pnpState = state;
}

NTSTATUS CPnpDevice::PnpDispatch(CLockedIrp* irp) {
    switch (irp->Stack()->MinorFunction) {
        case IRP_MN_START_DEVICE:
            return OnStart(irp);
        case IRP_MN_QUERY_STOP_DEVICE:
            return OnQueryStop(irp);
        case IRP_MN_CANCEL_STOP_DEVICE:
            return OnCancelStop(irp);
        case IRP_MN_STOP_DEVICE:
            return OnStop(irp);
        case IRP_MN_QUERY_REMOVE_DEVICE:
            return OnQueryRemove(irp);
        case IRP_MN_CANCEL_REMOVE_DEVICE:
            return OnCancelRemove(irp);
        case IRP_MN_SURPRISE_REMOVAL:
            return OnSurpriseRemoval(irp);
        case IRP_MN_REMOVE_DEVICE:
            return OnRemove(irp);
        case IRP_MN_QUERY_CAPABILITIES:
            return OnQueryCapabilities(irp);
        default:
            // Requests not handled here go down with their status untouched, as PnP requires of a
            // driver in the middle of a stack.
            return irp->Forward();
    }
}

// A QUERY_CAPABILITIES of the device's own down its stack; the answer lands in m_capabilities
// through OnQueryCapabilities.
NTSTATUS CPnpDevice::QueryOwnCapabilities() {
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    capabilities.Address = 0xFFFFFFFF;
    capabilities.UINumber = 0xFFFFFFFF;
    // Sized for the device's own stack, because the request enters at the top and passes through
    // Dispatch like one from the system.
    PIRP irp = IoAllocateIrp(Device()->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // PnP requests start out as not supported; a stack in which no driver answers leaves this
    // status in place.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = &capabilities;
    CNotificationEvent done;
    IoSetCompletionRoutine(irp, CIrp::SetEventDone, &done, TRUE, TRUE, TRUE);
    // The capabilities and the event live on this stack frame, so the function must not return
    // before the request is done.
    if (IoCallDriver(Device(), irp) == STATUS_PENDING) {
        done.Wait();
    }
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

NTSTATUS CPnpDevice::OnStart(CLockedIrp* irp) {
    // The drivers below must have started before the controller's hardware can be used.
    NTSTATUS status = irp->ForwardAndWait(m_lowerDevice);
    if (NT_SUCCESS(status) && m_pnpState == kPnpStopped) {
        // The state is still kPnpStopped, so Dispatch lets this nested request through without
        // waiting for D0.
        status = QueryOwnCapabilities();
        if (NT_SUCCESS(status)) {
            status =
                StartController(irp->Stack()->Parameters.StartDevice.AllocatedResources,
                                irp->Stack()->Parameters.StartDevice.AllocatedResourcesTranslated);
        }
        if (NT_SUCCESS(status)) {
            SetPnpState(kPnpStarted);
            // Stays TRUE over later stops. With ZEQ_OS_CIP, the first SetPnpState above finds it
            // FALSE and only raises m_pendingEnables to 1, so the interface is enabled just below;
            // on later starts SetPnpState enables it directly.
            m_started = TRUE;
            if (m_pendingEnables > 0) {
                SetInterfaceState(TRUE);
            }
        }
    }
    irp->CompleteAndDelete(status);
    // The request is gone by now, so only the local status is used. m_wmiOffered keeps a restart
    // from registering again.
    if (NT_SUCCESS(status) && !m_wmiOffered && SupportsPowerManagement()) {
        m_wmiOffered = TRUE;
        RegisterWmi();
    }
    return status;
}

// The controller's answer to a query: a refusal completes the request, else it goes down granted.
NTSTATUS CPnpDevice::FinishQuery(CLockedIrp* irp, NTSTATUS answer) {
    if (!NT_SUCCESS(answer)) {
        // A refused query ends here and the drivers below never see it.
        return irp->CompleteAndDelete(answer);
    }
    irp->SetStatus(STATUS_SUCCESS);
    return irp->Forward();
}

// A cancel goes down first; a query still pending is cancelled at the controller.
NTSTATUS CPnpDevice::FinishCancel(CLockedIrp* irp, ULONG pendingState, VOID (CPnpDevice::*cancel)(),
                                  ULONG backTo) {
    irp->ForwardAndWait(m_lowerDevice);
    // A cancel can arrive without a query having got this far; then there is nothing to undone.
    if (m_pnpState == pendingState) {
        (this->*cancel)();
        SetPnpState(backTo);
    }
    return irp->CompleteAndDelete(STATUS_SUCCESS);
}

NTSTATUS CPnpDevice::OnQueryStop(CLockedIrp* irp) {
    NTSTATUS answer = STATUS_SUCCESS;
    if (m_pnpState == kPnpStarted) {
        // Changes before the controller is asked, so the gate is already paused. A refusal leaves
        // the state pending until the cancel request brings it back to kPnpStarted.
        SetPnpState(kPnpStopPending);
        answer = QueryStopController();
    }
    return FinishQuery(irp, answer);
}

NTSTATUS CPnpDevice::OnCancelStop(CLockedIrp* irp) {
    return FinishCancel(irp, kPnpStopPending, &CPnpDevice::CancelStopController, kPnpStarted);
}

NTSTATUS CPnpDevice::OnStop(CLockedIrp* irp) {
    if (m_pnpState != kPnpStopped) {
        // Must precede SetPnpState, because it reads the pending state to decide which cancel the
        // controller needs.
        ReleaseQueriedController();
        SetPnpState(kPnpStopped);
        StopController();
    }
    return FinishQuery(irp, STATUS_SUCCESS);
}

NTSTATUS CPnpDevice::OnQueryRemove(CLockedIrp* irp) {
    NTSTATUS answer = STATUS_SUCCESS;
    // A repeated query must not overwrite m_savedState with kPnpRemovePending. A device queried
    // while stopped saves 1 and goes to 4, and a cancel takes it back to 1 rather than to started.
    if (m_pnpState != kPnpRemovePending) {
        m_savedState = m_pnpState;
        SetPnpState(kPnpRemovePending);
        answer = QueryRemoveController();
    }
    return FinishQuery(irp, answer);
}

NTSTATUS CPnpDevice::OnCancelRemove(CLockedIrp* irp) {
    return FinishCancel(irp, kPnpRemovePending, &CPnpDevice::CancelRemoveController, m_savedState);
}

VOID CPnpDevice::ReleaseQueriedController() {
    if (m_pnpState == kPnpStopPending) {
        CancelStopController();
    } else if (m_pnpState == kPnpRemovePending) {
        CancelRemoveController();
    }
}

// Interface off, controller stopped, device in D3.
VOID CPnpDevice::StopForRemoval() {
    SetInterfaceState(FALSE);
    StopController();
    POWER_STATE d3{};
    d3.DeviceState = PowerDeviceD3;
    m_devicePower = PowerDeviceD3;
    // Waiters for D0 now block, but Dispatch waits only in kPnpStarted, so the remaining PnP
    // requests still get through.
    m_inD0.Clear();
    PoSetPowerState(Device(), DevicePowerState, d3);
}

NTSTATUS CPnpDevice::OnSurpriseRemoval(CLockedIrp* irp) {
    ReleaseQueriedController();
    SetPnpState(kPnpSurpriseRemoved);
    // Tells the later OnRemove that the controller is stopped already, so StopForRemoval does not
    // run twice.
    m_surpriseRemoved = TRUE;
    StopForRemoval();
    return FinishQuery(irp, STATUS_SUCCESS);
}

NTSTATUS CPnpDevice::OnRemove(CLockedIrp* irp) {
    ReleaseQueriedController();
    SetPnpState(kPnpRemoved);
    if (!m_surpriseRemoved) {
        StopForRemoval();
    }
    if (m_wmiOffered) {
        DeregisterWmi();
    }
    GetDriverObject()->DeviceRemoved();
    // Under this lock a QueueWork call either took its hold earlier, and the wait below covers it,
    // or sees m_workEnded and queues nothing.
    m_workLock.Acquire();
    m_workEnded = TRUE;
    m_workLock.Release();
    // No request of this driver is in flight while the lower drivers tear down.
    irp->ReleaseLockAndWait();
    EndFileRequests();
    irp->SetStatus(STATUS_SUCCESS);
    const NTSTATUS status = irp->Forward();
    // The destructor detaches from the lower device, so this follows the forwarding. The status is
    // kept in a local, and neither this method nor Dispatch touches a member afterwards.
    delete this;
    return status;
}

NTSTATUS CPnpDevice::OnQueryCapabilities(CLockedIrp* irp) {
    PDEVICE_CAPABILITIES capabilities = irp->Stack()->Parameters.DeviceCapabilities.Capabilities;
    if (capabilities->Version != 1 || capabilities->Size < sizeof(DEVICE_CAPABILITIES)) {
        return irp->CompleteAndDelete(STATUS_UNSUCCESSFUL);
    }
    const BOOLEAN surpriseOk = SurpriseRemovalAllowed() || CDriverParameters().ProductionTest();
    CapabilitiesBefore(capabilities);
    if (capabilities->Removable && surpriseOk) {
        capabilities->SurpriseRemovalOK = 1;
    }
    const NTSTATUS status = irp->ForwardAndWait(m_lowerDevice);
    if (NT_SUCCESS(status)) {
        CapabilitiesAfter(capabilities);
        // Checked again because the drivers below may have set Removable or rewritten the flag on
        // the way.
        if (capabilities->Removable && surpriseOk) {
            capabilities->SurpriseRemovalOK = 1;
        }
        // Copied, since the structure belongs to the sender; for QueryOwnCapabilities it is a
        // local variable.
        m_capabilities = *capabilities;
    }
    return irp->CompleteAndDelete(status);
}

NTSTATUS CPnpDevice::SetInterfaceState(BOOLEAN enable) {
    const ULONG from = enable ? kInterfaceRegistered : kInterfaceEnabled;
    // Only a real change reaches the system: enabling twice, or an interface that was never
    // registered, counts as success. A failed call keeps the old state, so it can be tried again.
    if (m_interfaceState != from) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status =
        IoSetDeviceInterfaceState(const_cast<PUNICODE_STRING>(m_interfaceName.Counted()), enable);
    if (NT_SUCCESS(status)) {
        m_interfaceState = enable ? kInterfaceEnabled : kInterfaceRegistered;
    }
    return status;
}

VOID CPnpDevice::QueueWork(CWorkItem& item) {
    m_workLock.Acquire();
    // The item's address is the tag of this hold, and WorkDone must release with the same one.
    const BOOLEAN held = !m_workEnded && NT_SUCCESS(IoAcquireRemoveLock(&m_removeLock, &item));
    m_workLock.Release();
    if (!held) {
        return;
    }
    // Nonzero means no new run was queued. The earlier run gives back one hold only, so this extra
    // one must go now or the removal would wait forever.
    if (item.Trigger(this, 0, 0) != 0) {
        WorkDone(item);  // queued already: that run does the work
    }
}

NTSTATUS CPnpDevice::EnableInterface() {
    if (!m_started) {
        ++m_pendingEnables;
        return STATUS_SUCCESS;
    }
    return SetInterfaceState(TRUE);
}

NTSTATUS CPnpDevice::DisableInterface() {
    // Forgets enables made before the start: two of them followed by a disable take the count from
    // 2 to 0.
    m_pendingEnables = 0;
    return SetInterfaceState(FALSE);
}
