#include "platform/usb/tests/urb_client.h"

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/usb/urbport.h"

namespace zeq::usb::test {

UrbBuffer SelectConfigurationUrb(std::vector<uint8_t>& config) {
    const std::vector<InterfaceLayout> layouts = ParseConfiguration(config);
    size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (const InterfaceLayout& l : layouts) {
        size += l.alternate == 0 ? UsbdInterfaceInformationSize(static_cast<ULONG>(l.endpoints.size())) : 0;
    }
    UrbBuffer urb(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    auto* at = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    for (const InterfaceLayout& l : layouts) {
        if (l.alternate != 0) {
            continue;
        }
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        info->Length = static_cast<USHORT>(UsbdInterfaceInformationSize(static_cast<ULONG>(l.endpoints.size())));
        info->InterfaceNumber = l.number;
        info->NumberOfPipes = static_cast<ULONG>(l.endpoints.size());
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
            info->Pipes[i].MaximumTransferSize = 8192;
        }
        at += info->Length;
    }
    return urb;
}

UrbBuffer UnconfigureUrb() {
    UrbBuffer urb(sizeof(_URB_SELECT_CONFIGURATION));
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    return urb;
}

std::vector<PUSBD_INTERFACE_INFORMATION> Interfaces(PURB select) {
    std::vector<PUSBD_INTERFACE_INFORMATION> list;
    auto* base = reinterpret_cast<PUCHAR>(select);
    for (ULONG at = offsetof(_URB_SELECT_CONFIGURATION, Interface); at < select->UrbHeader.Length;) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(base + at);
        list.push_back(info);
        at += info->Length;
    }
    return list;
}

UrbBuffer SelectInterfaceUrb(USBD_CONFIGURATION_HANDLE handle, UCHAR number, UCHAR alternate, ULONG pipes) {
    UrbBuffer urb(offsetof(_URB_SELECT_INTERFACE, Interface) + UsbdInterfaceInformationSize(pipes));
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    auto& r = urb->UrbSelectInterface;
    r.ConfigurationHandle = handle;
    r.Interface.Length = static_cast<USHORT>(UsbdInterfaceInformationSize(pipes));
    r.Interface.InterfaceNumber = number;
    r.Interface.AlternateSetting = alternate;
    r.Interface.NumberOfPipes = pipes;
    return urb;
}

UrbBuffer BulkUrb(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG length, ULONG flags) {
    UrbBuffer urb(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    auto& r = urb->UrbBulkOrInterruptTransfer;
    r.PipeHandle = pipe;
    r.TransferFlags = flags;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = length;
    return urb;
}

UrbBuffer IsoUrb(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG count, ULONG size, ULONG flags) {
    UrbBuffer urb(UsbdIsochUrbSize(count));
    urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
    auto& r = urb->UrbIsochronousTransfer;
    r.PipeHandle = pipe;
    r.TransferFlags = flags | USBD_START_ISO_TRANSFER_ASAP;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = count * size;
    r.NumberOfPackets = count;
    for (ULONG i = 0; i < count; ++i) {
        r.IsoPacket[i].Offset = i * size;
    }
    return urb;
}

namespace {

UrbBuffer VendorOrClassUrb(USHORT function, UCHAR request, USHORT value, PVOID buffer, ULONG length, ULONG flags) {
    UrbBuffer urb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    urb->UrbHeader.Function = function;
    auto& r = urb->UrbControlVendorClassRequest;
    r.Request = request;
    r.Value = value;
    r.TransferFlags = flags;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = length;
    return urb;
}

}  // namespace

UrbBuffer ClassUrb(UCHAR request, PVOID buffer, ULONG length, ULONG flags) {
    return VendorOrClassUrb(URB_FUNCTION_CLASS_DEVICE, request, 0, buffer, length, flags);
}

UrbBuffer VendorUrb(UCHAR request, USHORT value, PVOID buffer, ULONG length, ULONG flags) {
    return VendorOrClassUrb(URB_FUNCTION_VENDOR_DEVICE, request, value, buffer, length, flags);
}

UrbBuffer DescriptorUrb(UCHAR type, UCHAR index, PVOID buffer, ULONG length) {
    UrbBuffer urb(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    auto& r = urb->UrbControlDescriptorRequest;
    r.DescriptorType = type;
    r.Index = index;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = length;
    return urb;
}

UrbBuffer AbortUrb(USBD_PIPE_HANDLE pipe) {
    UrbBuffer urb(sizeof(_URB_PIPE_REQUEST));
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = pipe;
    return urb;
}

UrbCall::UrbCall(PDEVICE_OBJECT device, PURB urb) : m_irp(IoAllocateIrp(device->StackSize, FALSE)) {
    KeInitializeEvent(&m_event, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(m_irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(m_irp, Completed, this, TRUE, TRUE, TRUE);
    IoCallDriver(device, m_irp);
}

UrbCall::~UrbCall() {
    if (!m_done) {
        IoCancelIrp(m_irp);
        Wait();
    }
    IoFreeIrp(m_irp);
}

NTSTATUS UrbCall::Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* call = static_cast<UrbCall*>(context);
    call->m_status = irp->IoStatus.Status;
    call->m_irql = KeGetCurrentIrql();
    call->m_done = true;
    KeSetEvent(&call->m_event, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

bool UrbCall::Wait() {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -5 * 10'000'000LL;
    return KeWaitForSingleObject(&m_event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
}

NTSTATUS SendUrb(PDEVICE_OBJECT device, PURB urb) {
    UrbCall call(device, urb);
    return call.Wait() ? call.Status() : STATUS_IO_TIMEOUT;
}

namespace {

// An internal request of the bus with an output buffer (or none), sent and waited for.
NTSTATUS InternalRequest(PDEVICE_OBJECT device, ULONG code, PVOID output, ULONG size) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, nullptr, 0, output, size, TRUE, &event, &iosb);
    if (IoCallDriver(device, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    }
    return iosb.Status;
}

}  // namespace

NTSTATUS ControllerName(PDEVICE_OBJECT device, std::vector<uint8_t>& answer, ULONG size) {
    answer.assign(size, 0);
    return InternalRequest(device, IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME, answer.data(), size);
}

NTSTATUS CyclePort(PDEVICE_OBJECT device) { return InternalRequest(device, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr, 0); }

}  // namespace zeq::usb::test
