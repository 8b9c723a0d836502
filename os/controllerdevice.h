#pragma once
// The device of the one hardware controller: the frame's controller hooks. Starting creates the
// hardware controller and starts the stack through the controller glue (which adds it to the CAPI
// core); the device's power answers and handshakes go to the controller; the stack's activity
// keeps the device powered.
#include "os/devicecontroller.h"
#include "os/powerpnpdevice.h"

class CControllerDevice : public CPowerPnpDevice {
public:
    // A second instance in the system fails with STATUS_DEVICE_CONFIGURATION_ERROR.
    CControllerDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice,
                      const CDeviceSpec& spec);
    ~CControllerDevice() override;

    CDeviceController* Controller() const { return m_controller; }
    // The stack is busy (from any IRQL): the device stays powered and its idle timer restarts.
    VOID SignalBusy();
    // The controller reported ready (its version block is set): the interface is enabled once
    // the device has started.
    VOID ControllerReady() { EnableInterface(); }

protected:
    // ---- The controller glue
    // Creates the hardware controller of the device, whose driver key is `driverKeyPath`.
    virtual NTSTATUS CreateHardwareController(PCUNICODE_STRING driverKeyPath,
                                              CDeviceController** controller) = 0;
    // Registers the controller as controller interface 0 with the path and starts the stack,
    // which adds the controller to the CAPI core.
    virtual NTSTATUS StartStack(CDeviceController* controller, PCUNICODE_STRING driverKeyPath) = 0;
    // Removes the controller from the CAPI core.
    virtual VOID StopStack(CDeviceController* controller) = 0;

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

    CDeviceController* m_controller = nullptr;
    BOOLEAN m_counted = FALSE;
    CCriticalWorkItem m_activityWork{ActivityWork, TRUE};
};
