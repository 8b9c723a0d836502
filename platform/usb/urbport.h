#pragma once
// The bus's side of one adapter: URBs turned into backend transfers and back. Internal to the
// bus driver (usbbus.cpp owns it through the physical device object's extension).
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/usb/backend.h"
#include "platform/usb/descriptors.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbbus.h"

namespace zeq::usb {

// One endpoint as the bus hands it out: the pipe handle is the record's address.
struct PipeRecord {
    uint8_t endpoint = 0;
    uint8_t interfaceNumber = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeControl;
    uint16_t maxPacket = 0;
    uint8_t interval = 0;
    bool open = false;
};

class UrbPort final : public UsbBackendPort {
public:
    UrbPort(std::unique_ptr<UsbBackend> backend, UsbDeviceSettings settings);
    ~UrbPort() override;

    bool Open(std::string* error);
    // After the device came back: the new descriptors, no configuration, not gone. The device's
    // transfers must all have completed (its stack was removed). False with a reason when the
    // new descriptors are unusable.
    bool Reopen(std::string* error);
    void Close();
    bool Gone() const { return m_gone.load(); }
    UsbBackend& Backend() { return *m_backend; }
    const std::vector<uint8_t>& DeviceDescriptor() const { return m_deviceDescriptor; }
    const UsbDeviceSettings& Settings() const { return m_settings; }

    // IOCTL_INTERNAL_USB_SUBMIT_URB.
    NTSTATUS Submit(PIRP irp, PURB urb);
    // The cancel routine's half: the id of the IRP's transfer (0 when it has none any more).
    uint32_t TransferOf(PIRP irp);
    // IOCTL_INTERNAL_USB_CYCLE_PORT: the device leaves the bus and comes back.
    NTSTATUS CyclePort();
    // IOCTL_INTERNAL_ZEQ_HCI_CAPTURE: the machine's capture for the device's driver.
    NTSTATUS HciCapture(ZEQ_HCI_CAPTURE* sink);

    void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) override;
    void OnIsoComplete(uint32_t id, UsbStatus status, std::span<const IsoPacketResult> packets,
                       std::span<const uint8_t> data) override;
    void OnRemoved(Removal cause) override;
    void OnArrival() override;

private:
    enum class Op : uint8_t {
        kSelectConfiguration, kUnconfigure, kSelectInterface, kDescriptor, kVendorClass,
        kBulkIn, kBulkOut, kIsoIn, kIsoOut,
    };
    struct Pending {
        PIRP irp;
        PURB urb;
        Op op;
        PipeRecord* pipe;
    };

    bool ReadDescriptors(std::string* error);
    NTSTATUS SelectConfiguration(PIRP irp, PURB urb);
    NTSTATUS SelectInterface(PIRP irp, PURB urb);
    NTSTATUS AbortPipe(PIRP irp, PURB urb);
    NTSTATUS BulkOrInterrupt(PIRP irp, PURB urb);
    NTSTATUS Isochronous(PIRP irp, PURB urb);
    NTSTATUS Descriptor(PIRP irp, PURB urb);
    NTSTATUS VendorClass(PIRP irp, PURB urb, uint8_t requestType);

    // Registers the transfer and marks the IRP pending; 0 when the IRP was cancelled already
    // (it has been completed).
    uint32_t Start(PIRP irp, PURB urb, Op op, PipeRecord* pipe);
    std::optional<Pending> Take(uint32_t id);
    void Finish(const Pending& p, USBD_STATUS status);
    NTSTATUS Fail(PIRP irp, PURB urb, USBD_STATUS status);

    PipeRecord* OpenPipe(USBD_PIPE_HANDLE handle);
    PipeRecord& PipeOf(uint8_t endpoint) { return m_pipes[(endpoint & 0x0F) | ((endpoint & 0x80) ? 16 : 0)]; }
    const InterfaceLayout* FindLayout(uint8_t number, uint8_t alternate) const;
    // Fills an interface entry from the layout and opens its pipes (when apply).
    USBD_STATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, ULONG room, bool apply);
    USBD_STATUS WalkInterfaceList(PURB urb, bool apply);
    void CloseInterfacePipes(uint8_t number);
    void CompleteAll(USBD_STATUS status);
    void Capture(H4Type type, std::span<const uint8_t> packet, bool received);

    std::unique_ptr<UsbBackend> m_backend;
    const UsbDeviceSettings m_settings;
    std::vector<uint8_t> m_deviceDescriptor;
    bool m_carriesHci = false;  // a Bluetooth device (class 0xE0): its pipes carry HCI packets
    std::vector<InterfaceLayout> m_layouts;
    std::atomic<bool> m_gone{false};
    std::atomic<uint32_t> m_nextId{1};
    std::mutex m_lock;  // the pending table and the pipes
    std::map<uint32_t, Pending> m_pending;
    std::array<PipeRecord, 32> m_pipes{};
    std::array<uint8_t, 16> m_interfaceHandles{};  // an interface's handle is its byte's address
    uint8_t m_configurationHandle = 0;               // the handle is this byte's address
    uint8_t m_configured = 0;                        // the selected configuration value
};

}  // namespace zeq::usb
