#pragma once
// A minimal HCI host over the bus for backend tests: it configures the device and moves
// commands (class requests), events (interrupt in) and ACL packets (bulk) one transfer at a time.
#include <optional>
#include <vector>

#include "platform/usb/usb.h"

namespace zeq::usb::test {

class HciOverUsb {
public:
    explicit HciOverUsb(PDEVICE_OBJECT pdo);
    bool Configured() const { return m_events != nullptr; }

    NTSTATUS Send(uint16_t opcode, const std::vector<uint8_t>& params);
    // Sends and waits for its Command Complete or Command Status (events before it are kept).
    std::optional<std::vector<uint8_t>> Command(uint16_t opcode, const std::vector<uint8_t>& params);
    // The first event of that code, waiting up to 5 s per transfer.
    std::optional<std::vector<uint8_t>> WaitEvent(uint8_t code);
    NTSTATUS SendAcl(const std::vector<uint8_t>& packet);
    std::optional<std::vector<uint8_t>> ReceiveAcl();

private:
    std::optional<std::vector<uint8_t>> In(USBD_PIPE_HANDLE pipe);

    PDEVICE_OBJECT m_pdo;
    USBD_PIPE_HANDLE m_events = nullptr;
    USBD_PIPE_HANDLE m_aclIn = nullptr;
    USBD_PIPE_HANDLE m_aclOut = nullptr;
    std::vector<std::vector<uint8_t>> m_kept;
};

// Status of a Command Complete (byte 5) or Command Status (byte 2) event.
uint8_t EventStatus(const std::vector<uint8_t>& event);

}  // namespace zeq::usb::test
