#pragma once
// The power manager as drivers see it: system and device power states, the power requests
// (IRP_MJ_POWER) and the calls that send, request and record them.
//
// Power requests are not serialised per device here: PoStartNextPowerIrp has nothing to release,
// and a driver that calls it keeps working as on a system that serialises.
#include "platform/base/wintypes.h"

struct DEVICE_OBJECT;
struct IRP;
struct IO_STATUS_BLOCK;

enum SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,  // S0
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,  // S4
    PowerSystemShutdown = 6,   // S5
    PowerSystemMaximum = 7
};
using PSYSTEM_POWER_STATE = SYSTEM_POWER_STATE*;

enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
};
using PDEVICE_POWER_STATE = DEVICE_POWER_STATE*;

union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };

enum POWER_ACTION {
    PowerActionNone = 0,
    PowerActionSleep = 2,
    PowerActionHibernate = 3,
    PowerActionShutdown = 4,
    PowerActionShutdownReset = 5,
    PowerActionShutdownOff = 6
};

// Minor functions of IRP_MJ_POWER.
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

// Sends a power request down (as IoCallDriver). IRQL <= DISPATCH_LEVEL.
NTSTATUS PoCallDriver(DEVICE_OBJECT* DeviceObject, IRP* Irp);
// Tells the power manager that the driver is done with this power request.
VOID PoStartNextPowerIrp(IRP* Irp);

using PREQUEST_POWER_COMPLETE = VOID (*)(DEVICE_OBJECT* DeviceObject, UCHAR MinorFunction,
                                         POWER_STATE PowerState, PVOID Context,
                                         IO_STATUS_BLOCK* IoStatus);
// Builds a power request of the minor function (SET_POWER and QUERY_POWER of a device state,
// WAIT_WAKE for a system state) and sends it to the top of DeviceObject's stack; when it has
// completed, CompletionFunction runs with its status and the IRP is freed. *Irp (when given)
// answers the request while it is outstanding (to cancel a WAIT_WAKE). STATUS_PENDING once sent;
// STATUS_INVALID_PARAMETER_2 for another minor function; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, IRP** Irp);
// Records the device's (or the system's, as the driver sees it) new power state; answers the one
// recorded before.
POWER_STATE PoSetPowerState(DEVICE_OBJECT* DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);

using EXECUTION_STATE = ULONG;
#define ES_SYSTEM_REQUIRED 0x00000001
#define ES_DISPLAY_REQUIRED 0x00000002
#define ES_USER_PRESENT 0x00000004
#define ES_CONTINUOUS 0x80000000
// Tells the power manager that the system is in use (resets its idle count).
VOID PoSetSystemState(EXECUTION_STATE Flags);
