#pragma once
// HCI event dispatcher and Command Complete handling.
//
// Every HCI event of the adapter reaches Hci_EventDispatch: Command Complete and Command Status
// at once in the transport's completion context, all others on the stack thread. Parameters are
// unpacked as the Bluetooth HCI specification 1.1 lays them out (Create Connection Cancel of
// 1.2 included) and handed on: connection, security and inquiry events to the HCI manager as HM
// event records on "HM_EVENT", link-level flow and quality events to L2CAP as lower events,
// vendor events to the firmware service and the HCI manager. Command Complete and Command
// Status end the wait of the pending synchronous command, Command Complete copying the
// command's return parameters into the sender's result buffer.
//
// Input gate: an event whose parameter length claims more bytes than arrived is dropped; an
// event shorter than its fixed parameters is dropped, except that an event whose parameters
// begin with a status may carry that status alone (its other values then read as 0). Counts
// inside an event are trusted only as far as the event's bytes reach.
#include <cstddef>
#include <cstdint>

// A result buffer that a synchronous sender hands to the pending-command record holds the fixed
// layout of its opcode's return values; an opcode with a text, byte array or list (Read Local
// Name, Read Current IAC LAP, vendor 0xFC01, 0xFC03, 0xFC05, 0xFC07) needs this many bytes, and
// its values are cut there.
inline constexpr size_t HCI_RESULT_BUFFER_SIZE = 336;

// HCI event codes the dispatcher handles itself.
inline constexpr uint8_t HCI_EV_COMMAND_COMPLETE = 0x0E;
inline constexpr uint8_t HCI_EV_COMMAND_STATUS = 0x0F;
inline constexpr uint8_t HCI_EV_VENDOR = 0xFF;

// L2CAP lower events (the codes of L2CAP's event record).
inline constexpr uint32_t L2CAP_EV_QOS_SETUP_COMPLETE = 37;
inline constexpr uint32_t L2CAP_EV_HARDWARE_ERROR = 38;
inline constexpr uint32_t L2CAP_EV_FLUSH_OCCURRED = 39;
inline constexpr uint32_t L2CAP_EV_COMPLETED_PACKETS = 41;
inline constexpr uint32_t L2CAP_EV_DATA_BUFFER_OVERFLOW = 48;
inline constexpr uint32_t L2CAP_EV_MAX_SLOTS_CHANGE = 49;
inline constexpr uint32_t L2CAP_EV_QOS_VIOLATION = 52;

inline constexpr uint32_t HCI_MAX_COMPLETED_HANDLES = 64;

struct HciLowerEvent {
    uint32_t Code;
    uint32_t Args[8];  // in the order of the HCI event; event 41: Args[0] is the entry count
    const uint16_t* Handles;  // event 41 only: the handles and their completed packets
    const uint16_t* Packets;
};

// Where the dispatcher hands what is not the HCI manager's. A null slot drops that event.
struct HciEventTargets {
    void (*L2capLower)(const HciLowerEvent& event);
    // The firmware service's vendor events.
    void (*LoaderStatus)(uint8_t status, uint8_t second, uint8_t third);
    void (*MemoryData)(uint8_t status, uint32_t address, const uint8_t* data, uint32_t length);
    void (*VersionText)(const uint8_t* text, uint32_t length);
    void (*SecondVersionText)(const uint8_t* text, uint32_t length);
    void (*ParameterArea)(uint32_t base, uint32_t size, uint8_t flags);
};
void Hci_SetEventTargets(const HciEventTargets& targets);

// `event`: event code, parameter length, parameters; `length`: the bytes that arrived.
void Hci_EventDispatch(const uint8_t* event, uint32_t length);

void Hci_EvCommandComplete(const uint8_t* parameters, uint32_t length);
// Opcode and return parameters.
void Hci_CommandComplete(const uint8_t* data, uint32_t length);
void Hci_EvCommandStatus(const uint8_t* parameters, uint32_t length);
// 16-bit big-endian sub-code, then the payload.
void Hci_EvVendor(const uint8_t* parameters, uint32_t length);
