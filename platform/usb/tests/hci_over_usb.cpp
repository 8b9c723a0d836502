#include "platform/usb/tests/hci_over_usb.h"

#include <vector>

#include "platform/base/byteorder.h"
#include "platform/usb/tests/peers.h"
#include "platform/usb/tests/urb_client.h"

namespace zeq::usb::test {
namespace {

std::vector<uint8_t> ReadConfiguration(PDEVICE_OBJECT pdo) {
    std::vector<uint8_t> config(1024);
    UrbBuffer urb(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    auto& r = urb->UrbControlDescriptorRequest;
    r.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    r.TransferBuffer = config.data();
    r.TransferBufferLength = static_cast<ULONG>(config.size());
    if (SendUrb(pdo, urb.Urb()) != STATUS_SUCCESS) {
        return {};
    }
    config.resize(r.TransferBufferLength);
    return config;
}

}  // namespace

uint8_t EventStatus(const std::vector<uint8_t>& event) {
    return event[0] == kCommandComplete ? event[5] : event[2];
}

HciOverUsb::HciOverUsb(PDEVICE_OBJECT pdo) : m_pdo(pdo) {
    std::vector<uint8_t> config = ReadConfiguration(pdo);
    UrbBuffer urb = SelectConfigurationUrb(config);
    if (config.empty() || SendUrb(pdo, urb.Urb()) != STATUS_SUCCESS) {
        return;
    }
    for (PUSBD_INTERFACE_INFORMATION info : Interfaces(urb.Urb())) {
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
            const USBD_PIPE_INFORMATION& p = info->Pipes[i];
            if (p.EndpointAddress == 0x81) {
                m_events = p.PipeHandle;
            } else if (p.EndpointAddress == 0x82) {
                m_aclIn = p.PipeHandle;
            } else if (p.EndpointAddress == 0x02) {
                m_aclOut = p.PipeHandle;
            }
        }
    }
}

NTSTATUS HciOverUsb::Send(uint16_t opcode, const std::vector<uint8_t>& params) {
    std::vector<uint8_t> command = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                                    static_cast<uint8_t>(params.size())};
    command.insert(command.end(), params.begin(), params.end());
    UrbBuffer urb = ClassUrb(0, command.data(), static_cast<ULONG>(command.size()), 0);
    return SendUrb(m_pdo, urb.Urb());
}

std::optional<std::vector<uint8_t>> HciOverUsb::In(USBD_PIPE_HANDLE pipe) {
    std::vector<uint8_t> buffer(1100);
    UrbBuffer urb = BulkUrb(pipe, buffer.data(), static_cast<ULONG>(buffer.size()),
                            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    UrbCall call(m_pdo, urb.Urb());
    if (!call.Wait()) {
        // A transfer that completes while it is being cancelled carries its data: keep it.
        IoCancelIrp(call.Irp());
        call.Wait();
    }
    if (!call.Done() || call.Status() != STATUS_SUCCESS) {
        return std::nullopt;
    }
    buffer.resize(urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
    return buffer;
}

std::optional<std::vector<uint8_t>> HciOverUsb::WaitEvent(uint8_t code) {
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if ((*it)[0] == code) {
            std::vector<uint8_t> event = std::move(*it);
            m_kept.erase(it);
            return event;
        }
    }
    for (;;) {
        std::optional<std::vector<uint8_t>> event = In(m_events);
        if (!event || event->size() < 2) {
            return std::nullopt;
        }
        if ((*event)[0] == code) {
            return event;
        }
        m_kept.push_back(std::move(*event));
    }
}

std::optional<std::vector<uint8_t>> HciOverUsb::Command(uint16_t opcode, const std::vector<uint8_t>& params) {
    if (Send(opcode, params) != STATUS_SUCCESS) {
        return std::nullopt;
    }
    for (;;) {
        std::optional<std::vector<uint8_t>> event = In(m_events);
        if (!event || event->size() < 2) {
            return std::nullopt;
        }
        const auto& e = *event;
        if ((e[0] == kCommandComplete && e.size() >= 6 && ReadLe16(&e[3]) == opcode) ||
            (e[0] == kCommandStatus && e.size() >= 6 && ReadLe16(&e[4]) == opcode)) {
            return event;
        }
        m_kept.push_back(std::move(*event));
    }
}

NTSTATUS HciOverUsb::SendAcl(const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> copy = packet;
    UrbBuffer urb = BulkUrb(m_aclOut, copy.data(), static_cast<ULONG>(copy.size()), 0);
    return SendUrb(m_pdo, urb.Urb());
}

std::optional<std::vector<uint8_t>> HciOverUsb::ReceiveAcl() { return In(m_aclIn); }

}  // namespace zeq::usb::test
