// A driver for the access libraries' tests. Its control device makes root devices that offer the
// stack device's interface (or the stack-switch device's, or the operating system's stack's) and
// removes them, with or without the query. A device of the stack class speaks the stack device's
// I/O: register, release, no-wait, the four queries, a WRITE of one message that comes back to
// its own open as the next message (a DATA_B3_REQ as a DATA_B3_IND with the data behind it; a
// response brings nothing back), and
// READs that get one message (a buffer too small keeps it queued and reports the size needed) or
// wait for one. A device of the stack-switch class answers its query and set codes.
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/access/tests/xpli_test_codes.h"
#include "platform/base/byteorder.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/kernel/wdm.h"

namespace {

using namespace zeq::xpli::test;

constexpr GUID kClasses[] = {
    {0x4CB48F9C, 0x502E, 0x45AD, {0x99, 0x9C, 0x50, 0xCE, 0xE9, 0x3A, 0xFB, 0x34}},
    {0x95EBEDD8, 0xBE93, 0x4CC2, {0x97, 0xD7, 0xE9, 0xE5, 0x47, 0x96, 0xFD, 0x89}},
    {0xF51C1ACE, 0xF495, 0x472B, {0x81, 0x46, 0x33, 0x91, 0xF2, 0x14, 0xA1, 0x28}},
};

struct Fdo {
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT lower;
    UNICODE_STRING link;
    uint32_t number;
    uint32_t stack;  // a stack-switch device's current stack
};

struct Open {
    uint32_t applId = 0;
    bool noWait = false;
    std::deque<std::vector<uint8_t>> queue;  // under the cancel spin lock
    PIRP pendingRead = nullptr;
};

struct Removal {
    WORK_QUEUE_ITEM item;
    PIRP irp;
    PDEVICE_OBJECT pdo;
    bool surprise;
};

PDEVICE_OBJECT g_control = nullptr;
std::mutex g_lock;                          // the tables, the failures and the serial number
std::map<uint32_t, PDEVICE_OBJECT> g_pdos;  // by number, while present
std::set<Open*> g_opens;                    // a CLOSE after the removal reaches the bus, not us
uint32_t g_nextNumber = 0;
std::atomic<uint32_t> g_nextApplId{1};
struct Failure {
    NTSTATUS status = STATUS_SUCCESS;
    uint32_t count = 0;
};
Failure g_failNext[4];  // under g_lock
std::string g_serial = kSerialNumber;  // under g_lock

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS TakeFailure(uint32_t what) {
    std::lock_guard lk(g_lock);
    Failure& failure = g_failNext[what];
    if (failure.count == 0) {
        return STATUS_SUCCESS;
    }
    --failure.count;
    return failure.status;
}

Fdo* FdoOf(PDEVICE_OBJECT device) { return static_cast<Fdo*>(device->DeviceExtension); }
Open* OpenOf(PIRP irp) { return static_cast<Open*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext); }

// ---- Messages

// Under the cancel spin lock: a READ of the queue's head; a wait READ (0 or 1 byte) takes nothing.
NTSTATUS Deliver(PIRP irp, Open* open) {
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    if (length < 2 || open->queue.empty()) {
        return Complete(irp, STATUS_SUCCESS);
    }
    const std::vector<uint8_t>& message = open->queue.front();
    if (length < message.size()) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, message.size());
    }
    std::memcpy(irp->AssociatedIrp.SystemBuffer, message.data(), message.size());
    const size_t size = message.size();
    open->queue.pop_front();
    return Complete(irp, STATUS_SUCCESS, size);
}

VOID CancelRead(PDEVICE_OBJECT, PIRP irp) {
    OpenOf(irp)->pendingRead = nullptr;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Complete(irp, STATUS_CANCELLED);
}

// Under the cancel spin lock: the pending READ, taken from its cancel routine, or null.
PIRP TakePendingRead(Open* open) {
    PIRP irp = open->pendingRead;
    if (irp != nullptr && IoSetCancelRoutine(irp, nullptr) == nullptr) {
        return nullptr;  // its cancel has it
    }
    open->pendingRead = nullptr;
    return irp;
}

NTSTATUS Read(PIRP irp, Open* open) {
    if (const NTSTATUS failure = TakeFailure(kFailRead); failure != STATUS_SUCCESS) {
        return Complete(irp, failure);
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    NTSTATUS status;
    if (open->applId == 0) {
        status = Complete(irp, STATUS_INVALID_HANDLE);
    } else if (!open->queue.empty() ||
               (open->noWait && IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length >= 2)) {
        status = Deliver(irp, open);
    } else if (open->pendingRead != nullptr) {
        status = Complete(irp, STATUS_DEVICE_BUSY);
    } else {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelRead);
        open->pendingRead = irp;
        status = STATUS_PENDING;
    }
    IoReleaseCancelSpinLock(irql);
    return status;
}

// The answer to a message: the message itself, a DATA_B3_REQ turned into a DATA_B3_IND (the two
// share their layout; the data stay behind the message).
std::vector<uint8_t> Answer(const uint8_t* data, ULONG length) {
    std::vector<uint8_t> message(data, data + length);
    if (length >= 22 && message[4] == 0x86 && message[5] == 0x80) {
        message[5] = 0x82;
    }
    return message;
}

NTSTATUS Write(PIRP irp, Open* open) {
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    if (const NTSTATUS failure = TakeFailure(kFailWrite); failure != STATUS_SUCCESS) {
        return Complete(irp, failure);
    }
    if (open->applId == 0) {
        return Complete(irp, STATUS_INVALID_HANDLE);
    }
    const auto* data = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (length < 8 || zeq::ReadLe16(data) > length) {
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    if (data[5] == 0x83) {
        return Complete(irp, STATUS_SUCCESS, length);  // responses end an exchange: nothing comes back
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    open->queue.push_back(Answer(data, length));
    PIRP read = TakePendingRead(open);
    if (read != nullptr) {
        Deliver(read, open);
    }
    IoReleaseCancelSpinLock(irql);
    return Complete(irp, STATUS_SUCCESS, length);
}

// ---- Control requests of the test devices

void CompletePendingRead(Open* open, NTSTATUS status) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP read = TakePendingRead(open);
    IoReleaseCancelSpinLock(irql);
    if (read != nullptr) {
        Complete(read, status);
    }
}

NTSTATUS FillText(PIRP irp, const char* text, ULONG size, ULONG outputLength) {
    if (outputLength < size) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    }
    std::memset(irp->AssociatedIrp.SystemBuffer, 0, size);
    std::memcpy(irp->AssociatedIrp.SystemBuffer, text, std::strlen(text));
    return Complete(irp, STATUS_SUCCESS, size);
}

NTSTATUS StackControl(PIRP irp, Open* open, ULONG code, ULONG inputLength, ULONG outputLength) {
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    switch (code) {
    case 0x80012004: {  // register
        if (const NTSTATUS failure = TakeFailure(kFailRegister); failure != STATUS_SUCCESS) {
            return Complete(irp, failure);
        }
        if (open->applId != 0 || inputLength < 8) {
            return Complete(irp, STATUS_INVALID_PARAMETER);
        }
        open->applId = g_nextApplId++;
        open->noWait = false;
        if (outputLength < 4) {
            return Complete(irp, STATUS_SUCCESS);
        }
        zeq::WriteLe32(buffer, open->applId);
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    case 0x80012008:  // release
        if (open->applId == 0) {
            return Complete(irp, STATUS_INVALID_HANDLE);
        }
        open->applId = 0;
        CompletePendingRead(open, STATUS_CANCELLED);
        return Complete(irp, STATUS_SUCCESS);
    case 0x80012040:  // no-wait
        if (open->applId == 0) {
            return Complete(irp, STATUS_INVALID_PARAMETER);
        }
        open->noWait = inputLength >= 4 && zeq::ReadLe32(buffer) != 0;
        return Complete(irp, STATUS_SUCCESS);
    case 0x80012014:
        return FillText(irp, kManufacturer, 64, outputLength);
    case 0x8001201C: {
        std::string serial;
        {
            std::lock_guard lk(g_lock);
            serial = g_serial;
        }
        return FillText(irp, serial.c_str(), 8, outputLength);
    }
    case 0x80012018:
        if (outputLength < 8) {
            return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        }
        for (int i = 0; i < 4; ++i) {
            zeq::WriteLe16(buffer + 2 * i, kVersion[i]);
        }
        return Complete(irp, STATUS_SUCCESS, 8);
    case 0x80012020: {  // profile: the controller asked for in its first word, an address at 50
        if (outputLength < 64) {
            return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        }
        const uint32_t controller = inputLength >= 4 ? zeq::ReadLe32(buffer) : 0;
        std::memset(buffer, 0, 64);
        zeq::WriteLe16(buffer, static_cast<uint16_t>(controller));
        const uint8_t address[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        std::memcpy(buffer + 50, address, sizeof address);
        return Complete(irp, STATUS_SUCCESS, 64);
    }
    default:
        return Complete(irp, STATUS_ILLEGAL_FUNCTION);
    }
}

NTSTATUS SwitchControl(PIRP irp, Fdo* fdo, ULONG code, ULONG inputLength, ULONG outputLength) {
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (inputLength < 8 || zeq::ReadLe32(buffer) != 1) {
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    if (code == 0x90012404) {
        fdo->stack = zeq::ReadLe32(buffer + 4);
        return Complete(irp, STATUS_SUCCESS);
    }
    if (code == 0x90012408 && outputLength >= 8) {
        zeq::WriteLe32(buffer + 4, fdo->stack);
        return Complete(irp, STATUS_SUCCESS, 8);
    }
    return Complete(irp, STATUS_ILLEGAL_FUNCTION);
}

// ---- The control device

VOID RemoveWork(PVOID context) {
    auto* removal = static_cast<Removal*>(context);
    const NTSTATUS status = removal->surprise ? zeq::PnpSurpriseRemoveDevice(removal->pdo)
                                              : zeq::PnpRemoveDevice(removal->pdo);
    if (NT_SUCCESS(status)) {
        {
            std::lock_guard lk(g_lock);
            std::erase_if(g_pdos, [&](const auto& entry) { return entry.second == removal->pdo; });
        }
        zeq::DeleteRootDevice(removal->pdo);
    }
    Complete(removal->irp, status);
    delete removal;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, uint32_t kind, PDEVICE_OBJECT& pdo) {
    pdo = zeq::CreateRootDevice(zeq::PnpNewCapabilities());
    PDEVICE_OBJECT fdoDevice = nullptr;
    NTSTATUS status = pdo != nullptr ? IoCreateDevice(driver, sizeof(Fdo), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                                      &fdoDevice)
                                     : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status)) {
        return status;
    }
    fdoDevice->Flags |= DO_BUFFERED_IO;
    Fdo* fdo = FdoOf(fdoDevice);
    *fdo = Fdo{pdo, IoAttachDeviceToDeviceStack(fdoDevice, pdo), {}, g_nextNumber, 0};
    fdoDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    const std::string instance = "ROOT\\XPLITEST\\" + std::to_string(1000 + g_nextNumber);
    status = zeq::SetDeviceInstancePath(pdo, std::u16string(instance.begin(), instance.end()));
    if (NT_SUCCESS(status)) {
        status = IoRegisterDeviceInterface(pdo, &kClasses[kind], nullptr, &fdo->link);
    }
    if (NT_SUCCESS(status)) {
        status = IoSetDeviceInterfaceState(&fdo->link, TRUE);
    }
    return status;
}

NTSTATUS ControlRequest(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = location->Parameters.DeviceIoControl.InputBufferLength;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    if (code == kIoctlAddDevice && inputLength >= 4 && zeq::ReadLe32(buffer) < std::size(kClasses) &&
        location->Parameters.DeviceIoControl.OutputBufferLength >= 4) {
        PDEVICE_OBJECT pdo = nullptr;
        const NTSTATUS status = AddDevice(device->DriverObject, zeq::ReadLe32(buffer), pdo);
        if (!NT_SUCCESS(status)) {
            return Complete(irp, status);
        }
        std::lock_guard lk(g_lock);
        g_pdos[g_nextNumber] = pdo;
        zeq::WriteLe32(buffer, g_nextNumber++);
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    std::unique_lock lk(g_lock);
    if (code == kIoctlRemoveDevice && inputLength >= 8 && g_pdos.count(zeq::ReadLe32(buffer)) != 0) {
        auto* removal = new Removal{{}, irp, g_pdos[zeq::ReadLe32(buffer)], zeq::ReadLe32(buffer + 4) != 0};
        lk.unlock();
        IoMarkIrpPending(irp);
        ExInitializeWorkItem(&removal->item, RemoveWork, removal);
        ExQueueWorkItem(&removal->item, DelayedWorkQueue);
        return STATUS_PENDING;
    }
    if (code == kIoctlFailNext && inputLength >= 8 && zeq::ReadLe32(buffer) < std::size(g_failNext)) {
        g_failNext[zeq::ReadLe32(buffer)] = {static_cast<NTSTATUS>(zeq::ReadLe32(buffer + 4)),
                                             inputLength >= 12 ? zeq::ReadLe32(buffer + 8) : 1};
        return Complete(irp, STATUS_SUCCESS);
    }
    if (code == kIoctlSetSerial && inputLength < 8) {
        g_serial.assign(reinterpret_cast<const char*>(buffer), inputLength);
        return Complete(irp, STATUS_SUCCESS);
    }
    return Complete(irp, STATUS_INVALID_PARAMETER);
}

// ---- Dispatch

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    Fdo* fdo = FdoOf(device);
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor == IRP_MN_REMOVE_DEVICE || minor == IRP_MN_SURPRISE_REMOVAL) {
        IoSetDeviceInterfaceState(&fdo->link, FALSE);
    }
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(fdo->lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        RtlFreeUnicodeString(&fdo->link);
        IoDetachDevice(fdo->lower);
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    if (device == g_control) {
        return location->MajorFunction == IRP_MJ_DEVICE_CONTROL ? ControlRequest(device, irp)
                                                                : Complete(irp, STATUS_SUCCESS);
    }
    switch (location->MajorFunction) {
    case IRP_MJ_PNP:
        return Pnp(device, irp);
    case IRP_MJ_CREATE: {
        if (const NTSTATUS failure = TakeFailure(kFailCreate); failure != STATUS_SUCCESS) {
            return Complete(irp, failure);
        }
        auto* open = new Open;
        std::lock_guard lk(g_lock);
        g_opens.insert(open);
        location->FileObject->FsContext = open;
        return Complete(irp, STATUS_SUCCESS);
    }
    case IRP_MJ_CLEANUP:
        CompletePendingRead(OpenOf(irp), STATUS_CANCELLED);
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_CLOSE: {
        std::lock_guard lk(g_lock);
        g_opens.erase(OpenOf(irp));
        delete OpenOf(irp);
        return Complete(irp, STATUS_SUCCESS);
    }
    case IRP_MJ_READ:
        return Read(irp, OpenOf(irp));
    case IRP_MJ_WRITE:
        return Write(irp, OpenOf(irp));
    case IRP_MJ_DEVICE_CONTROL: {
        const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
        const ULONG in = location->Parameters.DeviceIoControl.InputBufferLength;
        const ULONG out = location->Parameters.DeviceIoControl.OutputBufferLength;
        return (code >> 16) == 0x9001 ? SwitchControl(irp, FdoOf(device), code, in, out)
                                      : StackControl(irp, OpenOf(irp), code, in, out);
    }
    default:
        return Complete(irp, STATUS_ILLEGAL_FUNCTION);
    }
}

VOID Unload(PDRIVER_OBJECT) {
    for (const auto& [number, pdo] : g_pdos) {
        zeq::PnpSurpriseRemoveDevice(pdo);
        zeq::DeleteRootDevice(pdo);
    }
    g_pdos.clear();
    for (Open* open : g_opens) {
        delete open;
    }
    g_opens.clear();
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\xplitest");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_control);
}

}  // namespace

DRIVER_ENTRY NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    UNICODE_STRING name;
    UNICODE_STRING link;
    RtlInitUnicodeString(&name, u"\\Device\\xplitest");
    RtlInitUnicodeString(&link, u"\\DosDevices\\xplitest");
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    g_control->Flags |= DO_BUFFERED_IO;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_control);
        return status;
    }
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_READ, IRP_MJ_WRITE,
                        IRP_MJ_DEVICE_CONTROL, IRP_MJ_PNP}) {
        driver->MajorFunction[major] = Dispatch;
    }
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}
