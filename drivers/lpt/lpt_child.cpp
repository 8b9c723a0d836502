#include "drivers/lpt/lpt_child.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/lpt/device_id.h"
#include "drivers/lpt/driver_frame.h"
#include "drivers/lpt/lpt_ids.h"
#include "drivers/lpt/lpt_requests.h"
#include "platform/base/trace.h"
#include "platform/kernel/po.h"

namespace {

const zeq::TraceTag kLptChildTag("lpt.child");

// The printer child's names carry this number behind the port's.
constexpr int kPrinterSuffix = 4;
// Retries of a taken name: -1 to -9.
constexpr ULONG kLastRetry = 9;

// Bus type of the printer child: GUID_BUS_TYPE_LPTENUM.
constexpr GUID kLptEnumBus = {
    0x1530EA73, 0x086B, 0x11D1, {0xA0, 0x9F, 0x00, 0xC0, 0x4F, 0xC3, 0x40, 0xB1}};

LptExtension* LptOf(PDEVICE_OBJECT device) {
    return static_cast<LptExtension*>(device->DeviceExtension);
}

// A non-paged pool wide copy of an ASCII text.
PWSTR WideCopy(const char* text) {
    const size_t length = strlen(text);
    auto* wide = static_cast<PWSTR>(BtPp_AllocNonPaged((length + 1) * sizeof(WCHAR)));
    if (wide != nullptr) {
        for (size_t i = 0; i <= length; ++i) {
            wide[i] = static_cast<UCHAR>(text[i]);
        }
    }
    return wide;
}

// The port name LPT1 to LPT3 as ASCII in name, and its index 0 to 2; false for any other name.
bool ChildPortName(PCWSTR portName, char (&name)[5], int* index) {
    if (portName == nullptr || portName[0] != u'L' || portName[1] != u'P' || portName[2] != u'T' ||
        portName[3] < u'1' || portName[3] > u'3' || portName[4] != 0) {
        return false;
    }
    std::snprintf(name, sizeof name, "LPT%c", static_cast<char>(portName[3]));
    *index = portName[3] - u'1';
    return true;
}

// \Device\Parallel<i>[.4][-k] or \DosDevices\LPTn[.4][-k] as a pool string.
PWSTR ChildName(bool link, ULONG childKind, const char* portName, int index, ULONG retry) {
    char text[48];
    int length = link ? std::snprintf(text, sizeof text, "\\DosDevices\\%s", portName)
                      : std::snprintf(text, sizeof text, "\\Device\\Parallel%d", index);
    if (childKind == kPrinterChild) {
        length += std::snprintf(text + length, sizeof text - length, ".%d", kPrinterSuffix);
    }
    if (retry != 0) {
        std::snprintf(text + length, sizeof text - length, "-%1lu",
                      static_cast<unsigned long>(retry));
    }
    return WideCopy(text);
}

UNICODE_STRING Counted(PWSTR text) {
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, text);
    return counted;
}

// Creates the child's exclusive device object under the first free name; *name gets it.
NTSTATUS CreateNamedDevice(PDEVICE_OBJECT portDevice, ULONG childKind, const char* portName,
                           int index, PWSTR* name, PDEVICE_OBJECT* device) {
    for (ULONG retry = 0; retry <= kLastRetry; ++retry) {
        *name = ChildName(false, childKind, portName, index, retry);
        if (*name == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        UNICODE_STRING counted = Counted(*name);
        const NTSTATUS status =
            IoCreateDevice(portDevice->DriverObject, sizeof(LptExtension), &counted,
                           FILE_DEVICE_PARALLEL_PORT, FILE_DEVICE_SECURE_OPEN, TRUE, device);
        if (status != STATUS_OBJECT_NAME_COLLISION) {
            return status;
        }
        BtPp_Free(*name);
        *name = nullptr;
    }
    return STATUS_OBJECT_NAME_COLLISION;
}

// Links the first free link name to the device name; *link gets it.
NTSTATUS CreateLink(ULONG childKind, const char* portName, PWSTR deviceName, PWSTR* link) {
    UNICODE_STRING target = Counted(deviceName);
    for (ULONG retry = 0; retry <= kLastRetry; ++retry) {
        *link = ChildName(true, childKind, portName, 0, retry);
        if (*link == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        UNICODE_STRING counted = Counted(*link);
        const NTSTATUS status = IoCreateUnprotectedSymbolicLink(&counted, &target);
        if (status != STATUS_OBJECT_NAME_COLLISION) {
            return status;
        }
        BtPp_Free(*link);
        *link = nullptr;
    }
    return STATUS_OBJECT_NAME_COLLISION;
}

VOID DeleteLink(LptExtension* lpt) {
    if (lpt->linkName != nullptr) {
        UNICODE_STRING counted = Counted(lpt->linkName);
        IoDeleteSymbolicLink(&counted);
        BtPp_Free(lpt->linkName);
        lpt->linkName = nullptr;
    }
}

// MFG and MDL of the printer's id (each only when found), or the raw port's.
VOID SetFields(LptExtension* lpt, const UCHAR* id) {
    if (id == nullptr) {
        lpt->mfg = BtPp_StringCopy(kRawPortMfg);
        lpt->mdl = BtPp_StringCopy(kRawPortMdl);
        return;
    }
    char* text = BtPp_IdTextCopy(id);
    char* mfg = nullptr;
    char* mdl = nullptr;
    BtPp_ParseDeviceId(&mfg, &mdl, text);
    lpt->mfg = BtPp_StringCopy(mfg);
    lpt->mdl = BtPp_StringCopy(mdl);
    BtPp_Free(text);
}

VOID InitChild(LptExtension* lpt, PDEVICE_OBJECT device, PDEVICE_OBJECT portDevice, ULONG childKind,
               const char* portName, const UCHAR* id) {
    device->Flags |= DO_BUFFERED_IO | (portDevice->Flags & DO_POWER_PAGABLE);
    device->StackSize = static_cast<CCHAR>(portDevice->StackSize + 1);
    InitLptExtension(lpt, device, portDevice, childKind);
    SetFields(lpt, id);
    char tag[8];
    std::snprintf(tag, sizeof tag, childKind == kPrinterChild ? "%s.4" : "%s", portName);
    lpt->tag = BtPp_StringCopy(tag);
}

// ---- Plug and Play and power

VOID ChangeState(LptExtension* lpt, ULONG set, ULONG clear, bool run) {
    lpt->pnpState = (lpt->pnpState & ~clear) | set;
    if (run) {
        KeSetEvent(&lpt->runEvent, IO_NO_INCREMENT, FALSE);
    } else {
        KeClearEvent(&lpt->runEvent);
    }
}

NTSTATUS KeepAnswer(PIRP irp) {
    return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

NTSTATUS Remove(LptExtension* lpt, PIRP irp) {
    lpt->pnpState = kLptPaused;
    KeClearEvent(&lpt->runEvent);
    const bool missing = lpt->reportedMissing != FALSE;
    Complete(irp, STATUS_SUCCESS, 0);
    if (missing) {
        DeleteChild(lpt->device);
    }
    return STATUS_SUCCESS;
}

NTSTATUS TargetRelation(LptExtension* lpt, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type !=
        TargetDeviceRelation) {
        return KeepAnswer(irp);
    }
    auto* relations =
        static_cast<PDEVICE_RELATIONS>(BtPp_Alloc(sizeof(DEVICE_RELATIONS), PagedPool));
    if (relations == nullptr) {
        return Complete(irp, STATUS_NO_MEMORY, 0);
    }
    relations->Count = 1;
    relations->Objects[0] = lpt->device;
    ObReferenceObject(lpt->device);
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
}

NTSTATUS Capabilities(LptExtension* lpt, PIRP irp) {
    PDEVICE_CAPABILITIES capabilities =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    capabilities->RawDeviceOK = 1;
    if (lpt->childKind == kRawPortChild) {
        capabilities->SilentInstall = 1;
        capabilities->NoDisplayInUI = 1;
    }
    return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
}

NTSTATUS BusInformation(LptExtension* lpt, PIRP irp) {
    if (lpt->childKind != kPrinterChild) {
        return KeepAnswer(irp);
    }
    auto* bus =
        static_cast<PPNP_BUS_INFORMATION>(BtPp_Alloc(sizeof(PNP_BUS_INFORMATION), PagedPool));
    if (bus == nullptr) {
        return Complete(irp, STATUS_NO_MEMORY, 0);
    }
    bus->BusTypeGuid = kLptEnumBus;
    bus->LegacyBusType = Internal;
    bus->BusNumber = 0;
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(bus));
}

}  // namespace

PDEVICE_OBJECT CreateChild(PDEVICE_OBJECT portDevice, ULONG childKind, const UCHAR* id) {
    auto* port = static_cast<PortExtension*>(portDevice->DeviceExtension);
    char portName[5];
    int index = 0;
    if (!ChildPortName(port->portName, portName, &index)) {
        return nullptr;
    }
    PWSTR deviceName = nullptr;
    PWSTR linkName = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        CreateNamedDevice(portDevice, childKind, portName, index, &deviceName, &device);
    if (NT_SUCCESS(status)) {
        status = CreateLink(childKind, portName, deviceName, &linkName);
    }
    if (!NT_SUCCESS(status)) {
        if (device != nullptr) {
            IoDeleteDevice(device);
        }
        BtPp_Free(deviceName);
        ZEQ_TRACE(kLptChildTag, "no child %lu for %s: 0x%08X", static_cast<unsigned long>(childKind),
                  portName, static_cast<unsigned>(status));
        return nullptr;
    }
    LptExtension* lpt = LptOf(device);
    lpt->deviceName = deviceName;
    lpt->linkName = linkName;
    InitChild(lpt, device, portDevice, childKind, portName, id);
    RtlWriteRegistryValue(
        RTL_REGISTRY_DEVICEMAP, kParallelPortsMap, deviceName, REG_SZ, linkName,
        static_cast<ULONG>((std::char_traits<char16_t>::length(linkName) + 1) * sizeof(WCHAR)));
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    ZEQ_TRACE(kLptChildTag, "%s created", lpt->tag != nullptr ? lpt->tag : portName);
    return device;
}

VOID DeleteChild(PDEVICE_OBJECT child) {
    LptExtension* lpt = LptOf(child);
    StopWorker(lpt);
    RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kParallelPortsMap, lpt->deviceName);
    DeleteLink(lpt);
    ZEQ_TRACE(kLptChildTag, "%s deleted", lpt->tag != nullptr ? lpt->tag : "LPT");
    for (PVOID owned : {static_cast<PVOID>(lpt->mfg), static_cast<PVOID>(lpt->mdl),
                        static_cast<PVOID>(lpt->deviceName), static_cast<PVOID>(lpt->tag)}) {
        BtPp_Free(owned);
    }
    lpt->mfg = lpt->mdl = lpt->tag = nullptr;
    lpt->deviceName = nullptr;
    IoDeleteDevice(child);
}

VOID ReportMissing(PortExtension* port, ULONG childKind) {
    PDEVICE_OBJECT* slot = childKind == kRawPortChild ? &port->rawPortChild : &port->printerChild;
    PDEVICE_OBJECT child = *slot;
    *slot = nullptr;
    if (child != nullptr) {
        LptExtension* lpt = LptOf(child);
        DeleteLink(lpt);
        lpt->reportedMissing = TRUE;
        ZEQ_TRACE(kLptChildTag, "%s reported missing", lpt->tag != nullptr ? lpt->tag : "LPT");
    }
}

NTSTATUS LptPnp(LptExtension* lpt, PIRP irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE:
            lpt->pnpState = kLptStarted;
            KeSetEvent(&lpt->runEvent, IO_NO_INCREMENT, FALSE);
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        case IRP_MN_QUERY_REMOVE_DEVICE:
            ChangeState(lpt, kLptRemovePending | kLptPaused, 0, false);
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        case IRP_MN_REMOVE_DEVICE:
            return Remove(lpt, irp);
        case IRP_MN_CANCEL_REMOVE_DEVICE:
            ChangeState(lpt, 0, kLptRemovePending | kLptPaused, true);
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        case IRP_MN_STOP_DEVICE:
            ChangeState(lpt, kLptPaused, kLptStarted, false);
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        case IRP_MN_QUERY_STOP_DEVICE:
            ChangeState(lpt, kLptPaused, 0, false);
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        case IRP_MN_CANCEL_STOP_DEVICE:
            ChangeState(lpt, 0, kLptPaused, true);
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        case IRP_MN_QUERY_DEVICE_RELATIONS:
            return TargetRelation(lpt, irp);
        case IRP_MN_QUERY_CAPABILITIES:
            return Capabilities(lpt, irp);
        case IRP_MN_QUERY_DEVICE_TEXT:
            return LptQueryDeviceText(lpt, irp);
        case IRP_MN_QUERY_ID:
            return LptQueryId(lpt, irp);
        case IRP_MN_QUERY_PNP_DEVICE_STATE:
            if (lpt->childKind == kRawPortChild) {
                return Complete(irp, STATUS_SUCCESS,
                                irp->IoStatus.Information | PNP_DEVICE_DONT_DISPLAY_IN_UI);
            }
            return KeepAnswer(irp);
        case IRP_MN_QUERY_BUS_INFORMATION:
            return BusInformation(lpt, irp);
        case IRP_MN_SURPRISE_REMOVAL:
            ChangeState(lpt, kLptSurpriseRemoved, 0, false);
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        default:
            return KeepAnswer(irp);
    }
}

NTSTATUS LptPower(LptExtension* lpt, PIRP irp) {
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    if (stack->MinorFunction == IRP_MN_SET_POWER) {
        if (stack->Parameters.Power.Type == DevicePowerState) {
            PoSetPowerState(lpt->device, DevicePowerState, stack->Parameters.Power.State);
            lpt->devicePowerState = stack->Parameters.Power.State.DeviceState;
        }
        status = STATUS_SUCCESS;
    } else if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
        status = STATUS_SUCCESS;
    }
    PoStartNextPowerIrp(irp);
    return Complete(irp, status, irp->IoStatus.Information);
}
