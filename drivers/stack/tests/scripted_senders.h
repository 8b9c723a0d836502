#pragma once
// A scripted controller at the synchronous senders: every HCI command the HM sends is recorded
// as its opcode and parameters in wire order, and answered with the status and return values
// the test scripted for its opcode (status 0 and zeroed values when none).
#include <cstdint>
#include <map>
#include <vector>

using HciBytes = std::vector<uint8_t>;

struct SentCommand {
    uint16_t Opcode;
    HciBytes Parameters;
    bool operator==(const SentCommand&) const = default;
};

struct ScriptedController {
    std::vector<SentCommand> Sent;
    std::map<uint16_t, uint32_t> Status;
    // Return values as the result buffer holds them (each field a little-endian word unless it
    // is copied as bytes).
    std::map<uint16_t, HciBytes> Results;

    std::vector<uint16_t> Opcodes() const;
    void Clear() { *this = {}; }
};
extern ScriptedController g_controller;

// Little-endian words, for scripting result buffers.
HciBytes Words(std::initializer_list<uint32_t> words);
