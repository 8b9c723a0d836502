#pragma once
// WMI for drivers: registering a device as a data provider and the dispatch helper that decodes
// its IRP_MJ_SYSTEM_CONTROL requests into data-block callbacks.
//
// A data block travels in a WNODE_SINGLE_INSTANCE: the header, then the block's bytes at
// DataBlockOffset. A query the buffer cannot hold answers a WNODE_TOO_SMALL with the size needed.
#include "platform/kernel/io.h"

#define WMIREG_ACTION_REGISTER 1
#define WMIREG_ACTION_DEREGISTER 2

// Registers (or deregisters) the device as a WMI data provider; the system then asks it for its
// registration information (IRP_MN_REGINFO). STATUS_INVALID_PARAMETER for another action,
// STATUS_OBJECT_NAME_COLLISION when registered already, STATUS_NOT_FOUND when not registered.
// PASSIVE_LEVEL.
NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action);

#define WNODE_FLAG_TOO_SMALL 0x00000020
#define WNODE_FLAG_SINGLE_INSTANCE 0x00000004

struct WNODE_HEADER {
    ULONG BufferSize;  // bytes of the whole node
    ULONG ProviderId;
    ULONGLONG HistoricalContext;
    LARGE_INTEGER TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
};

struct WNODE_SINGLE_INSTANCE {
    WNODE_HEADER WnodeHeader;
    ULONG OffsetInstanceName;
    ULONG InstanceIndex;
    ULONG DataBlockOffset;  // from the start of the node
    ULONG SizeDataBlock;
};

struct WNODE_TOO_SMALL {
    WNODE_HEADER WnodeHeader;
    ULONG SizeNeeded;
};

// Registration information a provider answers to IRP_MN_REGINFO: its GUIDs follow the header.
struct WMIREGGUID {
    GUID Guid;
    ULONG Flags;
    ULONG InstanceCount;
};
struct WMIREGINFO {
    ULONG BufferSize;
    ULONG NextWmiRegInfo;
    ULONG RegistryPath;  // offset of a counted string (USHORT length in bytes, then the text)
    ULONG MofResourceName;
    ULONG GuidCount;
};

#define WMIREG_FLAG_INSTANCE_PDO 0x00000020

struct WMIGUIDREGINFO {
    const GUID* Guid;
    ULONG InstanceCount;
    ULONG Flags;
};
using PWMIGUIDREGINFO = WMIGUIDREGINFO*;

// The provider's registration: flags (WMIREG_FLAG_INSTANCE_PDO names the instances after *Pdo),
// its registry path.
using PWMI_QUERY_REGINFO = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PULONG RegFlags,
                                        PUNICODE_STRING InstanceName, PUNICODE_STRING* RegistryPath,
                                        PUNICODE_STRING MofResourceName, PDEVICE_OBJECT* Pdo);
// Fills Buffer (BufferAvail bytes) with the instances' data and calls WmiCompleteRequest.
using PWMI_QUERY_DATABLOCK = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex,
                                          ULONG InstanceIndex, ULONG InstanceCount,
                                          PULONG InstanceLengthArray, ULONG BufferAvail,
                                          PUCHAR Buffer);
// Takes the new data of one instance and calls WmiCompleteRequest.
using PWMI_SET_DATABLOCK = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG GuidIndex,
                                        ULONG InstanceIndex, ULONG BufferSize, PUCHAR Buffer);

struct WMILIB_CONTEXT {
    ULONG GuidCount;
    PWMIGUIDREGINFO GuidList;
    PWMI_QUERY_REGINFO QueryWmiRegInfo;
    PWMI_QUERY_DATABLOCK QueryWmiDataBlock;
    PWMI_SET_DATABLOCK SetWmiDataBlock;
};
using PWMILIB_CONTEXT = WMILIB_CONTEXT*;

enum SYSCTL_IRP_DISPOSITION {
    IrpProcessed,     // handled and completed (or to be completed by WmiCompleteRequest)
    IrpNotCompleted,  // handled, the caller completes it with the status in IoStatus
    IrpNotWmi,        // not a WMI request: the caller sends it down
    IrpForward        // WMI for another device: the caller sends it down
};
using PSYSCTL_IRP_DISPOSITION = SYSCTL_IRP_DISPOSITION*;

// Decodes the WMI request for the provider described by WmiLibInfo: registration information,
// queries and changes of single instances are handed to the callbacks; a GUID not in the list
// completes with STATUS_WMI_GUID_NOT_FOUND; a minor function without a callback is left to the
// caller (IrpNotCompleted, STATUS_INVALID_DEVICE_REQUEST). PASSIVE_LEVEL.
NTSTATUS WmiSystemControl(PWMILIB_CONTEXT WmiLibInfo, PDEVICE_OBJECT DeviceObject, PIRP Irp,
                          PSYSCTL_IRP_DISPOSITION IrpDisposition);
// Completes a request a data-block callback was given: BufferUsed bytes of data written (a query)
// or the bytes the query needs (with STATUS_BUFFER_TOO_SMALL).
NTSTATUS WmiCompleteRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS Status,
                            ULONG BufferUsed, CCHAR PriorityBoost);
