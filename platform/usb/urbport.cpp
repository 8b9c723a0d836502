/*
 * Turns URBs into transfers on a UsbBackend and completes their IRPs when the backend answers.
 * Submit picks a handler that checks the request, registers it with Start under a fresh id and
 * passes that id to the backend; the answer comes back through OnComplete or OnIsoComplete, which
 * reclaim the entry with Take, fill in the URB and end in Finish. An IRP in m_pending is completed
 * by whoever takes its entry out, so an answer, a cancel and a removal may race. Where both locks
 * are needed, the cancel spin lock is taken before m_lock. After a removal, requests are refused
 * until Reopen succeeds.
 */
#include "platform/usb/urbport.h"

#include <algorithm>
#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace zeq::usb {
namespace {

TraceTag kTag("usbbus");

constexpr uint8_t kRequestSetConfiguration = 0x09;
constexpr uint8_t kRequestSetInterface = 0x0B;
constexpr uint8_t kRequestGetDescriptor = 0x06;
constexpr uint8_t kTypeStandardInterfaceOut = 0x01;
constexpr uint8_t kTypeStandardDeviceIn = 0x80;
constexpr uint8_t kTypeClass = 0x20;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kClassWirelessController = 0xE0;  // bDeviceClass of a Bluetooth USB device

// kNoDevice leaves the switch for the final return, which also catches a value outside the enum,
// so an unexpected answer reads as a device that does not respond.
USBD_STATUS UsbdStatusOf(UsbStatus status) {
    switch (status) {
        case UsbStatus::kSuccess:
            return USBD_STATUS_SUCCESS;
        case UsbStatus::kStall:
            return USBD_STATUS_STALL_PID;
        case UsbStatus::kCancelled:
            return USBD_STATUS_CANCELED;
        case UsbStatus::kOverflow:
            return USBD_STATUS_BUFFER_OVERRUN;
        case UsbStatus::kNoDevice:
            break;
    }
    return USBD_STATUS_DEV_NOT_RESPONDING;
}

// The IRP status is coarser than the URB status: a stall, for example, becomes
// USBD_STATUS_STALL_PID in the URB but only STATUS_UNSUCCESSFUL here, so a driver that needs the
// cause has to read the URB.
NTSTATUS IrpStatusOf(USBD_STATUS status) {
    // Some packets of an isochronous transfer failed: the request as a whole went through and
    // the packets' own statuses tell which.
    if (USBD_SUCCESS(status) || status == USBD_STATUS_ISOCH_REQUEST_FAILED) {
        return STATUS_SUCCESS;
    }
    switch (status) {
        case USBD_STATUS_CANCELED:
            return STATUS_CANCELLED;
        case USBD_STATUS_DEVICE_GONE:
            return STATUS_DEVICE_NOT_CONNECTED;
        case USBD_STATUS_INVALID_URB_FUNCTION:
        case USBD_STATUS_INVALID_PARAMETER:
        case USBD_STATUS_INVALID_PIPE_HANDLE:
            return STATUS_INVALID_PARAMETER;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

// Completion runs at DISPATCH_LEVEL, as a host controller's DPC completes transfers.
void CompleteAtDispatch(PIRP irp) {
    KIRQL old;
    // KeRaiseIrql must not be given a level below the current one, so the maximum keeps an IRQL
    // that is already higher.
    KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

// A direct buffer wins over the MDL. The result is null when neither is given or the mapping
// fails, so handlers test it before they start a transfer that moves data.
PUCHAR TransferBuffer(PVOID buffer, PMDL mdl) {
    if (buffer == nullptr && mdl != nullptr) {
        buffer = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    }
    return static_cast<PUCHAR>(buffer);
}

// Copies IN data into the caller's buffer; false (nothing copied) when it does not fit.
bool CopyIn(std::span<const uint8_t> data, PUCHAR buffer, ULONG& length) {
    // On entry length is the room in the caller's buffer; on success it becomes the number of
    // bytes copied. With room for 8, 3 bytes of data leave length at 3, while 9 bytes leave both
    // buffer and length untouched.
    if (data.size() > length) {
        return false;
    }
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) {
        std::memcpy(buffer, data.data(), data.size());
    }
    length = static_cast<ULONG>(data.size());
    return true;
}

}  // namespace

UrbPort::UrbPort(std::unique_ptr<UsbBackend> backend, UsbDeviceSettings settings)
    : m_backend(std::move(backend)), m_settings(std::move(settings)) {}

UrbPort::~UrbPort() = default;

// The port passes itself to the backend as the receiver of its events. If the descriptors cannot
// be read, the backend is closed again, so a failed Open does not leave it open.
bool UrbPort::Open(std::string* error) {
    if (!m_backend->Open(this, error)) {
        return false;
    }
    if (!ReadDescriptors(error)) {
        m_backend->Close();
        return false;
    }
    return true;
}

// Prepares the port for a device that came back, without opening the backend again. Pipe handles
// are addresses inside m_pipes and would still compare equal, so the records are reset to forget
// what the old configuration opened.
bool UrbPort::Reopen(std::string* error) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pipes = {};
        m_configured = 0;
    }
    if (!ReadDescriptors(error)) {
        return false;
    }
    // Cleared last: until the new descriptors are in place, Submit keeps refusing requests. A
    // failed Reopen leaves the port gone.
    m_gone = false;
    return true;
}

bool UrbPort::ReadDescriptors(std::string* error) {
    m_deviceDescriptor = m_backend->DeviceDescriptor();
    // The exact size check also makes the read of byte 4, bDeviceClass, below valid.
    if (m_deviceDescriptor.size() != sizeof(USB_DEVICE_DESCRIPTOR)) {
        *error = "the device's descriptor is malformed";
        return false;
    }
    m_carriesHci = m_deviceDescriptor[4] == kClassWirelessController;
    // A device with a spoiled configuration descriptor still arrives (its driver finds out);
    // only the interfaces before the fault can be selected.
    bool wellFormed = false;
    m_layouts = ParseConfiguration(m_backend->ConfigurationDescriptor(), &wellFormed);
    if (!wellFormed) {
        ZEQ_TRACE(kTag, "configuration descriptor malformed: %zu interfaces usable", m_layouts.size());
    }
    return true;
}

void UrbPort::Close() {
    // Set before anything is torn down, so that Submit refuses new requests and a later OnRemoved
    // returns without telling the owner. CompleteAll then finishes whatever is still pending once
    // the backend has closed.
    m_gone = true;
    m_backend->Close();
    CompleteAll(USBD_STATUS_CANCELED);
}

// ---- Submission

NTSTATUS UrbPort::Submit(PIRP irp, PURB urb) {
    // Handled apart from Fail, which writes its status into the URB.
    if (urb == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    // From here on each path completes the IRP exactly once. Refusals complete it at once and
    // return the final status; a started transfer returns STATUS_PENDING and is completed later.
    if (m_gone) {
        return Fail(irp, urb, USBD_STATUS_DEVICE_GONE);
    }
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return SelectConfiguration(irp, urb);
        case URB_FUNCTION_SELECT_INTERFACE:
            return SelectInterface(irp, urb);
        case URB_FUNCTION_ABORT_PIPE:
            return AbortPipe(irp, urb);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return BulkOrInterrupt(irp, urb);
        case URB_FUNCTION_ISOCH_TRANSFER:
            return Isochronous(irp, urb);
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return Descriptor(irp, urb);
        case URB_FUNCTION_CLASS_DEVICE:
            return VendorClass(irp, urb, kTypeClass);
        case URB_FUNCTION_VENDOR_DEVICE:
            return VendorClass(irp, urb, kTypeVendor);
        default:
            return Fail(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

// Works in two passes: the interface list is checked before the device is asked, and OnComplete
// fills it in only after the device has accepted. A refused request therefore leaves pipes and
// configuration as they were. A null configuration descriptor means unconfigure, sent as
// configuration value 0.
NTSTATUS UrbPort::SelectConfiguration(PIRP irp, PURB urb) {
    auto& r = urb->UrbSelectConfiguration;
    if (r.Hdr.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface)) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    SetupPacket setup{0, kRequestSetConfiguration, 0, 0, 0};
    Op op = Op::kUnconfigure;
    if (r.ConfigurationDescriptor != nullptr) {
        const USBD_STATUS check = WalkInterfaceList(urb, false);
        if (!USBD_SUCCESS(check)) {
            return Fail(irp, urb, check);
        }
        setup.value = r.ConfigurationDescriptor->bConfigurationValue;
        op = Op::kSelectConfiguration;
    }
    const uint32_t id = Start(irp, urb, op, nullptr);
    // Id 0 means that Start found the IRP cancelled and has completed it, so nothing goes to the
    // backend. STATUS_PENDING is still the right answer, because Start has marked the IRP pending.
    if (id != 0) {
        m_backend->Control(id, setup, {});
    }
    return STATUS_PENDING;
}

// Steps through entries of varying size, each giving its own Length, up to the end of the URB. An
// empty list succeeds. With apply set it writes pipe records, so the caller must hold m_lock.
USBD_STATUS UrbPort::WalkInterfaceList(PURB urb, bool apply) {
    auto& r = urb->UrbSelectConfiguration;
    const ULONG listStart = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    const ULONG listEnd = r.Hdr.Length;
    auto* base = reinterpret_cast<PUCHAR>(urb);
    for (ULONG at = listStart; at < listEnd;) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(base + at);
        // The order matters: the remaining bytes are tested first, so that info->Length is read
        // only when it lies inside the URB. The minimum length also guarantees that the walk moves
        // forward, and the last test stops an entry that claims 48 bytes when 40 are left.
        if (listEnd - at < UsbdInterfaceInformationSize(0) || info->Length < UsbdInterfaceInformationSize(0) ||
            info->Length > listEnd - at) {
            return USBD_STATUS_INVALID_PARAMETER;
        }
        const USBD_STATUS status = FillInterface(info, info->Length, apply);
        if (!USBD_SUCCESS(status)) {
            return status;
        }
        at += info->Length;
    }
    return USBD_STATUS_SUCCESS;
}

// Number and alternate setting must both match, and the first match wins. Null means that the
// parsed configuration has no such setting.
const InterfaceLayout* UrbPort::FindLayout(uint8_t number, uint8_t alternate) const {
    for (const InterfaceLayout& l : m_layouts) {
        if (l.number == number && l.alternate == alternate) {
            return &l;
        }
    }
    return nullptr;
}

// The caller's entry must name a known setting and exactly as many pipes as that setting has
// endpoints, with room for all of them. Without apply nothing is written, which lets the handlers
// use it as a check; with apply it changes m_pipes and needs m_lock held.
USBD_STATUS UrbPort::FillInterface(PUSBD_INTERFACE_INFORMATION info, ULONG room, bool apply) {
    const InterfaceLayout* layout = FindLayout(info->InterfaceNumber, info->AlternateSetting);
    if (layout == nullptr || info->InterfaceNumber >= m_interfaceHandles.size() ||
        info->NumberOfPipes != layout->endpoints.size() || room < UsbdInterfaceInformationSize(info->NumberOfPipes)) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    if (!apply) {
        return USBD_STATUS_SUCCESS;
    }
    info->Class = layout->cls;
    info->SubClass = layout->subClass;
    info->Protocol = layout->protocol;
    info->InterfaceHandle = &m_interfaceHandles[info->InterfaceNumber];
    // Endpoints of the previous alternate setting may be absent from the new one. Unless they are
    // closed first, their handles would go on being accepted.
    CloseInterfacePipes(info->InterfaceNumber);
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
        const USB_ENDPOINT_DESCRIPTOR& e = layout->endpoints[i];
        PipeRecord& pipe = PipeOf(e.bEndpointAddress);
        pipe = PipeRecord{e.bEndpointAddress, info->InterfaceNumber,
                          static_cast<USBD_PIPE_TYPE>(e.bmAttributes & USB_ENDPOINT_TYPE_MASK),
                          static_cast<uint16_t>(ReadLe16(reinterpret_cast<const uint8_t*>(&e.wMaxPacketSize))),
                          e.bInterval, true};
        USBD_PIPE_INFORMATION& p = info->Pipes[i];
        p.MaximumPacketSize = pipe.maxPacket;
        p.EndpointAddress = pipe.endpoint;
        p.Interval = pipe.interval;
        p.PipeType = pipe.type;
        // The handle is the address of the port's own record, and OpenPipe recognises it by that
        // address.
        p.PipeHandle = &pipe;
    }
    return USBD_STATUS_SUCCESS;
}

void UrbPort::CloseInterfacePipes(uint8_t number) {
    for (PipeRecord& pipe : m_pipes) {
        if (pipe.interfaceNumber == number) {
            pipe.open = false;
        }
    }
}

NTSTATUS UrbPort::SelectInterface(PIRP irp, PURB urb) {
    auto& r = urb->UrbSelectInterface;
    // The subtraction is unsigned: a URB shorter than the offset would wrap round to a huge room,
    // so it counts as 0.
    const ULONG room = r.Hdr.Length > offsetof(_URB_SELECT_INTERFACE, Interface)
                           ? r.Hdr.Length - static_cast<ULONG>(offsetof(_URB_SELECT_INTERFACE, Interface))
                           : 0;
    // A handle obtained before an unconfigure or a Reopen still has the right address;
    // m_configured being 0 is what rejects it. The room test stands before FillInterface because
    // that reads the entry's fields.
    if (r.ConfigurationHandle != &m_configurationHandle || m_configured == 0 ||
        room < UsbdInterfaceInformationSize(0) ||
        !USBD_SUCCESS(FillInterface(&r.Interface, room, false))) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    const SetupPacket setup{kTypeStandardInterfaceOut, kRequestSetInterface, r.Interface.AlternateSetting,
                            r.Interface.InterfaceNumber, 0};
    const uint32_t id = Start(irp, urb, Op::kSelectInterface, nullptr);
    if (id != 0) {
        m_backend->Control(id, setup, {});
    }
    return STATUS_PENDING;
}

// The handle is only compared with the records' addresses and never dereferenced, so a stale or
// invented value simply yields null. Takes m_lock itself, so it must not be called with that lock
// held.
PipeRecord* UrbPort::OpenPipe(USBD_PIPE_HANDLE handle) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (PipeRecord& pipe : m_pipes) {
        if (&pipe == handle) {
            return pipe.open ? &pipe : nullptr;
        }
    }
    return nullptr;
}

NTSTATUS UrbPort::AbortPipe(PIRP irp, PURB urb) {
    PipeRecord* pipe = OpenPipe(urb->UrbPipeRequest.PipeHandle);
    if (pipe == nullptr) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    // The ids are gathered under m_lock and cancelled after its release. A backend that answered
    // from within Cancel would come back through Take, which locks m_lock again.
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& [id, p] : m_pending) {
            if (p.pipe == pipe) {
                ids.push_back(id);
            }
        }
    }
    ZEQ_TRACE(kTag, "abort pipe 0x%02X: %zu transfers", pipe->endpoint, ids.size());
    for (uint32_t id : ids) {
        m_backend->Cancel(id);
    }
    // The abort succeeds once the cancels have been requested. It does not wait for the transfers,
    // whose own IRPs complete separately when the backend answers.
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    CompleteAtDispatch(irp);
    return STATUS_SUCCESS;
}

NTSTATUS UrbPort::BulkOrInterrupt(PIRP irp, PURB urb) {
    auto& r = urb->UrbBulkOrInterruptTransfer;
    PipeRecord* pipe = OpenPipe(r.PipeHandle);
    if (pipe == nullptr || (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt)) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    const PUCHAR buffer = TransferBuffer(r.TransferBuffer, r.TransferBufferMDL);
    // A null buffer is acceptable only for a transfer of zero bytes.
    if (buffer == nullptr && r.TransferBufferLength != 0) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    const bool in = (pipe->endpoint & kDirectionIn) != 0;
    // Outgoing data is recorded before the transfer starts, while the request certainly still owns
    // its buffer. IN data is recorded in OnComplete, once it exists.
    if (!in && pipe->type == UsbdPipeTypeBulk && r.TransferBufferLength != 0) {
        Capture(H4Type::kAcl, {buffer, r.TransferBufferLength}, false);
    }
    const uint32_t id = Start(irp, urb, in ? Op::kBulkIn : Op::kBulkOut, pipe);
    if (id != 0) {
        if (in) {
            m_backend->In(id, pipe->endpoint, r.TransferBufferLength);
        } else {
            m_backend->Out(id, pipe->endpoint, {buffer, r.TransferBufferLength});
        }
    }
    return STATUS_PENDING;
}

NTSTATUS UrbPort::Isochronous(PIRP irp, PURB urb) {
    auto& r = urb->UrbIsochronousTransfer;
    PipeRecord* pipe = OpenPipe(r.PipeHandle);
    if (pipe == nullptr || pipe->type != UsbdPipeTypeIsochronous) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    const ULONG count = r.NumberOfPackets;
    const PUCHAR buffer = TransferBuffer(r.TransferBuffer, r.TransferBufferMDL);
    // The backend takes one 16-bit size for all packets, so the buffer must divide evenly. 27
    // bytes in 3 packets give slots of 9; 28 bytes are refused. Testing for a count of 0 first
    // protects the divisions, and the header length must cover the whole packet array before the
    // loop below reads it.
    if (count == 0 || count > kMaxIsoPackets || r.Hdr.Length < UsbdIsochUrbSize(count) || buffer == nullptr ||
        r.TransferBufferLength % count != 0 || r.TransferBufferLength / count > 0xFFFF) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    const uint16_t size = static_cast<uint16_t>(r.TransferBufferLength / count);
    for (ULONG i = 0; i < count; ++i) {
        // Slots must lie back to back: for 3 packets of 9 bytes the offsets are 0, 9 and 18.
        // OnIsoComplete writes at these offsets, so they have to stay inside the buffer.
        if (r.IsoPacket[i].Offset != i * size) {
            return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
        }
    }
    const bool in = (pipe->endpoint & kDirectionIn) != 0;
    const uint32_t id = Start(irp, urb, in ? Op::kIsoIn : Op::kIsoOut, pipe);
    if (id != 0) {
        if (in) {
            m_backend->IsoIn(id, pipe->endpoint, static_cast<uint16_t>(count), size);
        } else {
            m_backend->IsoOut(id, pipe->endpoint, static_cast<uint16_t>(count), size, {buffer, r.TransferBufferLength});
        }
    }
    return STATUS_PENDING;
}

NTSTATUS UrbPort::Descriptor(PIRP irp, PURB urb) {
    auto& r = urb->UrbControlDescriptorRequest;
    if (TransferBuffer(r.TransferBuffer, r.TransferBufferMDL) == nullptr || r.TransferBufferLength > 0xFFFF) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    // The value carries the descriptor type in its high byte and the index in its low byte, so
    // type 1 with index 0 gives 0x0100. The setup length has 16 bits, hence the limit of 0xFFFF
    // above.
    const SetupPacket setup{kTypeStandardDeviceIn, kRequestGetDescriptor,
                            static_cast<uint16_t>(r.DescriptorType << 8 | r.Index), r.LanguageId,
                            static_cast<uint16_t>(r.TransferBufferLength)};
    const uint32_t id = Start(irp, urb, Op::kDescriptor, nullptr);
    if (id != 0) {
        m_backend->Control(id, setup, {});
    }
    return STATUS_PENDING;
}

NTSTATUS UrbPort::VendorClass(PIRP irp, PURB urb, uint8_t requestType) {
    auto& r = urb->UrbControlVendorClassRequest;
    const PUCHAR buffer = TransferBuffer(r.TransferBuffer, r.TransferBufferMDL);
    if ((buffer == nullptr && r.TransferBufferLength != 0) || r.TransferBufferLength > 0xFFFF) {
        return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    const bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    // Type and direction are joined into one byte: a class request that reads from the device
    // becomes 0x20 | 0x80 = 0xA0, plus whatever the caller put in the reserved bits.
    const SetupPacket setup{static_cast<uint8_t>(requestType | (in ? kDirectionIn : 0) | r.RequestTypeReservedBits),
                            r.Request, r.Value, r.Index, static_cast<uint16_t>(r.TransferBufferLength)};
    // Stays empty for an IN request, whose data arrives with the answer and is copied in
    // OnComplete.
    std::span<const uint8_t> out;
    if (!in) {
        out = {buffer, r.TransferBufferLength};
        if (requestType == kTypeClass && !out.empty()) {
            Capture(H4Type::kCommand, out, false);  // a Bluetooth USB device takes HCI commands so
        }
    }
    const uint32_t id = Start(irp, urb, Op::kVendorClass, nullptr);
    if (id != 0) {
        m_backend->Control(id, setup, out);
    }
    return STATUS_PENDING;
}

NTSTATUS UrbPort::CyclePort() {
    if (m_gone) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    ZEQ_TRACE(kTag, "port cycled");
    // When the backend cannot cycle the port, removal and arrival are reported by hand. The
    // removal has to come first, since OnArrival ignores a device that is not gone.
    if (!m_backend->CyclePort()) {
        // The device knows no bus reset: the re-enumeration is all that happens to it.
        OnRemoved(Removal::kLeftBus);
        OnArrival();
    }
    return STATUS_SUCCESS;
}

// ---- Pending transfers and cancel

namespace {
VOID CancelUrb(PDEVICE_OBJECT device, PIRP irp);
}

// Registers a request and makes it cancellable, returning its id, or 0 if it was already cancelled
// and has been completed here. The cancel spin lock makes the test of irp->Cancel and the setting
// of the routine one step against IoCancelIrp; without it a cancel arriving between the two would
// be lost.
uint32_t UrbPort::Start(PIRP irp, PURB urb, Op op, PipeRecord* pipe) {
    // Done before the IRP can be reached through m_pending, since another thread may complete it
    // from then on.
    IoMarkIrpPending(irp);
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    const uint32_t id = m_nextId.fetch_add(1);
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    if (irp->Cancel) {
        // The lock is released before Finish, because completing an IRP runs other drivers' code,
        // which must not run under the cancel spin lock.
        IoReleaseCancelSpinLock(irql);
        Finish({irp, urb, op, pipe}, USBD_STATUS_CANCELED);
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Entered before the cancel routine is set, so that CancelUrb can find the transfer by its
        // IRP.
        m_pending.emplace(id, Pending{irp, urb, op, pipe});
    }
    IoSetCancelRoutine(irp, CancelUrb);
    IoReleaseCancelSpinLock(irql);
    return id;
}

// Removing the entry decides who completes the IRP: the first caller gets it, and a later one for
// the same id gets nothing and must leave the IRP alone.
std::optional<UrbPort::Pending> UrbPort::Take(uint32_t id) {
    // Under the cancel spin lock: a cancel routine that found the transfer has read the IRP
    // before the IRP can be completed here.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    std::optional<Pending> p;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_pending.find(id);
        if (it != m_pending.end()) {
            p = it->second;
            m_pending.erase(it);
        }
    }
    if (p) {
        // An IRP must not be completed with a cancel routine still set.
        IoSetCancelRoutine(p->irp, nullptr);
    }
    IoReleaseCancelSpinLock(irql);
    return p;
}

// Searches by IRP because a cancel routine is given no id. 0 means that the transfer has already
// been taken, or was never entered.
uint32_t UrbPort::TransferOf(PIRP irp) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& [id, p] : m_pending) {
        if (p.irp == irp) {
            return id;
        }
    }
    return 0;
}

// The caller must have taken the entry, or never have added it. Both statuses are written before
// completion, after which IRP and URB belong to their owner again. Information stays 0, as
// transferred lengths are reported in the URB.
void UrbPort::Finish(const Pending& p, USBD_STATUS status) {
    p.urb->UrbHeader.Status = status;
    p.irp->IoStatus.Status = IrpStatusOf(status);
    p.irp->IoStatus.Information = 0;
    CompleteAtDispatch(p.irp);
}

// For requests that never reached Start: the IRP is not marked pending and is completed at the
// caller's IRQL. The status is kept in a local because the IRP may no longer be read once
// completed.
NTSTATUS UrbPort::Fail(PIRP irp, PURB urb, USBD_STATUS status) {
    ZEQ_TRACE(kTag, "URB function 0x%04X refused: USBD 0x%08X", urb->UrbHeader.Function,
              static_cast<unsigned>(status));
    const NTSTATUS result = IrpStatusOf(status);
    urb->UrbHeader.Status = status;
    irp->IoStatus.Status = result;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return result;
}

void UrbPort::CompleteAll(USBD_STATUS status) {
    // The ids are copied first because Take locks m_lock and erases from the map. An entry
    // answered in the meantime yields nothing from Take and is skipped.
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& entry : m_pending) {
            ids.push_back(entry.first);
        }
    }
    for (uint32_t id : ids) {
        if (auto p = Take(id)) {
            Finish(*p, status);
        }
    }
}

// Only a Bluetooth device's pipes carry HCI packets as they are; another device's bulk data (the
// older adapter's blocks) would be read as broken ACL packets.
void UrbPort::Capture(H4Type type, std::span<const uint8_t> packet, bool received) {
    if (m_settings.capture && m_carriesHci) {
        m_settings.capture->Write(type, packet, received);
    }
}

NTSTATUS UrbPort::HciCapture(ZEQ_HCI_CAPTURE* sink) {
    if (sink == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!m_settings.capture) {
        return STATUS_NOT_SUPPORTED;
    }
    // The sink keeps a bare pointer to this port, so it must not be used after the port is
    // destroyed.
    sink->Context = this;
    sink->Write = [](PVOID context, const UCHAR* packet, ULONG length, BOOLEAN received) {
        const auto& capture = static_cast<UrbPort*>(context)->m_settings.capture;
        // The first byte gives the H4 type and the rest is the packet, so 5 bytes are recorded as
        // a packet of 4. Empty input and types outside the range are dropped. Unlike Capture, this
        // path does not look at m_carriesHci.
        if (length >= 1 && packet[0] >= static_cast<UCHAR>(H4Type::kCommand) &&
            packet[0] <= static_cast<UCHAR>(H4Type::kEvent)) {
            capture->Write(static_cast<H4Type>(packet[0]), {packet + 1, length - 1}, received != FALSE);
        }
    };
    return STATUS_SUCCESS;
}

// ---- Completion

void UrbPort::OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) {
    std::optional<Pending> p = Take(id);
    if (!p) {
        return;  // completed already (cancelled and then answered, or the device left)
    }
    USBD_STATUS result = UsbdStatusOf(status);
    PURB urb = p->urb;
    switch (p->op) {
        case Op::kSelectConfiguration:
            if (USBD_SUCCESS(result)) {
                std::lock_guard<std::mutex> hold(m_lock);
                // A new configuration replaces the whole old one, so all pipes are closed and the
                // walk reopens those of the listed interfaces. m_lock is held throughout, so
                // OpenPipe cannot see a half-built set.
                for (PipeRecord& pipe : m_pipes) {
                    pipe.open = false;
                }
                result = WalkInterfaceList(urb, true);
                m_configured = urb->UrbSelectConfiguration.ConfigurationDescriptor->bConfigurationValue;
                urb->UrbSelectConfiguration.ConfigurationHandle = &m_configurationHandle;
            }
            break;
        case Op::kUnconfigure:
            if (USBD_SUCCESS(result)) {
                std::lock_guard<std::mutex> hold(m_lock);
                for (PipeRecord& pipe : m_pipes) {
                    pipe.open = false;
                }
                m_configured = 0;
            }
            break;
        case Op::kSelectInterface:
            if (USBD_SUCCESS(result)) {
                auto& r = urb->UrbSelectInterface;
                std::lock_guard<std::mutex> hold(m_lock);
                // SelectInterface has already required a length beyond the offset, so this
                // subtraction does not wrap. Only the pipes of this interface change.
                result = FillInterface(&r.Interface, r.Hdr.Length - offsetof(_URB_SELECT_INTERFACE, Interface), true);
            }
            break;
        case Op::kDescriptor:
        case Op::kVendorClass: {
            auto& r = urb->UrbControlDescriptorRequest;  // the transfer fields lie alike in both
            if (USBD_SUCCESS(result) &&
                !CopyIn(data, TransferBuffer(r.TransferBuffer, r.TransferBufferMDL), r.TransferBufferLength)) {
                result = USBD_STATUS_BUFFER_OVERRUN;
            }
            break;
        }
        case Op::kBulkIn:
        case Op::kBulkOut: {
            auto& r = urb->UrbBulkOrInterruptTransfer;
            // A failed transfer reports zero bytes, while a successful OUT keeps the length it was
            // submitted with. For IN, CopyIn replaces the length with the number of bytes
            // received.
            if (!USBD_SUCCESS(result)) {
                r.TransferBufferLength = 0;
            } else if (p->op == Op::kBulkIn) {
                const PUCHAR buffer = TransferBuffer(r.TransferBuffer, r.TransferBufferMDL);
                if (!CopyIn(data, buffer, r.TransferBufferLength)) {
                    r.TransferBufferLength = 0;
                    result = USBD_STATUS_BUFFER_OVERRUN;
                } else if (r.TransferBufferLength != 0) {
                    // An interrupt pipe brings HCI events and a bulk pipe brings ACL data; an
                    // empty transfer is not recorded.
                    Capture(p->pipe->type == UsbdPipeTypeInterrupt ? H4Type::kEvent : H4Type::kAcl,
                            {buffer, r.TransferBufferLength}, true);
                }
            }
            break;
        }
        case Op::kIsoIn:
        case Op::kIsoOut:
            result = USBD_STATUS_INVALID_PARAMETER;  // an isochronous transfer answered as plain
            break;
    }
    // Descriptor and vendor requests share one case above and are read through one structure. If
    // their transfer fields ever moved apart, this stops the build.
    static_assert(offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferLength) ==
                      offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBufferLength) &&
                  offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBuffer) ==
                      offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBuffer) &&
                  offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferMDL) ==
                      offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBufferMDL));
    Finish(*p, result);
}

void UrbPort::OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                            std::span<const uint8_t> data) {
    std::optional<Pending> p = Take(id);
    if (!p) {
        return;
    }
    auto& r = p->urb->UrbIsochronousTransfer;
    USBD_STATUS result = UsbdStatusOf(status);
    if (p->op != Op::kIsoIn && p->op != Op::kIsoOut) {
        Finish(*p, USBD_STATUS_INVALID_PARAMETER);
        return;
    }
    const ULONG count = r.NumberOfPackets;
    // The count is not 0 here, because Isochronous refuses such a request before it starts.
    const ULONG size = r.TransferBufferLength / count;
    const PUCHAR buffer = TransferBuffer(r.TransferBuffer, r.TransferBufferMDL);
    r.ErrorCount = 0;
    size_t consumed = 0;
    // The answer packs its bytes tightly, while the caller's buffer has fixed slots. With slots of
    // 9 and answers of 9, 0 and 4 bytes, consumed runs 0, 9, 9, 13, and the last 4 bytes are read
    // from position 9 but written at offset 18.
    for (ULONG i = 0; i < count; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& d = r.IsoPacket[i];
        // Packets that the answer leaves out count as failed with no device responding.
        const IsoPacketResult answer = i < packets.size() ? packets[i] : IsoPacketResult{UsbStatus::kNoDevice, 0};
        d.Status = UsbdStatusOf(answer.status);
        d.Length = 0;
        if (p->op == Op::kIsoIn && USBD_SUCCESS(d.Status)) {
            // Each packet's bytes follow the previous one's in the answer; a packet longer than
            // its slot, or bytes missing, is an overrun of that packet.
            if (answer.length > size || consumed + answer.length > data.size()) {
                d.Status = USBD_STATUS_BUFFER_OVERRUN;
            } else if (answer.length != 0) {  // an empty packet may come with no data at all
                std::memcpy(buffer + d.Offset, data.data() + consumed, answer.length);
                d.Length = answer.length;
            }
        }
        // Advances for a failed packet too, so that the packets after it are still read from their
        // own place in the answer.
        consumed += answer.length;
        if (!USBD_SUCCESS(d.Status)) {
            ++r.ErrorCount;
        }
    }
    // Only a success is lowered to a partial failure; a transfer that failed as a whole keeps its
    // own status.
    if (USBD_SUCCESS(result) && r.ErrorCount != 0) {
        result = USBD_STATUS_ISOCH_REQUEST_FAILED;
    }
    Finish(*p, result);
}

void UrbPort::OnRemoved(Removal cause) {
    // The exchange lets one caller through, so a removal reported twice, or after Close, has no
    // further effect. With the flag set, Submit refuses new work while the pending transfers are
    // completed, which happens before the owner is told.
    if (m_gone.exchange(true)) {
        return;
    }
    ZEQ_TRACE(kTag, "device left the bus%s", cause == Removal::kLinkLost ? ": its link is lost" : "");
    CompleteAll(USBD_STATUS_DEVICE_GONE);
    if (m_settings.onRemoved) {
        m_settings.onRemoved(cause);
    }
}

void UrbPort::OnArrival() {
    // m_gone is only read here. The port stays closed to requests after the owner has been told,
    // until Reopen clears the flag.
    if (!m_gone) {
        ZEQ_TRACE(kTag, "arrival of a device that never left ignored");
        return;
    }
    ZEQ_TRACE(kTag, "device came back");
    if (m_settings.onArrival) {
        m_settings.onArrival();
    }
}

namespace {

// Entered with the cancel spin lock held, which it must release at the IRQL saved in the IRP. The
// id is looked up before the release, because afterwards Take may let the IRP be completed and
// freed. The IRP is not completed here; only the id is passed on.
VOID CancelUrb(PDEVICE_OBJECT device, PIRP irp) {
    UrbPort* port = *static_cast<UrbPort**>(device->DeviceExtension);
    const uint32_t id = port->TransferOf(irp);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (id != 0) {
        port->Backend().Cancel(id);  // the transfer completes as cancelled
    }
}

}  // namespace
}  // namespace zeq::usb
