// The power side of the frame's device: system and device power requests, idle power-down and
// wake-up.
#include "os/pnpdevice.h"

namespace {

POWER_STATE DeviceState(DEVICE_POWER_STATE state) {
    POWER_STATE power{};
    power.DeviceState = state;
    return power;
}

}  // namespace

NTSTATUS CPnpDevice::PowerDispatch(CLockedIrp* irp) {
    switch (irp->Stack()->MinorFunction) {
        case IRP_MN_WAIT_WAKE:
            return OnWaitWake(irp);
        case IRP_MN_SET_POWER:
            return OnSetPower(irp);
        case IRP_MN_QUERY_POWER:
            return OnQueryPower(irp);
        default:
            return irp->Forward();
    }
}

DEVICE_POWER_STATE CPnpDevice::DeviceStateFor(SYSTEM_POWER_STATE state) const {
    if (state == PowerSystemWorking) {
        return PowerDeviceD0;
    }
    if (!m_waitWake.Outstanding()) {
        return PowerDeviceD3;
    }
    const DEVICE_POWER_STATE mapped = m_capabilities.DeviceState[state];
    return mapped >= PowerDeviceD1 && mapped <= PowerDeviceD3 ? mapped : m_capabilities.DeviceWake;
}

NTSTATUS CPnpDevice::RequestDevicePower(CPowerIrpRequester& requester, DEVICE_POWER_STATE state,
                                        CPowerIrpRequester::Callback callback, PVOID context) {
    return requester.Request(Device(), IRP_MN_SET_POWER, DeviceState(state), callback, context,
                             RemoveLock());
}

NTSTATUS CPnpDevice::OnSetPower(CLockedIrp* irp) {
    const auto& power = irp->Stack()->Parameters.Power;
    return power.Type == DevicePowerState ? OnSetDevicePower(irp, power.State.DeviceState)
                                          : OnSetSystemPower(irp, power.State.SystemState);
}

// ---- Device power

NTSTATUS CPnpDevice::OnSetDevicePower(CLockedIrp* irp, DEVICE_POWER_STATE state) {
    if (state < m_devicePower) {
        return irp->Forward(DevicePowerUpDone, this, TRUE);
    }
    ApplyDevicePower(state);
    irp->SetStatus(STATUS_SUCCESS);
    return irp->Forward();
}

BOOLEAN CPnpDevice::DevicePowerUpDone(CLockedIrp* irp, PVOID context) {
    if (NT_SUCCESS(irp->Status())) {
        static_cast<CPnpDevice*>(context)->ApplyDevicePower(
            irp->Stack()->Parameters.Power.State.DeviceState);
    }
    return FALSE;
}

VOID CPnpDevice::ApplyDevicePower(DEVICE_POWER_STATE state) {
    const BOOLEAN queried = m_queryAccepted;
    m_queryAccepted = FALSE;
    if (m_pnpState != kPnpStarted) {
        m_devicePower = state;
        PoSetPowerState(Device(), DevicePowerState, DeviceState(state));
        return;
    }
    if (state == m_devicePower) {
        // A query parked the stack but nothing was powered down: it runs again.
        if (queried) {
            ResumeAfterPowerQuery();
            SetRunGate(kGateRun);
        }
        return;
    }
    if (state == PowerDeviceD0) {
        m_devicePower = state;
        DevicePowerChanged(state);
        SetRunGate(kGateRun);
        ArmWake();
        EnableIdle();
        m_inD0.Set();
        PoSetPowerState(Device(), DevicePowerState, DeviceState(state));
        return;
    }
    DisableIdle();
    m_devicePower = state;
    PoSetPowerState(Device(), DevicePowerState, DeviceState(state));
    m_inD0.Clear();
    SetRunGate(kGatePause);
    DevicePowerChanged(state);
}

// ---- System power

VOID CPnpDevice::RecordSystemPower(SYSTEM_POWER_STATE state) {
    m_systemPower = state;
    m_systemTransition = FALSE;
    if (state == PowerSystemWorking) {
        QueueWork(m_permissionWork);
    }
}

NTSTATUS CPnpDevice::OnSetSystemPower(CLockedIrp* irp, SYSTEM_POWER_STATE state) {
    m_systemTransition = TRUE;
    if (state == PowerSystemShutdown) {
        OnSystemShutdown();
        RecordSystemPower(state);
        return irp->Forward();
    }
    if (state < m_systemPower) {
        m_pendingSystemState = state;
        return irp->Forward(WakeSystemDone, this, TRUE);
    }
    if (state > m_wakeSystemState || state > PowerSystemSleeping3) {
        DisarmWake();
    }
    IoMarkIrpPending(irp->Irp());
    m_pendingSystemIrp = irp;
    m_pendingSystemState = state;
    if (!NT_SUCCESS(
            RequestDevicePower(m_systemToDevice, DeviceStateFor(state), SleepDeviceDone, this))) {
        SleepDeviceDone(this, STATUS_SUCCESS);
    }
    return STATUS_PENDING;
}

// The device request of a system request that lowers power is done: the system request goes on.
VOID CPnpDevice::SleepDeviceDone(PVOID context, NTSTATUS) {
    auto* self = static_cast<CPnpDevice*>(context);
    CLockedIrp* irp = self->m_pendingSystemIrp;
    self->m_pendingSystemIrp = nullptr;
    self->RecordSystemPower(self->m_pendingSystemState);
    irp->Forward();
}

// The lower drivers are back at the higher system state: the device follows, then the system
// request completes with the device request's status.
BOOLEAN CPnpDevice::WakeSystemDone(CLockedIrp* irp, PVOID context) {
    auto* self = static_cast<CPnpDevice*>(context);
    self->m_pendingSystemIrp = irp;
    if (!NT_SUCCESS(self->RequestDevicePower(self->m_systemToDevice,
                                             self->DeviceStateFor(self->m_pendingSystemState),
                                             WakeDeviceDone, self))) {
        self->m_pendingSystemIrp = nullptr;
        self->RecordSystemPower(self->m_pendingSystemState);
        return FALSE;
    }
    return TRUE;
}

VOID CPnpDevice::WakeDeviceDone(PVOID context, NTSTATUS status) {
    auto* self = static_cast<CPnpDevice*>(context);
    CLockedIrp* irp = self->m_pendingSystemIrp;
    self->m_pendingSystemIrp = nullptr;
    self->RecordSystemPower(self->m_pendingSystemState);
    irp->CompleteAndDelete(status);
}

NTSTATUS CPnpDevice::OnQueryPower(CLockedIrp* irp) {
    const auto& power = irp->Stack()->Parameters.Power;
    if (power.Type == DevicePowerState || m_pnpState != kPnpStarted) {
        irp->SetStatus(STATUS_SUCCESS);
        return irp->Forward();
    }
    const SYSTEM_POWER_STATE state = power.State.SystemState;
    const DEVICE_POWER_STATE target = DeviceStateFor(state);
    const BOOLEAN acceptable = !m_waitWake.Outstanding() || state > PowerSystemSleeping3 ||
                               (state <= m_wakeSystemState && m_capabilities.DeviceWake >= target);
    if (!acceptable) {
        return irp->CompleteAndDelete(STATUS_POWER_STATE_INVALID);
    }
    SetRunGate(kGatePause);
    if (state > PowerSystemSleeping3) {
        DisarmWake();
    }
    const NTSTATUS status = QueryPowerDown(DeviceStateFor(state));
    if (!NT_SUCCESS(status)) {
        SetRunGate(kGateRun);
        return irp->CompleteAndDelete(status);
    }
    m_queryAccepted = TRUE;
    irp->SetStatus(STATUS_SUCCESS);
    return irp->Forward();
}

// ---- Activity and idle power-down

VOID CPnpDevice::OnActivity(BOOLEAN force) {
    CSemaphoreHold hold(m_stateLock);
    if (m_pnpState == kPnpStarted &&
        (force || (m_systemPower == PowerSystemWorking && !m_systemTransition)) &&
        m_devicePower > PowerDeviceD0 && !m_queryAccepted && !m_systemToDevice.Outstanding() &&
        !m_idlePowerDown.Outstanding()) {
        RequestDevicePower(m_systemToDevice, PowerDeviceD0, nullptr, nullptr);
    }
    RestartIdle();
}

VOID CPnpDevice::EnableIdle() {
    ULONG delaySeconds = 0;
    if (m_pnpState != kPnpStarted || !SupportsIdlePowerDown() || !IdleSettings(&delaySeconds)) {
        return;
    }
    m_idleEnabled = TRUE;
    m_idleDelayMs = delaySeconds * 1000;
    m_idleTimer.Set(m_idleDelayMs);
}

VOID CPnpDevice::DisableIdle() {
    m_idleEnabled = FALSE;
    m_idleTimer.Cancel();
}

VOID CPnpDevice::RestartIdle() {
    if (m_idleEnabled) {
        m_idleTimer.Set(m_idleDelayMs);
        PoSetSystemState(ES_SYSTEM_REQUIRED);
    }
}

VOID CPnpDevice::IdleExpired(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<CPnpDevice*>(context);
    self->QueueWork(self->m_idleWork);
}

LONG CPnpDevice::IdleWork(CWorkItem*, PVOID context, ULONG, ULONG) {
    auto* self = static_cast<CPnpDevice*>(context);
    {
        CSemaphoreHold hold(self->m_stateLock);
        if (self->m_idleEnabled) {
            self->IdleExpiredAtPassive();
        }
    }
    self->WorkDone(self->m_idleWork);
    return 0;
}

VOID CPnpDevice::IdleExpiredAtPassive() {
    if (!m_waitWake.Outstanding() && m_devicePower < PowerDeviceD3) {
        SetRunGate(kGatePause);
        if (NT_SUCCESS(QueryPowerDown(PowerDeviceD3))) {
            RequestDevicePower(m_idlePowerDown, PowerDeviceD3, nullptr, nullptr);
        } else {
            SetRunGate(kGateRun);
        }
    }
    m_idleTimer.Set(m_idleDelayMs);
}

// ---- Wake

NTSTATUS CPnpDevice::ArmWake() {
    DEVICE_POWER_STATE deepest = PowerDeviceUnspecified;
    if (m_pnpState != kPnpStarted) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (!CanWake(&deepest) || !WakeAllowed()) {
        return STATUS_NOT_SUPPORTED;
    }
    if (m_systemPower != PowerSystemWorking || m_devicePower != PowerDeviceD0) {
        return STATUS_POWER_STATE_INVALID;
    }
    if (m_waitWake.Outstanding()) {
        return STATUS_SUCCESS;
    }
    m_wakeSystemState = m_capabilities.SystemWake;
    POWER_STATE wake{};
    wake.SystemState = m_wakeSystemState;
    return m_waitWake.Request(Device(), IRP_MN_WAIT_WAKE, wake, WaitWakeDone, this);
}

VOID CPnpDevice::DisarmWake() {
    m_waitWake.Cancel();
}

VOID CPnpDevice::WaitWakeDone(PVOID context, NTSTATUS status) {
    if (NT_SUCCESS(status)) {
        auto* self = static_cast<CPnpDevice*>(context);
        self->QueueWork(self->m_wakeWork);
    }
}

LONG CPnpDevice::WakeWork(CWorkItem*, PVOID context, ULONG, ULONG) {
    auto* self = static_cast<CPnpDevice*>(context);
    {
        CSemaphoreHold hold(self->m_stateLock);
        self->ArmWake();
        self->EnableIdle();
    }
    self->OnActivity(TRUE);
    self->WorkDone(self->m_wakeWork);
    return 0;
}

NTSTATUS CPnpDevice::OnWaitWake(CLockedIrp* irp) {
    const SYSTEM_POWER_STATE state = irp->Stack()->Parameters.WaitWake.PowerState;
    if (state > m_capabilities.SystemWake || m_capabilities.DeviceWake < m_devicePower) {
        return irp->CompleteAndDelete(STATUS_INVALID_DEVICE_STATE);
    }
    SetWakeArmed(TRUE);
    return irp->Forward(IncomingWaitWakeDone, this, FALSE);
}

BOOLEAN CPnpDevice::IncomingWaitWakeDone(CLockedIrp* irp, PVOID context) {
    auto* self = static_cast<CPnpDevice*>(context);
    self->SetWakeArmed(FALSE);
    if (NT_SUCCESS(irp->Status())) {
        self->SetWoken();
    }
    return FALSE;
}

VOID CPnpDevice::WakePermissionChanged() {
    CSemaphoreHold hold(m_stateLock);
    if (m_pnpState != kPnpStarted) {
        return;
    }
    if (WakeAllowed()) {
        ArmWake();
    } else {
        DisarmWake();
    }
    DisableIdle();
    EnableIdle();
}

LONG CPnpDevice::PermissionWork(CWorkItem*, PVOID context, ULONG, ULONG) {
    auto* self = static_cast<CPnpDevice*>(context);
    self->WakePermissionChanged();
    self->WorkDone(self->m_permissionWork);
    return 0;
}
