#pragma once
// The hardware controller as the device frame sees it: what it answers about power and the power
// and stack handshakes the frame sequences. The controller object implements it.
#include "os/CtlrInterface.h"  // the stack request codes (kStackQueryExit)
#include "os/mem.h"

class CDeviceController : public CPoolObject {
public:
    virtual ~CDeviceController() = default;

    virtual BOOLEAN SupportsPowerManagement() = 0;
    virtual BOOLEAN SupportsIdlePowerDown() = 0;
    virtual BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state) = 0;
    // Whether the controller can wake the system, and from which device state at the deepest.
    virtual BOOLEAN CanWake(DEVICE_POWER_STATE* deepest) = 0;
    virtual BOOLEAN SurpriseRemovalOk() = 0;
    // May the device go to the state? 0 or STATUS_UNSUCCESSFUL.
    virtual NTSTATUS QueryPowerDown(DEVICE_POWER_STATE target, BOOLEAN noRetry) = 0;
    virtual VOID DevicePowerChanged(DEVICE_POWER_STATE state, BOOLEAN powerLost) = 0;
    virtual VOID SetWakeArmed(BOOLEAN armed) = 0;
    virtual VOID SetWoken() = 0;
    // Controller state: 0 running, 1 stopped, 2 parked.
    virtual LONG GetState() = 0;
    virtual VOID SetState(LONG state) = 0;
    // Posts a stack request ("StackQueryExit" is 2) and answers the stack's answer (0 accepted).
    virtual UCHAR PostStackRequest(ULONG code) = 0;
};

