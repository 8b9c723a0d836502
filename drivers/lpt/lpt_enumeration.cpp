#include "drivers/lpt/lpt_enumeration.h"

#include <cstring>

#include "drivers/lpt/device_id.h"
#include "drivers/lpt/driver_frame.h"
#include "drivers/lpt/lpt_child.h"
#include "drivers/lpt/port_arbitration.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kLptEnumerationTag("lpt.child");

// How long an enumeration waits for the port: 2 s.
constexpr LONGLONG kPortWait = -20'000'000;
// The same-printer check: 5 attempts, 120 ms apart.
constexpr int kSamePrinterAttempts = 5;
constexpr LONGLONG kAttemptPause = -1'200'000;

// Whether the printer's current id names the printer child's MFG and MDL.
bool IdNames(CBtPpChannel* channel, const LptExtension* printer) {
    PUCHAR id = channel->GetDeviceId(true);
    char* text = BtPp_IdTextCopy(id);
    BtPp_Free(id);
    char* mfg = nullptr;
    char* mdl = nullptr;
    BtPp_ParseDeviceId(&mfg, &mdl, text);
    const bool same = mfg != nullptr && mdl != nullptr && strcmp(mfg, printer->mfg) == 0 &&
                      strcmp(mdl, printer->mdl) == 0;
    BtPp_Free(text);
    return same;
}

// Whether the printer connected is still the one the printer child stands for.
bool SamePrinter(PortExtension* port) {
    const auto* printer = static_cast<const LptExtension*>(port->printerChild->DeviceExtension);
    if (printer->mfg == nullptr || printer->mdl == nullptr) {
        return false;  // never the same, whatever the printer says
    }
    for (int attempt = 1; attempt <= kSamePrinterAttempts; ++attempt) {
        if (IdNames(port->channel, printer)) {
            return true;
        }
        if (attempt < kSamePrinterAttempts && KeGetCurrentIrql() == PASSIVE_LEVEL) {
            LARGE_INTEGER pause;
            pause.QuadPart = kAttemptPause;
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
    }
    return false;
}

// With the port held: the raw port when there is none, the printer checked, the printer when an
// id is there.
VOID UpdateChildren(PortExtension* port) {
    if (port->rawPortChild == nullptr) {
        port->rawPortChild = CreateChild(port->device, kRawPortChild, nullptr);
    }
    if (port->printerChild != nullptr && !SamePrinter(port)) {
        ReportMissing(port, kPrinterChild);
    }
    if (port->printerChild == nullptr) {
        PUCHAR id = port->channel->GetDeviceId(true);
        if (id != nullptr) {
            port->printerChild = CreateChild(port->device, kPrinterChild, id);
            BtPp_Free(id);
        }
    }
}

// The relations list of the children to report: the raw port above WDM 1.10, the printer; null
// with *count 0 when there is none.
PDEVICE_RELATIONS Relations(PortExtension* port, ULONG* count, bool* failed) {
    PDEVICE_OBJECT children[2];
    *count = 0;
    *failed = false;
    if (port->rawPortChild != nullptr && IoIsWdmVersionAvailable(1, 0x14)) {
        children[(*count)++] = port->rawPortChild;
    }
    if (port->printerChild != nullptr) {
        children[(*count)++] = port->printerChild;
    }
    if (*count == 0) {
        return nullptr;
    }
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        BtPp_Alloc(sizeof(DEVICE_RELATIONS) + (*count - 1) * sizeof(PDEVICE_OBJECT), PagedPool));
    if (relations == nullptr) {
        *failed = true;
        return nullptr;
    }
    relations->Count = *count;
    for (ULONG i = 0; i < *count; ++i) {
        relations->Objects[i] = children[i];
        ObReferenceObject(children[i]);
    }
    return relations;
}

VOID FreePortWork(PDEVICE_OBJECT, PVOID context) {
    auto* port = static_cast<PortExtension*>(context);
    auto* item = static_cast<PIO_WORKITEM>(
        InterlockedExchangePointer(reinterpret_cast<PVOID*>(&port->enumerationWorkItem), nullptr));
    IoFreeWorkItem(item);
    FreePort(port);
}

// Frees the port the enumeration holds from a work item, or at once when one is pending already
// or none can be had.
VOID FreePortLater(PortExtension* port) {
    PIO_WORKITEM item = IoAllocateWorkItem(port->device);
    if (item != nullptr &&
        InterlockedCompareExchangePointer(reinterpret_cast<PVOID*>(&port->enumerationWorkItem),
                                          item, nullptr) == nullptr) {
        IoQueueWorkItem(item, &FreePortWork, DelayedWorkQueue, port);
        return;
    }
    if (item != nullptr) {
        IoFreeWorkItem(item);
    }
    FreePort(port);
}

}  // namespace

NTSTATUS AllocatePortAndWait(PDEVICE_OBJECT portDevice, LONGLONG timeout) {
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(portDevice->StackSize + 1), FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = AllocatePortWithIrp(portDevice, irp, timeout);
    IoFreeIrp(irp);
    return status;
}

NTSTATUS Enumerate(PortExtension* port, PIRP irp) {
    const bool allocated = NT_SUCCESS(AllocatePortAndWait(port->device, kPortWait));
    if (allocated) {
        UpdateChildren(port);
    } else {
        ZEQ_TRACE(kLptEnumerationTag, "port %lu busy: the children stay as they are",
                  static_cast<unsigned long>(port->pnpInformation.PortNumber));
    }
    ULONG count = 0;
    bool failed = false;
    PDEVICE_RELATIONS relations = Relations(port, &count, &failed);
    if (failed) {
        if (allocated) {
            FreePort(port);
        }
        Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        IoReleaseRemoveLock(&port->removeLock, irp);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (relations != nullptr) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    }
    const NTSTATUS status = Forward(port, irp);
    if (allocated) {
        FreePortLater(port);
    }
    return status;
}

VOID DeviceIdChanged(PUCHAR idCopy, PVOID portExtension) {
    auto* port = static_cast<PortExtension*>(portExtension);
    bool enumerate = idCopy == nullptr;
    if (!enumerate) {
        char* text = BtPp_IdTextCopy(idCopy);
        char* mfg = nullptr;
        char* mdl = nullptr;
        BtPp_ParseDeviceId(&mfg, &mdl, text);
        enumerate = mfg != nullptr && mdl != nullptr;
        BtPp_Free(text);
    }
    if (enumerate) {
        IoInvalidateDeviceRelations(port->physicalDevice, BusRelations);
    }
    BtPp_Free(idCopy);
}
