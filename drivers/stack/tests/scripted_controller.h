#pragma once
// A scripted controller behind the scripted USB device: every HCI command the real senders put
// on the wire is recorded as its opcode and parameters, and answered over the event pipe as a
// controller answers it: Command Status for the commands whose result comes later as an event,
// Command Complete with the scripted return parameters for the others (Host Number Of Completed
// Packets gets no answer). The status is the one the test scripted for the opcode, 0 when none.
#include <cstdint>
#include <map>
#include <vector>

#include "drivers/stack/tests/scripted_usb.h"

using HciBytes = std::vector<uint8_t>;

struct SentCommand {
    uint16_t Opcode;
    HciBytes Parameters;
    bool operator==(const SentCommand&) const = default;
};

struct ScriptedController {
    std::vector<SentCommand> Sent;
    std::map<uint16_t, uint32_t> Status;
    // Return parameters after the status byte, as the controller sends them.
    std::map<uint16_t, HciBytes> Results;

    // Answers the commands submitted to this device from now on.
    void Attach(zeq::stack::test::ScriptedUsb& usb);
    std::vector<uint16_t> Opcodes() const;
    // Forgets what was sent and scripted.
    void Clear();
};
extern ScriptedController g_controller;
