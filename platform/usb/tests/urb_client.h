#pragma once
// A client driver's side for bus tests: URBs built in aligned storage and sent to a physical
// device object in an IRP of the test's own, completed into an event.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/usb/usb.h"

namespace zeq::usb::test {

// A URB of `size` bytes, zeroed, kept 16-byte aligned. The storage is never smaller than the URB
// union, since it is reached through a URB pointer; the header's length says what the request is.
class UrbBuffer {
public:
    explicit UrbBuffer(size_t size) : m_storage((std::max(size, sizeof(URB)) + 15) / 16) {
        Urb()->UrbHeader.Length = static_cast<USHORT>(size);
    }
    PURB Urb() { return reinterpret_cast<PURB>(m_storage.data()); }
    PURB operator->() { return Urb(); }

private:
    struct alignas(16) Chunk {
        uint8_t bytes[16];
    };
    std::vector<Chunk> m_storage;
};

// SELECT_CONFIGURATION of the descriptor with an entry for each interface's alternate setting 0,
// every pipe allowed 8192 bytes.
UrbBuffer SelectConfigurationUrb(std::vector<uint8_t>& config);
UrbBuffer UnconfigureUrb();
UrbBuffer SelectInterfaceUrb(USBD_CONFIGURATION_HANDLE handle, UCHAR number, UCHAR alternate, ULONG pipes);
UrbBuffer BulkUrb(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG length, ULONG flags);
UrbBuffer IsoUrb(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG count, ULONG size, ULONG flags);
UrbBuffer ClassUrb(UCHAR request, PVOID buffer, ULONG length, ULONG flags);
UrbBuffer VendorUrb(UCHAR request, USHORT value, PVOID buffer, ULONG length, ULONG flags);
UrbBuffer DescriptorUrb(UCHAR type, UCHAR index, PVOID buffer, ULONG length);
UrbBuffer AbortUrb(USBD_PIPE_HANDLE pipe);
// The interface entries of a select-configuration URB, in order.
std::vector<PUSBD_INTERFACE_INFORMATION> Interfaces(PURB select);

// One request in flight.
class UrbCall {
public:
    UrbCall(PDEVICE_OBJECT device, PURB urb);
    ~UrbCall();
    UrbCall(const UrbCall&) = delete;
    UrbCall& operator=(const UrbCall&) = delete;

    bool Done() const { return m_done; }
    // Waits up to 5 s; false when it did not complete.
    bool Wait();
    NTSTATUS Status() const { return m_status; }
    KIRQL CompletionIrql() const { return m_irql; }
    PIRP Irp() const { return m_irp; }

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context);

    PIRP m_irp;
    KEVENT m_event;
    volatile bool m_done = false;
    NTSTATUS m_status = STATUS_PENDING;
    KIRQL m_irql = PASSIVE_LEVEL;
};

// Sends and waits; the IRP's status.
NTSTATUS SendUrb(PDEVICE_OBJECT device, PURB urb);
// IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME into a buffer of `size` bytes.
NTSTATUS ControllerName(PDEVICE_OBJECT device, std::vector<uint8_t>& answer, ULONG size);
// IOCTL_INTERNAL_USB_CYCLE_PORT.
NTSTATUS CyclePort(PDEVICE_OBJECT device);

}  // namespace zeq::usb::test
