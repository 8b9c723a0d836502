#pragma once
// The device of the one hardware controller: the frame's controller hooks. Starting creates the
// hardware controller, registers it as controller interface 0 and starts it (which adds it to the
// CAPI core); the device's power answers and handshakes go to the controller; the stack's activity
// keeps the device powered.
#include "os/CtlrInterface.h"
#include "os/powerpnpdevice.h"

class CNumberDbClient;

class CControllerDevice : public CPowerPnpDevice {
public:
    // A second instance in the system fails with STATUS_DEVICE_CONFIGURATION_ERROR.
    CControllerDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice,
                      const CDeviceSpec& spec);
    ~CControllerDevice() override;

    CCtlrInterface* Controller() const { return m_controller; }
    // The stack is busy (from any IRQL): the device stays powered and its idle timer restarts.
    VOID SignalBusy();
    // The controller reported ready (its version block is set): the interface is enabled once
    // the device has started.
    VOID ControllerReady() { EnableInterface(); }
    // The number-database client of the device's CAPI controller object, over the keys of the
    // physical device; null (the default) for a controller that keeps no number database.
    virtual CNumberDbClient* CreateNumberDbClient() { return nullptr; }

protected:
    // ---- The controller glue
    // The transport the controller object moves the stack's traffic through, over the lower
    // device; null when it cannot be had.
    virtual CTransport* CreateTransport() = 0;
    // Creates the hardware controller of the device, whose driver key is `driverKeyPath`: the
    // USB controller over CreateTransport().
    virtual NTSTATUS CreateHardwareController(PCUNICODE_STRING driverKeyPath,
                                              CCtlrInterface** controller);
    // Starts the registered controller, which adds it to the CAPI core.
    virtual NTSTATUS StartStack(CCtlrInterface* controller, PCUNICODE_STRING driverKeyPath);
    // Removes the controller from the CAPI core.
    virtual VOID StopStack(CCtlrInterface* controller);

    BOOLEAN SupportsPowerManagement() override;
    BOOLEAN SupportsIdlePowerDown() override;
    BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state) override;
    BOOLEAN CanWake(DEVICE_POWER_STATE* deepest) override;
    BOOLEAN SurpriseRemovalAllowed() override;
    NTSTATUS StartController(PCM_RESOURCE_LIST raw, PCM_RESOURCE_LIST translated) override;
    VOID StopController() override;
    NTSTATUS QueryStopController() override;
    VOID CancelStopController() override;
    NTSTATUS QueryPowerDown(DEVICE_POWER_STATE state) override;
    VOID DevicePowerChanged(DEVICE_POWER_STATE state) override;
    VOID SetWakeArmed(BOOLEAN armed) override;
    VOID SetWoken() override;
    VOID ResumeAfterPowerQuery() override;

private:
    static LONG ActivityWork(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);
    NTSTATUS DriverKeyPath(CUString& path);
    // Controller interface 0 with the device's driver key path, number base 0.
    NTSTATUS RegisterController(CCtlrInterface* controller, const CUString& path);

    CCtlrInterface* m_controller = nullptr;
    BOOLEAN m_counted = FALSE;
    CCriticalWorkItem m_activityWork{ActivityWork, TRUE};
};
