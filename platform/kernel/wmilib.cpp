// WMI: provider registration, the WMILIB dispatch helper and the requests of data consumers.
#include <cstring>
#include <mutex>
#include <set>

#include "platform/kernel/pnpinternal.h"
#include "platform/kernel/pnpmgr.h"

namespace zeq::kernel {
namespace {

// Carries WMI requests in both directions: answers those a driver receives for its device, and
// builds and sends those of a data consumer. The consumer functions prepare a buffer, point a
// stack location at it and send it to the device. WmiSystemControl answers registration requests
// itself and hands data blocks to the driver's callbacks, which finish through WmiCompleteRequest.
// The consumer then reads the answer out of the same buffer. The lock guards only the set of
// registered devices and is not held while a request is sent.
std::mutex g_wmiLock;
// Bare pointers compared by address. Registering takes no reference on the device, and an entry
// stays until it is deregistered.
std::set<PDEVICE_OBJECT> g_providers;

// The header takes 20 bytes and each GUID 24, so 169 GUIDs end at 4076 and, after the 2-byte
// length, leave 18 bytes for the registry path. A larger registration fails with
// STATUS_BUFFER_TOO_SMALL.
constexpr ULONG kRegInfoBufferSize = 4096;

bool SameGuid(const GUID& a, const GUID& b) {
    // A bytewise compare is exact because a GUID has no padding.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The index of the GUID in the provider's list, or GuidCount.
ULONG GuidIndexOf(PWMILIB_CONTEXT info, const GUID& guid) {
    ULONG index = 0;
    // The bound is tested before the entry is read, so an empty list returns 0, which equals
    // GuidCount and means not found. If a GUID is listed twice, the first entry wins.
    while (index < info->GuidCount && !SameGuid(*info->GuidList[index].Guid, guid)) {
        ++index;
    }
    return index;
}

// The IRP belongs to the I/O system once IoCompleteRequest is called, so both status fields are
// set before it and the status returned comes from the parameter, not from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Writes the provider's registration into the REGINFO buffer: header, GUIDs, registry path.
NTSTATUS RegInfo(PWMILIB_CONTEXT info, PDEVICE_OBJECT device, PIRP irp) {
    ULONG flags = 0;
    UNICODE_STRING instanceName{};
    UNICODE_STRING mofName{};
    PUNICODE_STRING registryPath = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    NTSTATUS status =
        info->QueryWmiRegInfo == nullptr
            ? STATUS_INVALID_DEVICE_REQUEST
            : info->QueryWmiRegInfo(device, &flags, &instanceName, &registryPath, &mofName, &pdo);
    if (!NT_SUCCESS(status)) {
        return Complete(irp, status, 0);
    }
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG pathBytes = registryPath == nullptr ? 0 : registryPath->Length;
    const ULONG guidsOffset = sizeof(WMIREGINFO);
    const ULONG pathOffset = guidsOffset + info->GuidCount * sizeof(WMIREGGUID);
    // Two GUIDs and a 40-byte path: the GUIDs start at 20, the path at 20 + 2 * 24 = 68, and 68 +
    // 2 + 40 = 110 bytes are needed.
    const ULONG needed = pathOffset + sizeof(USHORT) + pathBytes;
    if (location->Parameters.WMI.BufferSize < needed) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    auto* buffer = static_cast<UCHAR*>(location->Parameters.WMI.Buffer);
    WMIREGINFO header{needed, 0, pathOffset, 0, info->GuidCount};
    std::memcpy(buffer, &header, sizeof header);
    for (ULONG i = 0; i < info->GuidCount; ++i) {
        // Flags the callback returned for the whole provider are merged into those of each GUID.
        const WMIREGGUID guid{*info->GuidList[i].Guid, info->GuidList[i].Flags | flags,
                              info->GuidList[i].InstanceCount};
        std::memcpy(buffer + guidsOffset + i * sizeof guid, &guid, sizeof guid);
    }
    const USHORT length = static_cast<USHORT>(pathBytes);
    std::memcpy(buffer + pathOffset, &length, sizeof length);
    // Also keeps a null registryPath from being dereferenced, since its length was taken as 0; the
    // counted string is then just a zero length.
    if (pathBytes != 0) {
        std::memcpy(buffer + pathOffset + sizeof length, registryPath->Buffer, pathBytes);
    }
    return Complete(irp, STATUS_SUCCESS, needed);
}

// A single-instance query or change: the node must hold its header and its data.
NTSTATUS DataBlock(PWMILIB_CONTEXT info, PDEVICE_OBJECT device, PIRP irp,
                   PSYSCTL_IRP_DISPOSITION disposition) {
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG size = location->Parameters.WMI.BufferSize;
    auto* node = static_cast<WNODE_SINGLE_INSTANCE*>(location->Parameters.WMI.Buffer);
    // The size test comes first so that DataBlockOffset is read only from a buffer that holds the
    // whole header. Together the tests keep size - DataBlockOffset below from wrapping: a 100-byte
    // buffer with its data at 64 leaves 36 bytes.
    if (size < sizeof(WNODE_SINGLE_INSTANCE) || node->DataBlockOffset > size ||
        node->DataBlockOffset < sizeof(WNODE_SINGLE_INSTANCE)) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    const ULONG index = GuidIndexOf(info, *static_cast<GUID*>(location->Parameters.WMI.DataPath));
    if (index == info->GuidCount) {
        return Complete(irp, STATUS_WMI_GUID_NOT_FOUND, 0);
    }
    auto* data = reinterpret_cast<PUCHAR>(node) + node->DataBlockOffset;
    if (location->MinorFunction == IRP_MN_QUERY_SINGLE_INSTANCE && info->QueryWmiDataBlock) {
        ULONG length = 0;
        // The callback completes the IRP through WmiCompleteRequest, possibly before it returns,
        // so neither the IRP nor the node may be touched after this call.
        return info->QueryWmiDataBlock(device, irp, index, node->InstanceIndex, 1, &length,
                                       size - node->DataBlockOffset, data);
    }
    // A change whose data would run past the end of the buffer never reaches the callback; it
    // leaves by the same exit as a missing callback.
    if (location->MinorFunction == IRP_MN_CHANGE_SINGLE_INSTANCE && info->SetWmiDataBlock &&
        node->SizeDataBlock <= size - node->DataBlockOffset) {
        return info->SetWmiDataBlock(device, irp, index, node->InstanceIndex, node->SizeDataBlock,
                                     data);
    }
    *disposition = IrpNotCompleted;
    // The IRP is not completed here. The status is stored in it because the caller completes it.
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The location only points at the GUID and the buffer, so both must outlive the request. The GUID
// may be null for IRP_MN_REGINFO, whose handler does not read DataPath.
IO_STACK_LOCATION WmiLocation(PDEVICE_OBJECT device, UCHAR minorFunction, const GUID* guid,
                              ULONG size, PVOID buffer) {
    IO_STACK_LOCATION location{};
    location.MajorFunction = IRP_MJ_SYSTEM_CONTROL;
    location.MinorFunction = minorFunction;
    location.Parameters.WMI.ProviderId = reinterpret_cast<ULONG_PTR>(device);
    location.Parameters.WMI.DataPath = const_cast<GUID*>(guid);
    location.Parameters.WMI.BufferSize = size;
    location.Parameters.WMI.Buffer = buffer;
    return location;
}

// A single-instance node for the GUID with room for `room` data bytes after the header.
std::vector<UCHAR> SingleInstanceNode(const GUID& guid, ULONG instance, ULONG room) {
    // The vector starts zeroed, and SizeDataBlock stays 0 until the sender of a change or the
    // completion of a query fills it in.
    std::vector<UCHAR> buffer(sizeof(WNODE_SINGLE_INSTANCE) + room);
    WNODE_SINGLE_INSTANCE node{};
    node.WnodeHeader.BufferSize = static_cast<ULONG>(buffer.size());
    node.WnodeHeader.Guid = guid;
    node.WnodeHeader.Flags = WNODE_FLAG_SINGLE_INSTANCE;
    node.InstanceIndex = instance;
    node.DataBlockOffset = sizeof node;
    std::memcpy(buffer.data(), &node, sizeof node);
    return buffer;
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action) {
    std::lock_guard<std::mutex> hold(g_wmiLock);
    if (Action == WMIREG_ACTION_REGISTER) {
        return g_providers.insert(DeviceObject).second ? STATUS_SUCCESS
                                                       : STATUS_OBJECT_NAME_COLLISION;
    }
    if (Action == WMIREG_ACTION_DEREGISTER) {
        return g_providers.erase(DeviceObject) != 0 ? STATUS_SUCCESS : STATUS_NOT_FOUND;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS WmiSystemControl(PWMILIB_CONTEXT WmiLibInfo, PDEVICE_OBJECT DeviceObject, PIRP Irp,
                          PSYSCTL_IRP_DISPOSITION IrpDisposition) {
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(Irp);
    *IrpDisposition = IrpProcessed;
    // Checked before anything else, so a request meant for another device goes on with its status
    // and buffer unchanged.
    if (location->Parameters.WMI.ProviderId != reinterpret_cast<ULONG_PTR>(DeviceObject)) {
        *IrpDisposition = IrpForward;
        return Irp->IoStatus.Status;
    }
    switch (location->MinorFunction) {
        case IRP_MN_REGINFO:
            return RegInfo(WmiLibInfo, DeviceObject, Irp);
        case IRP_MN_QUERY_SINGLE_INSTANCE:
        case IRP_MN_CHANGE_SINGLE_INSTANCE:
            return DataBlock(WmiLibInfo, DeviceObject, Irp, IrpDisposition);
        default:
            *IrpDisposition = IrpNotCompleted;
            Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS WmiCompleteRequest(PDEVICE_OBJECT, PIRP Irp, NTSTATUS Status, ULONG BufferUsed, CCHAR) {
    const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(Irp);
    auto* node = static_cast<WNODE_SINGLE_INSTANCE*>(location->Parameters.WMI.Buffer);
    ULONG_PTR information = 0;
    if (location->MinorFunction == IRP_MN_QUERY_SINGLE_INSTANCE) {
        // BufferUsed is here the size the data would need: with data at offset 64 and 200 bytes
        // needed, SizeNeeded becomes 264. SizeNeeded overlays OffsetInstanceName, so
        // DataBlockOffset is still intact when it is read.
        if (Status == STATUS_BUFFER_TOO_SMALL) {
            auto* tooSmall = reinterpret_cast<WNODE_TOO_SMALL*>(node);
            tooSmall->WnodeHeader.Flags |= WNODE_FLAG_TOO_SMALL;
            tooSmall->SizeNeeded = node->DataBlockOffset + BufferUsed;
            information = sizeof(WNODE_TOO_SMALL);
        } else if (NT_SUCCESS(Status)) {
            // Information counts the header too: 10 bytes of data at offset 64 make a node of 74
            // bytes. Other failures, and changes, report 0.
            node->SizeDataBlock = BufferUsed;
            node->WnodeHeader.BufferSize = node->DataBlockOffset + BufferUsed;
            information = node->WnodeHeader.BufferSize;
        }
    }
    return Complete(Irp, Status, information);
}

namespace zeq {

bool WmiRegistered(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> hold(g_wmiLock);
    return g_providers.count(device) != 0;
}

NTSTATUS WmiRegisteredGuids(PDEVICE_OBJECT device, std::vector<GUID>& guids) {
    // Cleared first, so a failed request leaves the list empty rather than holding old GUIDs.
    guids.clear();
    std::vector<UCHAR> buffer(kRegInfoBufferSize);
    const NTSTATUS status = SendSystemRequest(
        device, WmiLocation(device, IRP_MN_REGINFO, nullptr, kRegInfoBufferSize, buffer.data()),
        STATUS_NOT_SUPPORTED);
    if (NT_SUCCESS(status)) {
        WMIREGINFO header;
        std::memcpy(&header, buffer.data(), sizeof header);
        for (ULONG i = 0; i < header.GuidCount; ++i) {
            WMIREGGUID guid;
            std::memcpy(&guid, buffer.data() + sizeof header + i * sizeof guid, sizeof guid);
            guids.push_back(guid.Guid);
        }
    }
    return status;
}

NTSTATUS WmiQueryDataBlock(PDEVICE_OBJECT device, const GUID& guid, ULONG instance,
                           ULONG bufferSize, std::vector<UCHAR>& data) {
    data.clear();
    // The header is added on top of bufferSize, so WmiSystemControl offers the callback exactly
    // bufferSize bytes.
    std::vector<UCHAR> buffer = SingleInstanceNode(guid, instance, bufferSize);
    const NTSTATUS status =
        SendSystemRequest(device,
                          WmiLocation(device, IRP_MN_QUERY_SINGLE_INSTANCE, &guid,
                                      static_cast<ULONG>(buffer.size()), buffer.data()),
                          STATUS_NOT_SUPPORTED);
    if (NT_SUCCESS(status)) {
        WNODE_SINGLE_INSTANCE node;
        std::memcpy(&node, buffer.data(), sizeof node);
        const UCHAR* first = buffer.data() + node.DataBlockOffset;
        // The reported size is capped at the room that was allocated. When the block does not fit,
        // data stays empty and the status says so; the size needed is not passed on.
        data.assign(first, first + std::min<size_t>(node.SizeDataBlock, bufferSize));
    }
    return status;
}

NTSTATUS WmiSetDataBlock(PDEVICE_OBJECT device, const GUID& guid, ULONG instance,
                         const std::vector<UCHAR>& data) {
    const ULONG size = static_cast<ULONG>(data.size());
    std::vector<UCHAR> buffer = SingleInstanceNode(guid, instance, size);
    WNODE_SINGLE_INSTANCE node;
    std::memcpy(&node, buffer.data(), sizeof node);
    // The node was built without a data size. For 12 bytes of data the buffer is 76 long, and 76 -
    // 64 = 12 just passes the size test in DataBlock.
    node.SizeDataBlock = size;
    std::memcpy(buffer.data(), &node, sizeof node);
    std::memcpy(buffer.data() + node.DataBlockOffset, data.data(), size);
    return SendSystemRequest(device,
                             WmiLocation(device, IRP_MN_CHANGE_SINGLE_INSTANCE, &guid,
                                         static_cast<ULONG>(buffer.size()), buffer.data()),
                             STATUS_NOT_SUPPORTED);
}

}  // namespace zeq
