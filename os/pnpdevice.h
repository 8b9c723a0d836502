#pragma once
// The PnP device of the frame: the PnP state machine, system and device power with optional idle
// power-down and wake-up, the remove lock, the device interface and the attachment to the stack.
// Derived devices answer the frame's questions and do the real start, stop and power work through
// the virtual operations below; the frame only sequences them.
#include "os/deviceobject.h"
#include "os/irp.h"
#include "os/timer.h"
#include "os/ustring.h"

// PnP states.
enum : ULONG {
    kPnpRemoved = 0,
    kPnpStopped = 1,
    kPnpStarted = 2,
    kPnpStopPending = 3,
    kPnpRemovePending = 4,
    kPnpSurpriseRemoved = 5
};

// Run gates of the device's worker.
enum : ULONG { kGatePause = 0, kGateRun = 1, kGateFail = 2 };

// How a device of the frame is made: its device object and its device interface.
struct CDeviceSpec {
    PCWSTR name;  // below "\Device\", or null for an unnamed device
    DEVICE_TYPE type;
    ULONG characteristics;
    BOOLEAN exclusive;
    ULONG flags;                // added to the device object's flags
    const GUID* interfaceGuid;  // or null
};

class CPnpDevice : public CDeviceObject {
public:
    // Creates the device object, attaches it to the physical device's stack and registers the
    // interface (when a GUID is given); Status() answers the first failure.
    CPnpDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, const CDeviceSpec& spec);
    ~CPnpDevice() override;

    NTSTATUS Dispatch(PIRP irp) override;
    VOID FinishInit() override;

    // The interface is enabled once started; a request before the start is remembered.
    NTSTATUS EnableInterface();
    NTSTATUS DisableInterface();

    ULONG PnpState() const { return m_pnpState; }
    DEVICE_POWER_STATE DevicePower() const { return m_devicePower; }
    SYSTEM_POWER_STATE SystemPower() const { return m_systemPower; }
    BOOLEAN IdleEnabled() const { return m_idleEnabled; }
    BOOLEAN WakeArmed() const { return m_waitWake.Outstanding(); }
    PCUNICODE_STRING InterfaceName() const { return m_interfaceName.Counted(); }
    BOOLEAN InterfaceEnabled() const { return m_interfaceState == kInterfaceEnabled; }

protected:
    // ---- Answers of the device (defaults: no power management)
    virtual NTSTATUS DispatchOther(PIRP irp);
    virtual BOOLEAN SupportsPowerManagement() { return FALSE; }
    virtual BOOLEAN SupportsIdlePowerDown() { return FALSE; }
    virtual BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state) { return state == PowerDeviceD0; }
    virtual BOOLEAN CanWake(DEVICE_POWER_STATE* deepest) {
        (void)deepest;
        return FALSE;
    }
    virtual VOID SetRunGate(ULONG gate) { (void)gate; }

    // ---- Requests
    virtual NTSTATUS PnpDispatch(CLockedIrp* irp);
    virtual NTSTATUS PowerDispatch(CLockedIrp* irp);
    virtual NTSTATUS WmiDispatch(CLockedIrp* irp) { return irp->Forward(); }
    virtual NTSTATUS OnStart(CLockedIrp* irp);
    virtual NTSTATUS OnStop(CLockedIrp* irp);
    virtual NTSTATUS OnRemove(CLockedIrp* irp);
    virtual NTSTATUS OnSurpriseRemoval(CLockedIrp* irp);
    virtual NTSTATUS OnQueryStop(CLockedIrp* irp);
    virtual NTSTATUS OnCancelStop(CLockedIrp* irp);
    virtual NTSTATUS OnQueryRemove(CLockedIrp* irp);
    virtual NTSTATUS OnCancelRemove(CLockedIrp* irp);
    virtual NTSTATUS OnQueryCapabilities(CLockedIrp* irp);

    // ---- The controller's part
    virtual NTSTATUS StartController(PCM_RESOURCE_LIST raw, PCM_RESOURCE_LIST translated) {
        (void)raw, (void)translated;
        return STATUS_SUCCESS;
    }
    virtual VOID StopController() {}
    virtual VOID CapabilitiesBefore(PDEVICE_CAPABILITIES capabilities) { (void)capabilities; }
    virtual VOID CapabilitiesAfter(PDEVICE_CAPABILITIES capabilities) { (void)capabilities; }
    virtual NTSTATUS QueryStopController() { return STATUS_SUCCESS; }
    virtual VOID CancelStopController() {}
    virtual NTSTATUS QueryRemoveController() { return QueryStopController(); }
    virtual VOID CancelRemoveController() { CancelStopController(); }
    virtual VOID OnSystemShutdown() { StopController(); }
    virtual NTSTATUS QueryPowerDown(DEVICE_POWER_STATE state) {
        (void)state;
        return STATUS_SUCCESS;
    }
    virtual VOID DevicePowerChanged(DEVICE_POWER_STATE state) { (void)state; }
    virtual VOID SetWakeArmed(BOOLEAN armed) { (void)armed; }
    virtual VOID SetWoken() {}
    // A SET_POWER to the unchanged state after an accepted query: the parked stack resumes.
    virtual VOID ResumeAfterPowerQuery() {}
    // The user's settings: idle power-down allowed (with the delay in seconds), wake allowed.
    virtual BOOLEAN IdleSettings(PULONG delaySeconds) {
        (void)delaySeconds;
        return FALSE;
    }
    virtual BOOLEAN WakeAllowed() { return FALSE; }
    // Once after the first successful start, when the device supports power management.
    virtual VOID RegisterWmi() {}
    virtual VOID DeregisterWmi() {}
    // A surprise-removal is allowed for this device.
    virtual BOOLEAN SurpriseRemovalAllowed() { return FALSE; }

    // ---- For the derived devices
    // Queues the device's work item under the remove lock, so that removal waits for it; the
    // item's routine calls WorkDone when it ends. Nothing is queued once removal has begun.
    VOID QueueWork(CWorkItem& item);
    VOID WorkDone(CWorkItem& item) { IoReleaseRemoveLock(&m_removeLock, &item); }
    VOID SetPnpState(ULONG state);
    // Activity of the device: powers it up when needed and restarts the idle timer.
    VOID OnActivity(BOOLEAN force);
    VOID EnableIdle();
    VOID DisableIdle();
    NTSTATUS ArmWake();
    VOID DisarmWake();
    // Wake permission or idle settings changed: re-arm or disarm as allowed (at PASSIVE_LEVEL).
    VOID WakePermissionChanged();
    PDEVICE_OBJECT PhysicalDevice() const { return m_physicalDevice; }
    PDEVICE_OBJECT LowerDevice() const { return m_lowerDevice; }
    const DEVICE_CAPABILITIES& Capabilities() const { return m_capabilities; }
    PIO_REMOVE_LOCK RemoveLock() { return &m_removeLock; }

private:
    enum : ULONG { kInterfaceNone = 0, kInterfaceRegistered = 1, kInterfaceEnabled = 2 };

    NTSTATUS QueryOwnCapabilities();
    NTSTATUS FinishQuery(CLockedIrp* irp, NTSTATUS answer);
    NTSTATUS FinishCancel(CLockedIrp* irp, ULONG pendingState, VOID (CPnpDevice::*cancel)(),
                          ULONG backTo);
    NTSTATUS SetInterfaceState(BOOLEAN enable);
    VOID StopForRemoval();
    // Before a stop or removal fails or pauses the I/O worker and waits for it: a query the
    // controller accepted parked its stack thread until the exit, and a request the worker still
    // runs (a CLOSE releasing its application) waits on that thread; it runs again, and the
    // controller's stop that follows parks it for good.
    VOID ReleaseQueriedController();

    // Power (pnppower.cpp)
    NTSTATUS OnWaitWake(CLockedIrp* irp);
    NTSTATUS OnSetPower(CLockedIrp* irp);
    NTSTATUS OnQueryPower(CLockedIrp* irp);
    NTSTATUS OnSetDevicePower(CLockedIrp* irp, DEVICE_POWER_STATE state);
    NTSTATUS OnSetSystemPower(CLockedIrp* irp, SYSTEM_POWER_STATE state);
    VOID ApplyDevicePower(DEVICE_POWER_STATE state);
    VOID RecordSystemPower(SYSTEM_POWER_STATE state);
    DEVICE_POWER_STATE DeviceStateFor(SYSTEM_POWER_STATE state) const;
    NTSTATUS RequestDevicePower(CPowerIrpRequester& requester, DEVICE_POWER_STATE state,
                                CPowerIrpRequester::Callback callback, PVOID context);
    VOID RestartIdle();
    VOID IdleExpiredAtPassive();
    static BOOLEAN DevicePowerUpDone(CLockedIrp* irp, PVOID context);
    static VOID SleepDeviceDone(PVOID context, NTSTATUS status);
    static BOOLEAN WakeSystemDone(CLockedIrp* irp, PVOID context);
    static VOID WakeDeviceDone(PVOID context, NTSTATUS status);
    static VOID WaitWakeDone(PVOID context, NTSTATUS status);
    static BOOLEAN IncomingWaitWakeDone(CLockedIrp* irp, PVOID context);
    static VOID IdleExpired(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
    static LONG IdleWork(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);
    static LONG WakeWork(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);
    static LONG PermissionWork(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);

    ULONG m_pnpState = kPnpRemoved;
    // Held while the PnP state changes and while work of the device acts on the state it read
    // (activity, idle expiry, wake, wake permission): work that found the device started is done
    // with the controller before a stop or removal goes on to stop it, and work after that finds
    // the device no longer started and leaves the controller alone.
    CSemaphore m_stateLock{1, 1};
    ULONG m_savedState = kPnpRemoved;
    BOOLEAN m_surpriseRemoved = FALSE;
    PDEVICE_OBJECT m_physicalDevice;
    PDEVICE_OBJECT m_lowerDevice = nullptr;
    IO_REMOVE_LOCK m_removeLock;
    // Taken around the work items' hold on the remove lock: once the removal ended the work, no
    // hold is taken, not even one given back at once, which could signal the removal's wait a
    // second time while the last holder is still signalling it.
    CSpinLock m_workLock;
    BOOLEAN m_workEnded = FALSE;  // under m_workLock

    CUString m_interfaceName;
    ULONG m_interfaceState = kInterfaceNone;
    LONG m_pendingEnables = 0;
    BOOLEAN m_started = FALSE;
    BOOLEAN m_wmiOffered = FALSE;

    DEVICE_CAPABILITIES m_capabilities{};
    DEVICE_POWER_STATE m_devicePower = PowerDeviceD0;
    SYSTEM_POWER_STATE m_systemPower = PowerSystemWorking;
    SYSTEM_POWER_STATE m_wakeSystemState = PowerSystemHibernate;
    BOOLEAN m_queryAccepted = FALSE;
    BOOLEAN m_systemTransition = FALSE;

    BOOLEAN m_idleEnabled = FALSE;
    ULONG m_idleDelayMs = 0;
    CTimer m_idleTimer{IdleExpired, this};
    CNotificationEvent m_inD0{TRUE};

    CCriticalWorkItem m_idleWork{IdleWork, TRUE};
    CCriticalWorkItem m_wakeWork{WakeWork, TRUE};
    CCriticalWorkItem m_permissionWork{PermissionWork, TRUE};
    CPowerIrpRequester m_systemToDevice;
    CPowerIrpRequester m_waitWake;
    CPowerIrpRequester m_idlePowerDown;
    CLockedIrp* m_pendingSystemIrp = nullptr;  // the system request a device request serves
    SYSTEM_POWER_STATE m_pendingSystemState = PowerSystemUnspecified;
};
