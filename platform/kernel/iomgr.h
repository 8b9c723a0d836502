#pragma once
// The I/O manager's side that the system itself uses (the system host, the PnP manager, tests):
// loading and unloading drivers, making physical device objects, issuing requests for user
// processes, enumerating device interfaces and the target-device notifications of a removal.
// Drivers never call these.
#include <string>
#include <vector>

#include "platform/kernel/devintf.h"
#include "platform/kernel/io.h"

namespace zeq {

// ---- Drivers

// Loads the driver's shared object (RTLD_NOW | RTLD_LOCAL: no other driver binds its symbols),
// makes its driver object "\Driver\<name>" and calls its exported DriverEntry with the registry
// path at PASSIVE_LEVEL. DO_DEVICE_INITIALIZING is cleared on the devices DriverEntry made.
// STATUS_OBJECT_NAME_NOT_FOUND when the object cannot be loaded or exports no DriverEntry,
// STATUS_OBJECT_NAME_COLLISION when a driver of that name is loaded, else DriverEntry's failure
// (the driver is unloaded again).
NTSTATUS LoadDriver(const std::string& sharedObject, const std::u16string& name,
                    const std::u16string& registryPath, PDRIVER_OBJECT* driver);
// The same for a driver linked into the program (tests).
NTSTATUS StartDriver(PDRIVER_INITIALIZE driverEntry, const std::u16string& name,
                     const std::u16string& registryPath, PDRIVER_OBJECT* driver);
// Calls the driver's unload routine at PASSIVE_LEVEL, removes its name, traces the pool it left
// outstanding since it was loaded and unloads its shared object. STATUS_INVALID_DEVICE_REQUEST
// (and nothing happens) when the driver has no unload routine.
NTSTATUS UnloadDriver(PDRIVER_OBJECT driver);
// The driver object of that name, referenced, or null.
PDRIVER_OBJECT ReferenceDriverByName(const std::u16string& name);

// ---- Physical device objects

// Makes DeviceObject (of a bus driver) a physical device object of the PnP manager with its
// device instance path ("ROOT\SYSTEM\0000", "USB\VID_0A12&PID_0001\5&1A2B3C&0&1"), which names
// its device interfaces.
NTSTATUS SetDeviceInstancePath(PDEVICE_OBJECT DeviceObject, const std::u16string& instancePath);

// ---- Device interfaces

// Symbolic link names ("\??\...") of the enabled interfaces of the class, in enabling order.
std::vector<std::u16string> EnabledDeviceInterfaces(const GUID& interfaceClass);
// "\??\X" as user mode writes it, "\\?\X"; other names unchanged.
std::u16string UserModeInterfacePath(const std::u16string& symbolicLinkName);
// Waits (PASSIVE_LEVEL) until every interface notification queued so far has been delivered.
void FlushPnpNotifications();

// Target-device notifications for the device stack PhysicalDeviceObject is the bottom of, called
// by the PnP manager on its thread at PASSIVE_LEVEL. A query-remove answers the first failure of
// a callback (the removal is vetoed: the callbacks that agreed get remove-cancelled) or
// STATUS_SUCCESS.
NTSTATUS NotifyTargetQueryRemove(PDEVICE_OBJECT PhysicalDeviceObject);
void NotifyTargetRemoveComplete(PDEVICE_OBJECT PhysicalDeviceObject);
void NotifyTargetRemoveCancelled(PDEVICE_OBJECT PhysicalDeviceObject);

// ---- Requests of user processes (the system host) and of tests

// Opens the name as IoGetDeviceObjectPointer does, for the process the calling thread acts for
// and with RequestorMode Mode, and keeps the open (its handle): the file object comes back with
// one reference. A user-mode open is checked first against the device's security for that
// process's principal (STATUS_ACCESS_DENIED, devsecurity.h). PASSIVE_LEVEL.
NTSTATUS OpenFile(const std::u16string& name, ACCESS_MASK desiredAccess, KPROCESSOR_MODE mode,
                  PFILE_OBJECT* fileObject);
// Closes the open: the driver sees CLEANUP; the reference goes (CLOSE with the last one).
// PASSIVE_LEVEL.
void CloseFile(PFILE_OBJECT fileObject);

// One READ, WRITE, DEVICE_CONTROL or INTERNAL_DEVICE_CONTROL request on an open file.
struct FileRequest {
    UCHAR majorFunction;
    ULONG ioControlCode;  // control requests
    PVOID inputBuffer;    // WRITE: the data; control requests: the input
    ULONG inputLength;
    PVOID outputBuffer;  // READ: the buffer; control requests: the output
    ULONG outputLength;
    LONGLONG byteOffset;  // READ and WRITE
};

// Builds the IRP as the device's flags (READ, WRITE) or the code's method (control requests)
// say: buffered I/O copies the input into a system buffer and the output back, direct I/O
// describes the caller's buffer by an MDL, neither I/O passes the caller's pointers. When the
// request is done (on the completing thread, IRQL <= DISPATCH_LEVEL) the I/O manager writes
// *ioStatus, sets event (when given) and calls done(context, ioStatus, 0) (when given). Answers
// what the driver answered (STATUS_PENDING while it works on), or an error before anything was
// sent (then nothing more happens). The request keeps its file object until it is done and can
// be cancelled by CancelFileRequests meanwhile. IRQL <= APC_LEVEL.
NTSTATUS IssueFileRequest(PFILE_OBJECT fileObject, const FileRequest& request, KPROCESSOR_MODE mode,
                          PKEVENT event, PIO_STATUS_BLOCK ioStatus, PIO_APC_ROUTINE done,
                          PVOID context);
// Cancels every request issued on the file object that has not finished (IoCancelIrp each).
void CancelFileRequests(PFILE_OBJECT fileObject);

}  // namespace zeq
