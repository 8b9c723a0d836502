// The power manager: power requests of drivers and of the system, the power states drivers
// record, and system transitions over the started devices.
#include <map>
#include <mutex>

#include "platform/base/trace.h"
#include "platform/kernel/iointernal.h"
#include "platform/kernel/pnpinternal.h"
#include "platform/kernel/pnpmgr.h"

namespace zeq::kernel {
namespace {

TraceTag kPowerTag("power");

// Guards the three variables below. It is not held while requests are sent to drivers, because a
// driver may call PoSetPowerState from its power handler and this mutex is not recursive.
std::mutex g_powerLock;
std::map<PDEVICE_OBJECT, DEVICE_POWER_STATE> g_recorded;
SYSTEM_POWER_STATE g_systemState = PowerSystemWorking;
ULONG g_systemRequired = 0;

// What the completion routine needs to call the requester back. PoRequestPowerIrp allocates it and
// PowerRequestDone deletes it.
struct PowerRequest {
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
    POWER_STATE state;
    UCHAR minorFunction;
};

// Completion routine of the requests made by PoRequestPowerIrp; it ends the life of the IRP, the
// PowerRequest and the device reference taken there.
NTSTATUS PowerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    // The stack location above the first is the requester's: it names the device.
    PDEVICE_OBJECT target = IoGetCurrentIrpStackLocation(irp)->DeviceObject;
    // The callback comes before the clean-up because it is given the device and a pointer to the
    // status inside the IRP.
    if (request->completion != nullptr) {
        request->completion(target, request->minorFunction, request->state, request->context,
                            &irp->IoStatus);
    }
    ObDereferenceObject(target);
    delete request;
    IoFreeIrp(irp);
    // The IRP is gone by now, so the I/O manager has to be told to stop completing it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Fills in the parameters for one power request. WAIT_WAKE has its own parameter layout with only
// a system state, so the type is ignored for it.
IO_STACK_LOCATION PowerLocation(UCHAR minorFunction, POWER_STATE_TYPE type, POWER_STATE state) {
    IO_STACK_LOCATION location{};
    location.MajorFunction = IRP_MJ_POWER;
    location.MinorFunction = minorFunction;
    if (minorFunction == IRP_MN_WAIT_WAKE) {
        location.Parameters.WaitWake.PowerState = state.SystemState;
    } else {
        location.Parameters.Power.Type = type;
        location.Parameters.Power.State = state;
        const SYSTEM_POWER_STATE s = state.SystemState;
        // The type is tested first because a device state read as a system state would mislead:
        // PowerDeviceD3 is 4, the same number as PowerSystemSleeping3. For a system request, 4
        // gives PowerActionSleep, 5 PowerActionHibernate and 6 PowerActionShutdownOff.
        location.Parameters.Power.ShutdownType = type == DevicePowerState || s == PowerSystemWorking
                                                     ? PowerActionNone
                                                 : s == PowerSystemShutdown ? PowerActionShutdownOff
                                                 : s == PowerSystemHibernate ? PowerActionHibernate
                                                                             : PowerActionSleep;
    }
    return location;
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return IofCallDriver(DeviceObject, Irp);
}

VOID PoStartNextPowerIrp(PIRP) {}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER &&
        MinorFunction != IRP_MN_WAIT_WAKE) {
        return STATUS_INVALID_PARAMETER_2;
    }
    // The request goes to the top of the stack, whichever device in it was named. The reference
    // keeps that top device alive until the call below has returned.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
    // One location more than the stack needs: the first records the requester's device.
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This reference belongs to the outstanding request; PowerRequestDone drops it.
    ObReferenceObject(DeviceObject);
    // Steps into the extra location, so that the device can be stored there and the next location
    // is the one the top driver will see. For a stack of 3 the IRP has 4 locations.
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = DeviceObject;
    // The status the requester sees if no driver sets another.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    *IoGetNextIrpStackLocation(irp) = PowerLocation(MinorFunction, DevicePowerState, PowerState);
    auto* request = new PowerRequest{CompletionFunction, Context, PowerState, MinorFunction};
    // Asked for on success, error and cancel alike, since the routine is what frees the request.
    IoSetCompletionRoutine(irp, PowerRequestDone, request, TRUE, TRUE, TRUE);
    // Stored before sending, because the IRP may already be completed and freed when PoCallDriver
    // returns.
    if (Irp != nullptr) {
        *Irp = irp;
    }
    // The driver's status is not passed on: the outcome reaches the requester through its
    // callback, which may have run before STATUS_PENDING is returned.
    PoCallDriver(top, irp);
    ObDereferenceObject(top);
    return STATUS_PENDING;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
    POWER_STATE old{};
    if (Type == DevicePowerState) {
        std::lock_guard<std::mutex> hold(g_powerLock);
        // A device seen for the first time gets a zeroed entry, so its previous state reads as
        // PowerDeviceUnspecified.
        DEVICE_POWER_STATE& recorded = g_recorded[DeviceObject];
        old.DeviceState = recorded;
        recorded = State.DeviceState;
    }
    return old;
}

// Counts the calls that carry ES_SYSTEM_REQUIRED; the other flags have no effect.
VOID PoSetSystemState(EXECUTION_STATE Flags) {
    if ((Flags & ES_SYSTEM_REQUIRED) != 0) {
        std::lock_guard<std::mutex> hold(g_powerLock);
        ++g_systemRequired;
    }
}

namespace zeq {

NTSTATUS PoSendRequest(PDEVICE_OBJECT pdo, UCHAR minorFunction, POWER_STATE_TYPE type,
                       POWER_STATE state) {
    return SendSystemRequest(pdo, PowerLocation(minorFunction, type, state), STATUS_NOT_SUPPORTED);
}

// Works in two rounds over one list of started devices: first each is asked, then each is told. A
// refusal in the first round ends the transition and its status is returned.
NTSTATUS SetSystemPowerState(SYSTEM_POWER_STATE state) {
    const std::vector<PDEVICE_OBJECT> devices = StartedDevices();
    POWER_STATE target{};
    target.SystemState = state;
    // Going to the working state or to shutdown is not asked about, so no driver can veto it.
    if (state != PowerSystemWorking && state != PowerSystemShutdown) {
        for (size_t asked = 0; asked < devices.size(); ++asked) {
            const NTSTATUS status =
                PoSendRequest(devices[asked], IRP_MN_QUERY_POWER, SystemPowerState, target);
            if (!NT_SUCCESS(status)) {
                // The enumeration is one ahead of the S numbers: PowerSystemHibernate is 5 and
                // prints as S4.
                ZEQ_TRACE(kPowerTag, "S%d vetoed: 0x%08X", state - 1,
                          static_cast<unsigned>(status));
                POWER_STATE unchanged{};
                unchanged.SystemState = CurrentSystemPowerState();
                // Devices that were asked may have prepared for the new state, so they are told
                // that the present one stays, including the one that refused. If the third of five
                // devices refuses, asked is 2 and devices 0 to 2 are told.
                for (size_t i = 0; i <= asked; ++i) {
                    PoSendRequest(devices[i], IRP_MN_SET_POWER, SystemPowerState, unchanged);
                }
                return status;
            }
        }
    }
    // The results are not looked at: past the query round the transition goes through.
    for (PDEVICE_OBJECT device : devices) {
        PoSendRequest(device, IRP_MN_SET_POWER, SystemPowerState, target);
    }
    // Recorded last, so CurrentSystemPowerState answers the old state while the devices are being
    // told.
    std::lock_guard<std::mutex> hold(g_powerLock);
    g_systemState = state;
    return STATUS_SUCCESS;
}

SYSTEM_POWER_STATE CurrentSystemPowerState() {
    std::lock_guard<std::mutex> hold(g_powerLock);
    return g_systemState;
}

DEVICE_POWER_STATE RecordedDevicePowerState(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> hold(g_powerLock);
    // Looks up without inserting, so asking about a device does not create a record for it.
    const auto found = g_recorded.find(device);
    return found == g_recorded.end() ? PowerDeviceUnspecified : found->second;
}

ULONG SystemRequiredCount() {
    std::lock_guard<std::mutex> hold(g_powerLock);
    return g_systemRequired;
}

}  // namespace zeq
